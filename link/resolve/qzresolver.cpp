/*
 * Splits a byte stream into packets. QZDataRouter keeps a byte trie of registered prefixes, and
 * the longest prefix that matches picks the handler. QZCommonResolver buffers input, asks the
 * router and then the handler about the front of the buffer, and skips any byte that nothing
 * claims. Skipped bytes are gathered and passed to the fail block before the next delivery. Models
 * go to the model block and then to the raw block; QZAggregationResolver calls its main block
 * first.
 */
#include "qzresolver.h"

#include <algorithm>
#include <utility>

// An empty prefix is ignored; registering the same prefix again replaces its block.
void QZDataRouter::registerHandle(QByteArrayView prefix, QZDataRouterBlockPtr block)
{
    if (prefix.isEmpty())
        return;
    Node *node = &root_;
    for (const char c : prefix) {
        auto &child = node->table[quint16(uint8_t(c))];
        if (!child)
            child = std::make_unique<Node>();
        node = child.get();
    }
    node->block = std::move(block);
}

// Gives the block of the longest registered prefix, or null when the first byte starts none. If
// the data ends while still inside the tree, it returns a wait placeholder, even after a shorter
// prefix matched, because more bytes might reach a longer one.
QZDataRouterBlockPtr QZDataRouter::handle(QByteArrayView data) const
{
    const Node *node = &root_;
    QZDataRouterBlockPtr last;
    for (const char c : data) {
        const auto it = node->table.find(quint16(uint8_t(c)));
        if (it == node->table.end())
            return last;
        node = it->second.get();
        if (node->block)
            last = node->block;
    }
    // Every byte matched the tree: what follows decides the kind.
    auto wait = std::make_shared<QZDataRouterBlock>();
    wait->minDataLength = QZDataRouterBlock::kWait;
    return wait;
}

void QZCommonResolver::readInput(const QByteArray &data)
{
    cache_.append(data);
    resolveData();
}

void QZCommonResolver::clear()
{
    cache_.clear();
    head_ = 0;
    handleFailData_.clear();
}

void QZCommonResolver::handleNotResolvedData()
{
    if (handleFailData_.isEmpty())
        return;
    const QByteArray skipped = std::exchange(handleFailData_, QByteArray());
    if (handleFailBlock_)
        handleFailBlock_(skipped);
}

void QZCommonResolver::skipOne()
{
    handleFailData_.append(cache_.at(head_));
    ++head_;
}

void QZCommonResolver::compact()
{
    if (head_ == 0)
        return;
    cache_.remove(0, head_);
    head_ = 0;
}

void QZCommonResolver::resolveData()
{
    // On re-entry from a callback it returns at once; readInput has already appended to the cache,
    // so the outer loop sees the new bytes.
    if (resolving_)
        return; // called from a callback: the running loop picks up the new state
    resolving_ = true;
    handleNotResolvedData();
    while (head_ < cache_.size()) {
        const QByteArrayView buffered = cacheData();
        const QZDataRouterBlockPtr block = router_.handle(buffered);
        if (!block) {
            skipOne();
            continue;
        }
        QZResolveModelPtr model;
        if (buffered.size() >= block->minDataLength && block->handleBlock)
            model = block->handleBlock(buffered);
        // There is no model when bytes are too few or the handler rejects them. Once the buffer
        // exceeds maxPacketLength_, one byte is dropped and matching restarts.
        if (!model) {
            // The packet at the front is incomplete. Past the bound it can be no packet.
            if (buffered.size() > maxPacketLength_) {
                skipOne();
                continue;
            }
            break;
        }
        handleNotResolvedData();
        const qsizetype available = cacheData().size();
        if (available == 0)
            continue; // the fail block cleared the buffer
        // A cost of 0 still advances one byte, and a cost above what is buffered consumes
        // everything buffered.
        const qsizetype cost = qsizetype(std::clamp<qint64>(model->cost, 1, available));
        head_ += cost;
        // Compacts mid-loop only after more than 4096 bytes are consumed and they make up over
        // half the cache, so not every packet costs a copy.
        if (head_ > 4096 && head_ * 2 > cache_.size())
            compact();
        if (!model->isDiscardable)
            deliver(model);
    }
    compact();
    resolving_ = false;
}

void QZCommonResolver::deliver(const QZResolveModelPtr &model)
{
    if (resolvedModelBlock_)
        resolvedModelBlock_(model);
    if (resolvedBlock())
        resolvedBlock()(model->rawData);
}

void QZAggregationResolver::deliver(const QZResolveModelPtr &model)
{
    if (mainResolveBlock_)
        mainResolveBlock_(model);
    QZCommonResolver::deliver(model);
}
