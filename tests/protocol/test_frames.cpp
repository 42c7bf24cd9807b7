// Request frames byte for byte, the data frame, the name tables and LZO payloads.
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <functional>
#include <memory>

#include "kvcontent.h"
#include "kvframe.h"
#include "qzlog.h"

namespace {

// Expected frames are written as spaced hex, and the spaces are stripped before decoding.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
// Uppercase spaced hex strings make a failing frame print readably next to the expected one.
std::string show(const QByteArray &b) { return b.toHex(' ').toUpper().toStdString(); }

// A case holds a factory so each run builds a fresh task. It also holds the exact expected bytes,
// or null when only the slice length is checked, and the expected identity.
struct FrameCase {
    const char *name;
    std::function<std::unique_ptr<QZSessionTask>()> task;
    const char *bytes;
    const char *identity;
};

// One shared page with task id 0x1234, page index 2 and ten bytes of data feeds the slice cases
// and the logging test.
auto page = std::make_shared<NorvikDefaultPrintJobPage>(0x1234, 2, QByteArray("0123456789"));

const FrameCase kFrames[] = {
    {"getval density, handshake id 1",
     [] { return std::make_unique<KVSessionValTask>(7, 1, "getval", 9); },
     "1B 1C 26 20 56 32 00 14 07 10 00 02 00 F1 19 D7 B4 C7 67 65 74 76 61 6C 20 64 65 6E 73 69 74 79 0D 0A", "7"},
    {"do with a text data frame",
     [] { return std::make_unique<KVSessionDoTask>(1, 0, "do", 22, KVDataFrame::string("user:ann")); },
     "1B 1C 26 20 56 32 00 04 01 1E 00 02 00 D5 76 A5 C4 DE 64 6F 20 6E 65 77 5F 70 72 69 6E 74 5F 6A 6F 62 0D 0A 00 00 "
     "08 00 75 73 65 72 3A 61 6E 6E",
     "1"},
    {"setval with a 16-bit number, package id 255",
     [] { return std::make_unique<KVSessionValTask>(255, 0, "setval", 14, KVDataFrame::uint16(384)); },
     "1B 1C 26 20 56 32 00 04 FF 1A 00 02 00 E0 07 12 DB F8 73 65 74 76 61 6C 20 70 72 69 6E 74 5F 77 69 64 74 68 0D 0A "
     "02 00 02 00 80 01",
     "255"},
    {"getkey with a key record (key 9: 64-byte value)",
     [] { return std::make_unique<KVSessionKeyTask>(2, 3, "getkey", KVDataFrame::key(9, {})); },
     "1B 1C 26 20 56 32 00 34 02 10 00 02 00 74 01 C3 93 18 67 65 74 6B 65 79 0D 0A 01 00 04 00 01 09 00 40", "2"},
    {"handshake with an empty payload: check value FF FF FF FF",
     [] { return std::make_unique<NorvikSessionHandshakeTask>(5, 2, QString()); },
     "1B 1C 26 20 56 32 03 24 05 00 00 02 00 FF FF FF FF 2F", "5"},
    {"active test, handshake id 18 keeps its low 4 bits",
     [] { return std::make_unique<NorvikSessionActiveTestTask>(9, 18); },
     "1B 1C 26 20 56 32 04 24 09 05 00 02 00 FD 55 3A 18 E1 69 64 3A 31 38", "9"},
    {"print data slice without a check",
     [] {
         auto t = std::make_unique<KVSessionPrintDataSliceTask>(6, 0, 10, 48, QByteArray("\xff\x00", 2));
         // The check type is changed after construction but before getTaskData.
         t->dataCheckType = 0;
         return t;
     },
     "1B 1C 26 20 56 32 01 04 06 06 00 00 00 FF FF FF FF 12 0A 00 30 00 FF 00", "6"},
    {"file data slice",
     [] { return std::make_unique<KVSessionFileDataSliceTask>(3, 1, 0x01020304, QByteArray("abc")); },
     "1B 1C 26 20 56 32 02 14 03 0B 00 02 00 2B 9D C0 BD 70 04 03 02 01 03 00 00 00 61 62 63", "file_slice_16909060"},
    {"job page slice: package id from the task id, data read from the page",
     [] { return std::make_unique<NorvikJobPageSliceTask>(1, page, 4, 3); },
     "1B 1C 26 20 56 32 11 14 34 0D 00 02 00 5B 83 D5 D4 F4 34 12 02 00 04 00 00 00 03 00 34 35 36", "print_slice_v2_4660_2"},
    {"job page slice past the page's end carries no data",
     [] { return std::make_unique<NorvikJobPageSliceTask>(1, page, 10, 3); },
     nullptr, "print_slice_v2_4660_2"},
    {"protocol version query, unframed",
     [] { return std::make_unique<KVSessionGetProtocolVersionTask>(); },
     "1B 1C 26 20 56 3F 0D 0A", "kv_protocol_version"},
    {"a do name missing from the table builds nothing",
     [] { return std::make_unique<KVSessionDoTask>(1, 0, "do", 26); },
     "", "1"},
};

TEST(Frames, EveryTaskBuildsItsBytes)
{
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(c.name);
        const auto task = c.task();
        // getTaskData returns an empty array when nothing can be built, as the last case expects.
        const QByteArray bytes = task->getTaskData();
        // With no expected bytes, only the two bytes at offset 26 are checked: 18 header bytes
        // plus 8. They must be zero when the slice starts past the page end.
        if (c.bytes)
            EXPECT_EQ(show(bytes), show(hex(c.bytes)));
        else // past the end: length 0 in the slice header
            EXPECT_EQ(bytes.mid(18 + 8, 2), hex("00 00")) << show(bytes);
        EXPECT_EQ(task->identity(), QString::fromLatin1(c.identity));
    }
}

// The shared default log is switched on with a capturing write block. It is switched off and its
// block cleared before asserting, so later tests do not write into this list.
TEST(Frames, JobPageSliceLogsItsPageAndTask)
{
    QStringList lines;
    QZLog &log = QZLog::defaultLog();
    log.setEnable(true);
    log.setWriteBlock([&](const QString &l) { lines << l; });
    NorvikJobPageSliceTask(1, page, 0, 2).getTaskData();
    log.setEnable(false);
    log.setWriteBlock({});
    EXPECT_EQ(lines, QStringList{"pageIndex: 2 taskId: 4660"});
}

// Two thousand bytes cycling through seven letters compress well. compressType must be set before
// getTaskData.
TEST(Frames, CompressedPayloadDecompressesBackAndIsChecked)
{
    QByteArray plain;
    for (int i = 0; i < 2000; ++i)
        plain.append(char('a' + i % 7));
    KVSessionPrintDataSliceTask task(4, 1, 2, 3, plain);
    task.compressType = 1;
    const QByteArray frame = task.getTaskData();
    ASSERT_GE(frame.size(), 18);
    // The payload length sits little-endian in bytes 9 and 10, and the frame is the 18-byte header
    // plus exactly that many bytes.
    const int length = uint8_t(frame[9]) | uint8_t(frame[10]) << 8;
    ASSERT_EQ(frame.size(), 18 + length);
    EXPECT_LT(length, plain.size()) << "repetitive data shrinks";
    EXPECT_EQ(frame[12], 1) << "compress type";
    const QByteArray packed = frame.mid(18);
    // Bytes 13 to 16 hold the CRC little-endian, computed over the compressed payload as sent.
    EXPECT_EQ(kv::payloadCrc(packed), uint32_t(uint8_t(frame[13]) | uint8_t(frame[14]) << 8 | uint8_t(frame[15]) << 16 | uint32_t(uint8_t(frame[16])) << 24))
        << "the CRC covers the bytes as sent";
    // lzo_init must succeed before any other LZO call.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    // The buffer leaves room for the 4-byte slice header plus slack; decompress_safe writes the
    // real length back into outLength.
    QByteArray out(plain.size() + 4 + 64, '\0');
    lzo_uint outLength = lzo_uint(out.size());
    ASSERT_EQ(lzo1x_decompress_safe(reinterpret_cast<const unsigned char *>(packed.constData()), lzo_uint(packed.size()),
                                    reinterpret_cast<unsigned char *>(out.data()), &outLength, nullptr),
              LZO_E_OK);
    out.truncate(qsizetype(outLength));
    // The compressed payload is the slice header, then the data. The header is the third and
    // fourth constructor arguments, each as 16-bit little-endian.
    EXPECT_EQ(out, QByteArray("\x02\x00\x03\x00", 4) + plain);
}

// The 16-bit length field caps the payload at 65535 bytes, so 65531 data bytes plus the 4-byte
// slice header fit exactly. One more byte gives an empty frame, and an oversized text data frame
// gives no data and an empty do frame.
TEST(Frames, PayloadBeyondTheLengthFieldIsRefused)
{
    const QByteArray fits(65535 - 4, 'x');
    EXPECT_EQ(KVSessionPrintDataSliceTask(1, 0, 0, 0, fits).getTaskData().size(), 18 + 65535);
    EXPECT_TRUE(KVSessionPrintDataSliceTask(1, 0, 0, 0, fits + "y").getTaskData().isEmpty());
    EXPECT_FALSE(KVDataFrame::string(QString(65536, 'x')).getData());
    EXPECT_TRUE(KVSessionDoTask(1, 0, "do", 0, KVDataFrame::string(QString(65536, 'x'))).getTaskData().isEmpty());
}

TEST(DataFrame, ConstructorsAndKeyValueSizes)
{
    struct {
        KVDataFrame frame;
        const char *bytes;
    } cases[] = {
        {KVDataFrame::string("é"), "00 00 02 00 C3 A9"},
        {KVDataFrame::byte(0xAB), "02 00 01 00 AB"},
        {KVDataFrame::uint16(0x1234), "02 00 02 00 34 12"},
        {KVDataFrame::uint32(0x01020304), "02 00 04 00 04 03 02 01"},
        {KVDataFrame::key(107, QByteArray("\x07", 1)), "01 00 05 00 01 6B 00 0C 07"},
        {KVDataFrame::key(468, {}), "01 00 04 00 01 D4 01 01"},
        {KVDataFrame::key(401, {}), "01 00 04 00 01 91 01 04"},
        {KVDataFrame::key(1, {}), "01 00 04 00 01 01 00 20"},
    };
    // getData returns an optional; value_or prints a failed build as 'none' so it can never equal
    // expected hex.
    for (const auto &c : cases)
        EXPECT_EQ(show(c.frame.getData().value_or("none")), show(hex(c.bytes)));
    // getKeyValueSize gives the value width by key number: 1 byte for 203, 4 for 400 and 64 for 9.
    EXPECT_EQ(KVDataFrame::getKeyValueSize(203), 1);
    EXPECT_EQ(KVDataFrame::getKeyValueSize(400), 4);
    EXPECT_EQ(KVDataFrame::getKeyValueSize(9), 64);
}

// The four name tables share one struct of function pointers. Each is checked at both ends and for
// a round trip at every index. Indices outside 0..size-1 must give null names, and an unknown or
// empty name must give -1.
TEST(CmdHelper, TablesBothWaysWithUnknownEntries)
{
    struct Table {
        int (*number)(const QString &);
        QString (*name)(int);
        int size;
        const char *first;
        const char *last;
    } tables[] = {
        {&KVCmdHelper::doCmdType, &KVCmdHelper::doStringKey, 26, "reset_printer", "driver_doc_complete"},
        {&KVCmdHelper::valCmdType, &KVCmdHelper::valStringKey, 37, "task_info", "page_info"},
        {&KVCmdHelper::autoResponseCmdType, &KVCmdHelper::autoResponseStringKey, 8, "print_phase", "job_cancel"},
        {&KVCmdHelper::fileType, &KVCmdHelper::fileTypeStringKey, 12, "ota", "norvikpdl"},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.first);
        EXPECT_EQ(t.name(0), QString(t.first));
        EXPECT_EQ(t.name(t.size - 1), QString(t.last));
        for (int i = 0; i < t.size; ++i)
            EXPECT_EQ(t.number(t.name(i)), i);
        EXPECT_TRUE(t.name(t.size).isNull());
        EXPECT_TRUE(t.name(-1).isNull());
        EXPECT_EQ(t.number("nothing"), -1);
        EXPECT_EQ(t.number(""), -1);
    }
    // Spot checks pin individual entries, spelling included.
    EXPECT_EQ(KVCmdHelper::doStringKey(16), "configguration_page");
    EXPECT_EQ(KVCmdHelper::valCmdType("density"), 9);
    EXPECT_EQ(KVCmdHelper::autoResponseCmdType("device_status"), 1);
}

TEST(CmdHelper, FindString)
{
    const QByteArray data("xxdo abc\r\nyy");
    // findString gives the offset and length of the first match, here CR LF at 8. A missing
    // needle, or one longer than the data, gives location -1.
    EXPECT_EQ(KVCmdHelper::findString("\r\n", data).location, 8);
    EXPECT_EQ(KVCmdHelper::findString("\r\n", data).length, 2);
    EXPECT_EQ(KVCmdHelper::findString("zz", data).location, -1);
    EXPECT_EQ(KVCmdHelper::findString("yy", QByteArray("y")).location, -1);
}

} // namespace
