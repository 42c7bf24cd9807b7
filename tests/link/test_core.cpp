// UUIDs, connection errors and the link log.
#include <gtest/gtest.h>

#include "platform.h"
#include "qzerror.h"
#include "qzlog.h"

// A 16-bit short form and its full base-UUID form compare equal, and a UUID that fits the short
// form prints that way. Input case is ignored and output is upper case; malformed text gives a
// null UUID.
TEST(QZUUIDTest, ShortAndFullFormsAreEqualAndPrintUpperCase)
{
    EXPECT_EQ(QZUUID::fromString("FF00"), QZUUID::fromString("0000ff00-0000-1000-8000-00805f9b34fb"));
    EXPECT_EQ(QZUUID::fromString("ff00").toString(), "FF00");
    // "0000" is a valid short UUID equal to fromShort(0), not a null one.
    EXPECT_EQ(QZUUID::fromString("0000"), QZUUID::fromShort(0));
    EXPECT_EQ(QZUUID::fromString("0000").toString(), "0000");
    EXPECT_EQ(QZUUID::fromString("49535343-fe7d-4aE5-8fa9-9fafd205e455").toString(), "49535343-FE7D-4AE5-8FA9-9FAFD205E455");
    EXPECT_NE(QZUUID::fromString("FF00"), QZUUID::fromString("FF01"));
    EXPECT_TRUE(QZUUID::fromString("not a uuid").isNull());
    EXPECT_TRUE(QZUUID::fromString("XYZW").isNull());
}

// Codes 0, 2 and 3 map to fixed texts, code 1 to a multi-line numbered hint, and an unknown code
// such as 9 to a fallback text.
TEST(QZErrorTest, ConnectErrorTexts)
{
    EXPECT_EQ(QZBleConnectErrorCodeDescription(0), QStringLiteral("系统错误"));
    EXPECT_EQ(QZBleConnectErrorCodeDescription(2), QStringLiteral("没找到可用服务"));
    EXPECT_EQ(QZBleConnectErrorCodeDescription(3), QStringLiteral("没找到可用特征"));
    EXPECT_TRUE(QZBleConnectErrorCodeDescription(1).startsWith(QStringLiteral("1.检查打印机和蓝牙是否已打开\n2.")));
    EXPECT_EQ(QZBleConnectErrorCodeDescription(9), QStringLiteral("未定义错误"));
    // Timeout is code 1; the made error has the connect domain and an empty userInfo.
    QZError e = QZMakeConnectError(QZBleConnectErrorTimeout);
    EXPECT_EQ(e.domain, "qz.ble.connect");
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(e.userInfo.isEmpty());
}

// defaultLog() is one shared instance, so each test ends by switching it off and removing the
// sink.
class LinkLog : public ::testing::Test {
protected:
    void TearDown() override
    {
        QZLog::defaultLog().setEnable(false);
        QZLog::defaultLog().setWriteBlock(nullptr);
    }
};

// The generator runs only while the log is on and a sink is set, so it runs once here. write()
// while off produces no line.
TEST_F(LinkLog, GeneratorRunsOnlyWhenOnAndSinkInstalled)
{
    QZLog &log = QZLog::defaultLog();
    int generated = 0;
    QStringList lines;
    auto generator = [&] {
        ++generated;
        return QStringLiteral("line");
    };
    log.writeWithGenerator(generator); // off, no sink
    log.setEnable(true);
    log.writeWithGenerator(generator); // on, no sink
    EXPECT_EQ(generated, 0);
    log.setWriteBlock([&](const QString &l) { lines << l; });
    log.writeWithGenerator(generator);
    log.setEnable(false);
    log.writeWithGenerator(generator);
    log.write(QStringLiteral("off"));
    EXPECT_EQ(generated, 1);
    EXPECT_EQ(lines, QStringList{"line"});
}

// While off, the rendering is empty. While on, each byte is lower-case hex plus a space, then
// "data length: N".
TEST_F(LinkLog, ByteRendering)
{
    QZLog &log = QZLog::defaultLog();
    EXPECT_EQ(log.dataLogDescription(QByteArray("\x01\x02\xff", 3)), ""); // off
    log.setEnable(true);
    EXPECT_EQ(log.dataLogDescription(QByteArray("\x01\x02\xff", 3)), "01 02 ff data length: 3");
    EXPECT_EQ(log.dataLogDescription(QByteArray()), "data length: 0");
    EXPECT_EQ(log.dataLogDescription(QByteArray(1, '\xAB')), "ab data length: 1");

    // 300 bytes are shown whole; at 301 only the first 50 are shown, then "..." before the length.
    QString whole = log.dataLogDescription(QByteArray(300, '\x10'));
    EXPECT_EQ(whole, QString("10 ").repeated(300) + "data length: 300");
    QString cut = log.dataLogDescription(QByteArray(301, '\x10'));
    EXPECT_EQ(cut, QString("10 ").repeated(50) + "...data length: 301");
}

TEST_F(LinkLog, MacroWritesFormattedLineWithSourceLocation)
{
    QStringList lines;
    QZLog::defaultLog().setEnable(true);
    QZLog::defaultLog().setWriteBlock([&](const QString &l) { lines << l; });
    QString who = QStringLiteral("<Peripheral: X>");
    // __FILE__ expands to a full path, so only the line's end is checked.
    QZ_LOG("%s didConnect called on %s line: %d", qUtf8Printable(who), __FILE__, 42);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("<Peripheral: X> didConnect called on "));
    EXPECT_TRUE(lines[0].endsWith("test_core.cpp line: 42"));
}
