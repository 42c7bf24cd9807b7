// The generic resolver machinery: prefix routing, waiting, skipping, the bound on a
// packet that never completes, and the order listeners hear models in.
#include <QStringList>

#include <gtest/gtest.h>

#include "qzresolver.h"

namespace {

// A packet kind "<prefix><n><n bytes>": complete once n bytes follow the length byte.
QZDataRouterBlockPtr lengthPrefixed(const QString &name, qsizetype prefixLength)
{
    auto block = std::make_shared<QZDataRouterBlock>();
    // Counts the prefix plus the length byte, the least a packet of this kind can be; for "QQ"
    // that is 3 bytes.
    block->minDataLength = prefixLength + 1;
    // A null result while fewer than prefix + 1 + n bytes are present keeps the packet waiting for
    // more input; "P\x02a" has only 3 of the 4 bytes it needs.
    block->handleBlock = [name, prefixLength](QByteArrayView b) -> QZResolveModelPtr {
        const qsizetype n = uint8_t(b[prefixLength]);
        if (b.size() < prefixLength + 1 + n)
            return nullptr;
        auto m = std::make_shared<QZCommonResolveModel>();
        // The model text is the kind's name, a colon and the payload, so "P\x02ab" yields "p:ab",
        // which is how the tests below tell models apart.
        m->data = (name + ":").toUtf8() + b.sliced(prefixLength + 1, n).toByteArray();
        // Cost is the whole packet, prefix and length byte included; "P\x02ab" costs 4.
        m->cost = prefixLength + 1 + n;
        m->rawData = b.first(m->cost).toByteArray();
        // A zero-length payload makes the packet discardable; the resolver tests expect "P\x00" to
        // be consumed without reaching the listener.
        m->isDiscardable = n == 0;
        return m;
    };
    return block;
}

TEST(Router, LongestRegisteredPrefixWins)
{
    QZDataRouter r;
    auto a = std::make_shared<QZDataRouterBlock>();
    auto ab = std::make_shared<QZDataRouterBlock>();
    auto abcd = std::make_shared<QZDataRouterBlock>();
    r.registerHandle("a", a);
    r.registerHandle("ab", ab);
    r.registerHandle("abcd", abcd);
    r.registerHandle("", std::make_shared<QZDataRouterBlock>()); // ignored
    // A verdict comes only once a byte leaves the registered tree, and then the longest registered
    // prefix passed on the way wins: "abcx" walks through "abc" and falls off at "x", so "ab" is
    // the answer.
    EXPECT_EQ(r.handle("ax"), a);
    EXPECT_EQ(r.handle("abx"), ab);
    EXPECT_EQ(r.handle("abcx"), ab) << "inside the tree past ab, then off it";
    EXPECT_EQ(r.handle("abcdx"), abcd);
    EXPECT_EQ(r.handle("x"), nullptr);
    EXPECT_EQ(r.handle(QByteArray("\xff\xff", 2)), nullptr) << "no byte reaches the block key";
    // Input that ends at or inside the tree, including empty input and an exact key such as
    // "abcd", gets a block whose minDataLength is kWait rather than a verdict.
    for (const char *waiting : {"", "a", "abc", "abcd"}) {
        const auto w = r.handle(waiting);
        ASSERT_TRUE(w) << waiting;
        EXPECT_EQ(w->minDataLength, QZDataRouterBlock::kWait) << waiting;
    }
}

// A resolver with a one-byte prefix "P" and a two-byte prefix "QQ", recording each delivered
// model's text and each skipped run as strings.
struct Probe {
    QZCommonResolver resolver;
    QStringList models;
    QStringList skipped;
    Probe()
    {
        resolver.registerHandle("P", lengthPrefixed("p", 1));
        resolver.registerHandle("QQ", lengthPrefixed("q", 2));
        resolver.setResolvedModelBlock([this](const QZResolveModelPtr &m) { models << QString::fromUtf8(m->data); });
        resolver.setHandleFailBlock([this](const QByteArray &b) { skipped << QString::fromUtf8(b); });
    }
};

TEST(CommonResolver, SkippedBytesAreReportedAsOneRunBeforeTheNextPacket)
{
    Probe p;
    // "xy" starts no prefix and is skipped, "P\x02ab" is a whole packet, and the trailing "Q"
    // could still begin "QQ".
    p.resolver.readInput("xyP\x02" "abQ");
    EXPECT_EQ(p.models, QStringList{"p:ab"});
    EXPECT_EQ(p.skipped, QStringList{"xy"});
    EXPECT_EQ(p.resolver.cacheData(), QByteArrayView("Q")) << "a possible prefix waits";
    p.resolver.readInput("Z");
    // "QZ" no longer matches anything, yet no run is reported, because runs are reported when the
    // next packet starts.
    EXPECT_EQ(p.skipped, (QStringList{"xy"}));
    // "P\x00" is discardable and "P\x01c" is delivered; the held "QZ" run is reported ahead of
    // them.
    p.resolver.readInput(QByteArray("P\x00P\x01" "c", 5));
    EXPECT_EQ(p.models, (QStringList{"p:ab", "p:c"})) << "a discardable packet is consumed, not delivered";
    EXPECT_EQ(p.skipped, (QStringList{"xy", "QZ"}));
}

TEST(CommonResolver, APacketThatNeverCompletesIsBounded)
{
    Probe p;
    // "P\xc8" claims 200 payload bytes, which is over this 40-byte bound.
    p.resolver.setMaxPacketLength(40);
    // Claims 200 bytes; a packet longer than 40 cannot be, so its first byte is skipped
    // and the packet inside it is found.
    QByteArray stream = QByteArray("P\xc8", 2) + "P\x03" "abc";
    for (int i = 0; i < 100; ++i)
        stream += '.';
    qsizetype most = 0;
    // Feeding 7-byte chunks makes the cache grow across many calls; most records its largest size,
    // which must stay within the bound.
    for (qsizetype at = 0; at < stream.size(); at += 7) {
        p.resolver.readInput(stream.mid(at, 7));
        most = std::max(most, p.resolver.cacheData().size());
    }
    p.resolver.readInput({});
    EXPECT_LE(most, 40);
    EXPECT_EQ(p.models, QStringList{"p:abc"});
    // Runs may arrive split, so they are joined: the rejected header, then all 100 padding bytes,
    // with "P\x03abc" delivered from between them.
    EXPECT_EQ(p.skipped.join(""), QString(QByteArray("P\xc8", 2)) + QString(100, '.'));
}

TEST(CommonResolver, ReadInputFromACallbackKeepsOrder)
{
    Probe p;
    // The callback feeds more input while the first model is being delivered; that input must be
    // resolved after the bytes already buffered, so "p:b" comes before "p:c".
    p.resolver.setResolvedModelBlock([&](const QZResolveModelPtr &m) {
        p.models << QString::fromUtf8(m->data);
        if (m->data == "p:a")
            p.resolver.readInput("P\x01" "c");
    });
    p.resolver.readInput("P\x01" "aP\x01" "b");
    EXPECT_EQ(p.models, (QStringList{"p:a", "p:b", "p:c"}));
}

TEST(AggregationResolver, MainBlockHearsFirstAndBytesListenerGetsRawPackets)
{
    QStringList heard;
    // The block given to the constructor is the main listener.
    QZAggregationResolver r([&](const QZResolveModelPtr &m) { heard << "main " + QString::fromUtf8(m->data); });
    r.registerHandle("P", lengthPrefixed("p", 1));
    r.setResolvedModelBlock([&](const QZResolveModelPtr &m) { heard << "later " + QString::fromUtf8(m->data); });
    r.setResolvedBlock([&](const QByteArray &raw) { heard << "raw " + QString::fromUtf8(raw.toHex()); });
    r.readInput("P\x01z");
    // The main block hears a model before the later model block, and the bytes listener then gets
    // the packet's raw bytes, here the 3 bytes of "P\x01z" in hex.
    EXPECT_EQ(heard, (QStringList{"main p:z", "later p:z", "raw 50017a"}));
}

} // namespace
