// KVDataResolver: replies cut out of a stream that arrives in any pieces, with garbage
// around them, corrupt frames among them, and the models they give.
#include <QByteArray>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

#include "kvframe.h"
#include "kvresolver.h"
#include "qzlog.h"

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Replies are built with the request encoder: the task's cmdType, check and compress fields are
// overridden and basePackageData frames the payload. Parsing is therefore tested against exactly
// what the encoder writes.
QByteArray reply(uint8_t cmd, uint8_t packageId, const QByteArray &payload, uint8_t compress = 0, uint8_t check = 2)
{
    KVSessionTask t(packageId, 1);
    t.cmdType = cmd;
    t.dataCheckType = check;
    t.compressType = compress;
    return t.basePackageData(payload);
}

QByteArray textReply(uint8_t packageId, const char *prefix, const KVDataFrame &frame)
{
    // A text reply is the prefix, CR LF, then the data frame's bytes; value() assumes the frame
    // builds.
    return reply(0, packageId, QByteArray(prefix) + "\r\n" + frame.getData().value());
}

// The unframed version reply; a later test shows eight of its bytes are not enough.
const QByteArray kVersionReply = hex("1B 1C 26 20 56 3F 0D 0A 02");

// A model in one line, with what matters of its kind.
QString describe(const QZResolveModelPtr &m)
{
    // Casts are tried in order and the first match wins. The version model is tested before the
    // KVResolveModel cast, and a KV model matching no listed kind prints as 'plain'.
    if (auto v = std::dynamic_pointer_cast<KVProtocolVersionResolveModel>(m))
        return QStringLiteral("version %1").arg(v->version);
    auto k = std::dynamic_pointer_cast<KVResolveModel>(m);
    if (!k)
        return "other";
    QString head = QStringLiteral("pkg %1 cmd %2 ").arg(k->packageId).arg(k->packageCmdType);
    if (auto g = std::dynamic_pointer_cast<KVGetValResolveModel>(m))
        return head + QStringLiteral("getval %1 = %2 status %3").arg(g->type).arg(g->unsignedValue()).arg(g->status());
    if (auto d = std::dynamic_pointer_cast<KVDoResolveModel>(m))
        return head + QStringLiteral("do %1 status %2").arg(d->type).arg(d->status());
    if (auto r = std::dynamic_pointer_cast<KVAutoResponseResolveModel>(m))
        return head + QStringLiteral("report %1 %2").arg(r->type).arg(KVPrinterStatus(r->stringValue()).workStatus());
    if (auto s = std::dynamic_pointer_cast<KVSetValResolveModel>(m))
        return head + QStringLiteral("setval %1 status %2").arg(s->type).arg(s->status());
    if (auto s = std::dynamic_pointer_cast<KVGetKeyResolveModel>(m))
        return head + QStringLiteral("getkey %1").arg(s->type);
    if (auto h = std::dynamic_pointer_cast<NorvikHandshakeModel>(m))
        return head + QStringLiteral("handshake %1 %2").arg(h->supports().join('|')).arg(h->preferredPrintCompressType());
    if (std::dynamic_pointer_cast<NorvikActiveTestModel>(m))
        return head + "active test " + QString::fromUtf8(k->data);
    if (auto f = std::dynamic_pointer_cast<KVFileDataModel>(m))
        return head + QStringLiteral("file %1 result %2").arg(f->offset).arg(f->result);
    if (auto e = std::dynamic_pointer_cast<KVPackageErrorResolveModel>(m))
        return head + QStringLiteral("error %1").arg(e->status);
    return head + "plain";
}

// Collects each resolved model as its describe line, every byte reported as skipped, and the
// number of skip reports.
struct Collector {
    KVDataResolver resolver;
    QStringList models;
    QByteArray skipped;
    int skips = 0;
    Collector()
    {
        resolver.setResolvedModelBlock([this](const QZResolveModelPtr &m) { models << describe(m); });
        resolver.setHandleFailBlock([this](const QByteArray &b) {
            skipped += b;
            ++skips;
        });
    }
};

// Replies of every kind with garbage before, between and after them.
struct Stream {
    // bytes is the whole input; models and garbage are what the resolver must produce from it, in
    // order.
    QByteArray bytes;
    QStringList models;
    QByteArray garbage;

    void add(const QByteArray &b, const QString &model)
    {
        bytes += b;
        // An empty model string means the frame is consumed but gives no model.
        if (!model.isEmpty())
            models << model;
    }
    void junk(const QByteArray &b)
    {
        bytes += b;
        garbage += b;
    }
};

Stream mixedStream()
{
    Stream s;
    // This junk starts with the same bytes as every frame, so the resolver must reject a false
    // start before the first reply.
    s.junk("noise\x1b\x1c\x26 x");
    s.add(textReply(7, "getval density", KVDataFrame::byte(5)), "pkg 7 cmd 0 getval 9 = 5 status 0");
    s.add(textReply(8, "getval print_width", KVDataFrame::uint16(384)), "pkg 8 cmd 0 getval 14 = 384 status 0");
    s.junk(QByteArray("\x00\xff\x1b", 3));
    // The second field of the inline data frame is what the model reports as its status.
    s.add(textReply(9, "do shutter", KVDataFrame{0, 3, {}}), "pkg 9 cmd 0 do 3 status 3");
    s.add(textReply(0, "report device_status", KVDataFrame::string("work_status:printing;err:")), "pkg 0 cmd 0 report 1 printing");
    s.add(textReply(10, "setval density", KVDataFrame{2, 0, {}}), "pkg 10 cmd 0 setval 9 status 0");
    s.add(textReply(11, "getkey", KVDataFrame::key(203, "A")), "pkg 11 cmd 0 getkey 203");
    s.add(reply(3, 12, "id:4;support:Print,FILE;print_compress:1,2;user_port:ON"), "pkg 12 cmd 3 handshake print|file 2");
    s.add(kVersionReply, "version 2");
    s.add(reply(4, 13, "id:1"), "pkg 13 cmd 4 active test id:1");
    s.add(reply(2, 14, hex("10 00 00 00 01")), "pkg 14 cmd 2 file 16 result 1");
    s.add(reply(0x83, 15, hex("00 07")), "pkg 15 cmd 131 error 7");
    // A print data reply and a getval with an unknown name are consumed whole: they give no model,
    // and none of their bytes count as garbage.
    s.add(reply(1, 16, "print data"), ""); // consumed, no model
    s.add(textReply(17, "getval no_such_key", KVDataFrame::byte(1)), "");
    s.junk("tail");
    return s;
}

// The resolver must give the same models and skip exactly the junk however the stream is split.
// The splits are: whole, one byte at a time, every two-way split, and 50 random chunkings seeded
// with 13 so failures repeat.
TEST(Resolver, SameModelsWholeByteByByteAndSplitAnywhere)
{
    const Stream s = mixedStream();
    auto run = [&](const std::vector<QByteArray> &chunks) {
        Collector c;
        for (const QByteArray &chunk : chunks)
            c.resolver.readInput(chunk);
        c.resolver.readInput({}); // reports the skipped tail
        EXPECT_EQ(c.models, s.models);
        EXPECT_EQ(c.skipped, s.garbage);
        // Nothing may stay buffered once the empty call has flushed the stream.
        EXPECT_TRUE(c.resolver.cacheData().isEmpty());
    };
    {
        SCOPED_TRACE("whole");
        run({s.bytes});
    }
    {
        SCOPED_TRACE("byte by byte");
        std::vector<QByteArray> bytes;
        for (char b : s.bytes)
            bytes.push_back(QByteArray(1, b));
        run(bytes);
    }
    for (qsizetype at = 1; at < s.bytes.size(); ++at) {
        SCOPED_TRACE(at);
        run({s.bytes.left(at), s.bytes.mid(at)});
        // The loop stops at the first failing split so one fault is not repeated for every cut.
        if (HasFailure())
            break;
    }
    std::mt19937 rng(13);
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        std::vector<QByteArray> chunks;
        for (qsizetype at = 0; at < s.bytes.size();) {
            // Chunks are 1 to 40 bytes; the last one may be shorter.
            const qsizetype n = std::uniform_int_distribution<qsizetype>(1, 40)(rng);
            chunks.push_back(s.bytes.mid(at, n));
            at += n;
        }
        SCOPED_TRACE(round);
        run(chunks);
    }
}

TEST(Resolver, TwoPacketsInOneChunkArriveInOrderFromOneCall)
{
    Collector c;
    c.resolver.readInput(textReply(1, "getval speed", KVDataFrame::byte(2)) + textReply(2, "getval bat_ratio", KVDataFrame::byte(90)));
    EXPECT_EQ(c.models, (QStringList{"pkg 1 cmd 0 getval 10 = 2 status 0", "pkg 2 cmd 0 getval 8 = 90 status 0"}));
}

TEST(Resolver, IncompleteInputWaitsWithoutSkipping)
{
    const QByteArray frame = textReply(1, "getval density", KVDataFrame::byte(4));
    // Cuts fall inside the leading bytes, at 17 before the header checksum byte, at 18 after the
    // full header, and one byte short of the end. Every prefix must stay buffered across an empty
    // flush, and the rest must complete exactly one model.
    for (qsizetype cut : {qsizetype(3), qsizetype(6), qsizetype(17), qsizetype(18), frame.size() - 1}) {
        SCOPED_TRACE(cut);
        Collector c;
        c.resolver.readInput(frame.left(cut));
        c.resolver.readInput({});
        EXPECT_TRUE(c.models.isEmpty());
        EXPECT_TRUE(c.skipped.isEmpty());
        EXPECT_EQ(c.resolver.cacheData().size(), cut) << "every byte stays buffered";
        c.resolver.readInput(frame.mid(cut));
        EXPECT_EQ(c.models.size(), 1);
    }
    Collector v;
    v.resolver.readInput(kVersionReply.left(8));
    EXPECT_TRUE(v.models.isEmpty()) << "the version answer needs its 9th byte";
    v.resolver.readInput(kVersionReply.mid(8));
    EXPECT_EQ(v.models, QStringList{"version 2"});
}

TEST(Resolver, CorruptFramesCostOneByteAndTheNextFrameIsFound)
{
    QStringList log;
    QZLog &l = QZLog::defaultLog();
    l.setEnable(true);
    l.setWriteBlock([&](const QString &line) { log << line; });

    const QByteArray good = textReply(2, "getval density", KVDataFrame::byte(6));
    QByteArray badHead = textReply(1, "getval density", KVDataFrame::byte(1));
    // Incrementing byte 17, the header checksum, makes the header fail.
    badHead[17] = char(badHead[17] + 1);
    QByteArray badCrc = textReply(1, "getval density", KVDataFrame::byte(1));
    // Changing the last payload byte makes only the payload CRC fail.
    badCrc[badCrc.size() - 1] = 9;
    // A bad frame whose payload holds a good one: resynchronising finds it.
    QByteArray wrapper = reply(0, 3, good);
    // XOR on byte 13 spoils the CRC while the header checksum is recomputed. The header therefore
    // passes and only the CRC fails, which leaves the good frame inside to be found after the
    // one-byte step.
    wrapper[13] = char(wrapper[13] ^ 0x55);
    wrapper[17] = char(kv::headerChecksum(QByteArrayView(wrapper).first(17)));

    Collector c;
    c.resolver.readInput(badHead + good + badCrc + wrapper);
    // The shared log is reset before any assertion so a failure cannot leave it capturing.
    l.setEnable(false);
    l.setWriteBlock({});
    const QString g = "pkg 2 cmd 0 getval 9 = 6 status 0";
    EXPECT_EQ(c.models, (QStringList{g, g})) << "the good frame, then the one inside the wrapper";
    // One header error and two CRC errors are logged, and the text is matched as written.
    EXPECT_EQ(log, (QStringList{"头校验错误", "CRC验错误", "CRC验错误"}));
}

TEST(Resolver, TextRepliesThatGiveNoModel)
{
    const struct {
        const char *name;
        QByteArray payload;
    } cases[] = {
        {"identity alone", "do"},
        {"identity and CR LF only", "do\r\n"},
        {"no CR LF", "getval density"},
        {"two spaces", "getval  density\r\n"},
        {"three parts", "getval density x\r\n"},
        {"unknown name", "do fly\r\n"},
        {"identity with more letters", "dox shutter\r\n"},
        {"unknown identity", "hello density\r\n"},
        {"report name from the wrong table", "report density\r\n"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Collector col;
        // Each bad text payload sits in a frame that passes its checks and is followed by a
        // version reply. The frame must be consumed whole with no model and no skipped bytes, and
        // the version model must still appear.
        col.resolver.readInput(reply(0, 1, c.payload) + kVersionReply);
        EXPECT_EQ(col.models, QStringList{"version 2"}) << "the frame is consumed, the next packet found";
        EXPECT_TRUE(col.skipped.isEmpty());
    }
    Collector f;
    // A file reply with four payload bytes gives no model, while an error reply (cmd 0x80) with an
    // empty payload gives status -1.
    f.resolver.readInput(reply(2, 1, hex("01 02 03 04")) + reply(0x80, 2, {}));
    EXPECT_EQ(f.models, QStringList{"pkg 2 cmd 128 error -1"}) << "short file reply: none; short error: status unknown";
}

TEST(Resolver, CompressedPayloadsArePassedOnAsReceived)
{
    Collector c;
    QZResolveModelPtr got;
    // This replaces the collector's block to keep the model itself.
    c.resolver.setResolvedModelBlock([&](const QZResolveModelPtr &m) { got = m; });
    const QByteArray plain = "id:1;support:print,print,print,print";
    const QByteArray packed = *kv::lzoCompress(plain);
    const QByteArray frame = reply(3, 5, plain, 1);
    c.resolver.readInput(frame);
    ASSERT_TRUE(got);
    // The resolver does not decompress: data equals the LZO output that reply put on the wire with
    // compress type 1. rawData is the whole frame and cost is its length.
    EXPECT_EQ(got->data, packed);
    EXPECT_EQ(got->rawData, frame);
    EXPECT_EQ(got->cost, frame.size());
    EXPECT_EQ(std::static_pointer_cast<KVResolveModel>(got)->compressType, 1);
}

TEST(Resolver, UnsignedValueByKey)
{
    const struct {
        const char *key;
        QByteArray content;
        quint64 value;
    } cases[] = {
        {"density", hex("07 09"), 7},
        {"bat_ratio", hex("64"), 100},
        {"speed", hex(""), 0},
        {"power_voltage", hex("FF"), 255},
        {"task_end", hex("34 12"), 0x1234},
        {"print_width", hex("40"), 0},
        {"pack_length", hex("FF FF 00 00"), 65535},
        {"pack_length", hex("00 00 01 00"), 65535},
        {"pack_length", hex("10 27 00"), 0},
        {"sys_tick", hex("01 02 03 04"), 0x04030201},
        {"serial_no", hex("01 02 03 04"), 0},
    };
    // Each key reads a fixed width. Longer content uses its leading bytes (7 from '07 09'), while
    // too-short content gives 0 (print_width, the 3-byte pack_length) and so does empty content.
    // pack_length reads 65535 both for 65535 and for a value above it, and serial_no gives 0 even
    // with four bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        Collector col;
        QZResolveModelPtr got;
        col.resolver.setResolvedModelBlock([&](const QZResolveModelPtr &m) { got = m; });
        col.resolver.readInput(textReply(1, qPrintable(QStringLiteral("getval ") + c.key), KVDataFrame{2, 0, c.content}));
        auto model = std::dynamic_pointer_cast<KVGetValResolveModel>(got);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->unsignedValue(), c.value);
        // A getval model also counts as a normal model, and not as a do model.
        EXPECT_TRUE(model->isGetValModel() && model->isNormalModel() && !model->isDoModel());
    }
}

TEST(Resolver, StringValueStopsAtTheFirstZero)
{
    Collector col;
    QZResolveModelPtr got;
    col.resolver.setResolvedModelBlock([&](const QZResolveModelPtr &m) { got = m; });
    // The string ends at the first zero byte and is decoded as UTF-8; the prefix keeps the text
    // before CR LF.
    col.resolver.readInput(textReply(1, "getval printer_name", KVDataFrame{0, 0, QByteArray("Bär58\0junk", 11)}));
    auto model = std::dynamic_pointer_cast<KVNormalPackageResolveModel>(got);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->stringValue(), QString::fromUtf8("Bär58"));
    EXPECT_EQ(model->dataRepr.prefix, "getval printer_name");
}

// A false header (good checksum, length 65535) holds back what follows until the
// largest legal frame is buffered; then it fails its CRC and the frames inside it are
// found. The buffer never exceeds that frame plus one input block.
TEST(Resolver, FalseMaximalHeaderDelaysButLosesNothing)
{
    // Length bytes 9 and 10 set to FF, with the checksum in byte 17 recomputed, give a header that
    // passes but announces the largest payload.
    QByteArray header = reply(0, 1, {});
    header[9] = char(0xFF);
    header[10] = char(0xFF);
    header[17] = char(kv::headerChecksum(QByteArrayView(header).first(17)));
    const QByteArray good = textReply(2, "getval density", KVDataFrame::byte(8));
    QByteArray stream = header + good;
    // Padding past kMaxPacketLength makes the false frame complete. It then fails its CRC, and the
    // resolver steps one byte in to find the first good reply.
    while (stream.size() < KVDataResolver::kMaxPacketLength + 100)
        stream += 'z';
    stream += good;

    Collector c;
    qsizetype most = 0;
    // The stream goes in as 512-byte blocks, and the cache size is recorded after each to show how
    // long the false header holds data back.
    for (qsizetype at = 0; at < stream.size(); at += 512) {
        c.resolver.readInput(stream.mid(at, 512));
        most = std::max(most, c.resolver.cacheData().size());
    }
    EXPECT_LE(most, KVDataResolver::kMaxPacketLength);
    // Both replies arrive: the one held back behind the false header and the one after the
    // padding.
    EXPECT_EQ(c.models, (QStringList{"pkg 2 cmd 0 getval 9 = 8 status 0", "pkg 2 cmd 0 getval 9 = 8 status 0"}));
}

TEST(Resolver, ClearFromACallbackDropsTheRest)
{
    Collector c;
    c.resolver.setResolvedModelBlock([&](const QZResolveModelPtr &m) {
        c.models << describe(m);
        // Clearing inside the callback drops the second version reply and the partial start still
        // buffered from the same call.
        c.resolver.clear();
    });
    c.resolver.readInput(kVersionReply + kVersionReply + "\x1b\x1c");
    EXPECT_EQ(c.models, QStringList{"version 2"});
    EXPECT_TRUE(c.resolver.cacheData().isEmpty());
    // The resolver keeps working after clear.
    c.resolver.readInput(kVersionReply);
    EXPECT_EQ(c.models.size(), 2);
}

} // namespace
