#pragma once
// Receive resolvers that find packets by their leading bytes. Bytes arrive in
// arbitrary pieces; the resolver keeps what is not resolved yet, asks the router which
// packet kind the buffered bytes start with, lets that kind's handler cut one packet
// out, and skips bytes that start no known packet one at a time.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "qzaccessory.h"

// One packet cut out of the stream.
struct QZCommonResolveModel {
    virtual ~QZCommonResolveModel() = default;
    bool isDiscardable = false; // consumed but not delivered
    QByteArray data; // the packet's payload
    qint64 cost = 0; // buffered bytes the packet used, from the front
    QByteArray rawData; // those bytes
};
using QZResolveModelPtr = std::shared_ptr<QZCommonResolveModel>;

// A packet kind: how many bytes must be buffered before the handler may look, and the
// handler, which returns a model or nothing while the packet is incomplete. It sees
// every buffered byte from the packet's start; its model's cost says how many it used
// (at least 1, at most the bytes it was shown).
struct QZDataRouterBlock {
    static constexpr qint64 kWait = std::numeric_limits<qint64>::max();
    qint64 minDataLength = 0;
    std::function<QZResolveModelPtr(QByteArrayView)> handleBlock;
};
using QZDataRouterBlockPtr = std::shared_ptr<QZDataRouterBlock>;

// A tree keyed by single byte values. The node a registered prefix reaches holds the
// prefix's block under a key no byte value can take.
class QZDataRouter {
public:
    static constexpr quint16 kBlockKey = 65535;

    // An empty prefix registers nothing. A later registration of a prefix replaces it.
    void registerHandle(QByteArrayView prefix, QZDataRouterBlockPtr block);
    // The block of the longest registered prefix of `data`; a wait block (minimum
    // length kWait) when `data` ends inside the tree; none when no prefix matches.
    QZDataRouterBlockPtr handle(QByteArrayView data) const;

private:
    struct Node {
        std::map<quint16, std::unique_ptr<Node>> table;
        QZDataRouterBlockPtr block; // the entry under kBlockKey
    };
    Node root_;
};

class QZCommonResolver : public QZDataResolver {
public:
    // The bound on bytes one packet may take (1 MiB unless a protocol sets its own).
    static constexpr qint64 kDefaultMaxPacketLength = qint64(1) << 20;

    QZCommonResolver() = default;
    ~QZCommonResolver() override = default;

    void registerHandle(QByteArrayView prefix, QZDataRouterBlockPtr block) { router_.registerHandle(prefix, std::move(block)); }
    const QZDataRouter &router() const { return router_; }

    // Appends the bytes and resolves. Callbacks may call clear() or readInput(); bytes
    // given from inside a callback are resolved before the outer call returns.
    void readInput(const QByteArray &data) override;
    void resolveData();
    // Drops the unresolved and the skipped bytes.
    void clear() override;

    // Bytes not resolved yet, and bytes skipped since the last report.
    QByteArrayView cacheData() const { return QByteArrayView(cache_).sliced(head_); }
    const QByteArray &handleFailData() const { return handleFailData_; }

    // Every model that is not discardable. The byte block of QZDataResolver, when set,
    // gets each delivered packet's raw bytes after the model block.
    const std::function<void(const QZResolveModelPtr &)> &resolvedModelBlock() const { return resolvedModelBlock_; }
    void setResolvedModelBlock(std::function<void(const QZResolveModelPtr &)> block) { resolvedModelBlock_ = std::move(block); }
    // Skipped bytes, in one piece per run of bytes that matched nothing.
    void setHandleFailBlock(std::function<void(const QByteArray &)> block) { handleFailBlock_ = std::move(block); }

    // No legal packet is longer than this. When the front of the buffer still waits
    // with more bytes buffered than that, its first byte cannot start a packet: it is
    // skipped like unmatched bytes, so the buffer never holds more than the bound plus
    // one input block and no packet within the bound is lost.
    qint64 maxPacketLength() const { return maxPacketLength_; }
    void setMaxPacketLength(qint64 bytes) { maxPacketLength_ = bytes < 1 ? 1 : bytes; }

protected:
    virtual void deliver(const QZResolveModelPtr &model);
    // Reports the skipped bytes, if any, and starts a new run.
    void handleNotResolvedData();

private:
    void skipOne();
    void compact();

    QZDataRouter router_;
    QByteArray cache_;
    qsizetype head_ = 0; // resolved bytes at the front of cache_, dropped lazily
    QByteArray handleFailData_;
    std::function<void(const QZResolveModelPtr &)> resolvedModelBlock_;
    std::function<void(const QByteArray &)> handleFailBlock_;
    qint64 maxPacketLength_ = kDefaultMaxPacketLength;
    bool resolving_ = false;
};

// A resolver whose owner gets every model first, before any later listener.
class QZAggregationResolver : public QZCommonResolver {
public:
    explicit QZAggregationResolver(std::function<void(const QZResolveModelPtr &)> mainResolveBlock)
        : mainResolveBlock_(std::move(mainResolveBlock))
    {
    }
    const std::function<void(const QZResolveModelPtr &)> &mainResolveBlock() const { return mainResolveBlock_; }

protected:
    void deliver(const QZResolveModelPtr &model) override;

private:
    std::function<void(const QZResolveModelPtr &)> mainResolveBlock_;
};
