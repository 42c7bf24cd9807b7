// One Kestrel per user, and a headless Kestrel that never loads Qt Widgets.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "qt_wait.h"
#include "single_instance.h"

TEST(SingleInstance, ASecondStartRaisesTheFirstAndStepsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kestrel.sock");
    SingleInstance first(path);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    ASSERT_TRUE(first.claim());

    SingleInstance second(path);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(fake::runUntil([&] { return raised.count() == 1; }));
    SingleInstance third(path);
    EXPECT_FALSE(third.claim());
    EXPECT_TRUE(fake::runUntil([&] { return raised.count() == 2; }));
}

TEST(SingleInstance, ASocketLeftBehindDoesNotStopTheNextStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kestrel.sock");
    // A listener that is gone without removing its socket file, as after a crash.
    {
        QLocalServer crashed;
        ASSERT_TRUE(crashed.listen(path));
        crashed.setSocketOptions(QLocalServer::UserAccessOption);
    }
    QFile(path).open(QIODevice::WriteOnly); // the stale file
    SingleInstance next(path);
    EXPECT_TRUE(next.claim());
    SingleInstance after(path);
    EXPECT_FALSE(after.claim());
}

TEST(Headless, DoesNotLoadQtWidgets)
{
    // This program links what --headless links; the window library would bring Qt Widgets.
    QFile maps("/proc/self/maps");
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    EXPECT_TRUE(text.contains("libQt6Core"));
    EXPECT_FALSE(text.contains("libQt6Widgets"));
}
