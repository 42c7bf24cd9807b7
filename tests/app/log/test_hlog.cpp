// The application log file: location, name, clean-up of other days, entries.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include "hlog.h"
#include "qt_wait.h"

namespace {
QString read(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("old");
}
} // namespace

TEST(HLogTest, FilePerLaunchWithHeaderAndEntries)
{
    QTemporaryDir documents;
    HLog::setBundleValues("com.norvik.Kestrel", "1.2.3");
    HLog log(documents.path());
    ASSERT_TRUE(log.isOpen());
    const QString name = QFileInfo(log.path()).fileName();
    EXPECT_EQ(QFileInfo(log.path()).path(), documents.path() + "/Log");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(name).hasMatch()) << name.toStdString();

    log.log("first");
    log.log("two\nlines");
    log.log(std::optional<QString>());
    log.flush();
    const QString text = read(log.path());
    EXPECT_TRUE(text.startsWith("Bundle id: com.norvik.Kestrel\nVersion: 1.2.3\n\n"));
    const QStringList lines = text.mid(text.indexOf("\n\n") + 2).split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d -> first$").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" -> two"));
    EXPECT_EQ(lines[2], "lines"); // one time stamp for a multi-line entry
    EXPECT_TRUE(lines[3].endsWith(" -> nil"));

    log.clear();
    EXPECT_EQ(read(log.path()), "Bundle id: com.norvik.Kestrel\nVersion: 1.2.3\n\n");
    log.log("after clear");
    log.close(); // writes what is buffered
    EXPECT_TRUE(read(log.path()).endsWith(" -> after clear\n"));
    log.log("dropped");
    EXPECT_FALSE(read(log.path()).contains("dropped"));
}

// Only the log's own files of days before the kept ones go; nothing else is touched.
TEST(HLogTest, RemovesOnlyItsOwnFilesOlderThanTheKeptDays)
{
    QTemporaryDir documents;
    const QString folder = documents.path() + "/Log";
    const QDate today = QDate::currentDate();
    auto day = [&](int back) { return today.addDays(-back).toString("yyyy-MM-dd"); };
    const struct {
        QString name;
        bool folder;
        bool stays;
    } entries[] = {
        {day(0) + " 00:00:01", false, true},
        {day(HLog::keepDays - 1) + " 23:59:59", false, true},
        {day(HLog::keepDays) + " 10:00:00", false, false},
        {"2001-01-01 10:00:00", false, false},
        {"2001-01-01 10:00:00.txt", false, true},  // not the log's name
        {"notes.txt", false, true},
        {"2001-01-01 10:00:01", true, true},       // a folder of that name
        {"old", true, true},
    };
    for (const auto &e : entries)
        e.folder ? (void)QDir().mkpath(folder + "/" + e.name + "/nested") : touch(folder + "/" + e.name);
    HLog log(documents.path());
    for (const auto &e : entries)
        EXPECT_EQ(QFileInfo::exists(folder + "/" + e.name), e.stays) << e.name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/old/nested"));
    EXPECT_TRUE(QFileInfo::exists(log.path()));
}

// Entries are buffered and reach the file on their own within about a second, with
// the local time of day.
TEST(HLogTest, BufferedEntriesAreWrittenOnATimer)
{
    QTemporaryDir documents;
    HLog log(documents.path());
    const QString before = QTime::currentTime().toString("HH:mm:ss");
    log.log("later");
    EXPECT_FALSE(read(log.path()).contains("later"));
    ASSERT_TRUE(fake::runUntil([&] { return read(log.path()).contains(" -> later\n"); }));
    const QString after = QTime::currentTime().toString("HH:mm:ss");
    const QString stamp = read(log.path()).section("\n\n", 1).left(8);
    // (Across midnight the span wraps.)
    EXPECT_TRUE(before <= after ? stamp >= before && stamp <= after : stamp >= before || stamp <= after) << stamp.toStdString();
}

TEST(HLogTest, UnwritableFolderIsSilent)
{
    QTemporaryDir documents;
    touch(documents.path() + "/Log"); // a file where the folder should be
    HLog log(documents.path());
    EXPECT_FALSE(log.isOpen());
    log.log("nothing happens");
    log.clear();
    log.close();
}
