// The application log file: location, name, clean-up of other days, entries.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "hlog.h"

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
    EXPECT_TRUE(read(log.path()).endsWith(" -> after clear\n"));

    log.close();
    log.log("dropped");
    EXPECT_FALSE(read(log.path()).contains("dropped"));
}

TEST(HLogTest, FirstLaunchOfTheDayRemovesEverythingElse)
{
    QTemporaryDir documents;
    const QString folder = documents.path() + "/Log";
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    touch(folder + "/" + today + " 00:00:01");
    touch(folder + "/2001-01-01 10:00:00");
    touch(folder + "/notes.txt");
    touch(folder + "/old/nested/file");
    HLog log(documents.path());
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.sort();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0], today + " 00:00:01");
    EXPECT_EQ(left[1], QFileInfo(log.path()).fileName());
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
