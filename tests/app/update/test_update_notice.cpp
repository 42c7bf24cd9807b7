// The update notice, offscreen: its texts and buttons, OK opening only web addresses
// (through a recording opener), Ignore remembering the version for the next check.
#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "localization.h"
#include "qt_wait.h"
#include "string_helpers.h"
#include "update_notice.h"
#include "update_test_home.h"

namespace {

// Registered during static initialization, so the temporary home, application version and bundle
// property are set before any test body or settings read runs. gtest takes ownership of the
// environment object.
const auto *const kHome = ::testing::AddGlobalTestEnvironment(new updatetest::HomeEnvironment);

using updatetest::kService;

// Builds a notice as the checker would. The localized informative text gets the version in place
// of %@, then come the address and the version's number with 16-bit components. That number is
// what Ignore stores for the checker to compare later.
UpdateNotice noticeFor(const QString &version, const QString &address)
{
    return UpdateNotice{version, stringWithFormat(localized(QStringLiteral("发现新版本: %@, 请升级")), {version}), address,
                        versionNumber(version, VersionComponentMax::UInt16)};
}

// Looks up a message-box button by its visible text and returns null when none matches. Callers
// assert on the result, or click straight away where the button is certain to exist.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Each test gets a parent window that is shown, because showUpdateAlert returns null without one.
// It also gets an opener that records URLs instead of launching anything.
class Notice : public updatetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        window.resize(400, 300);
        window.show();
        // Replaces the process-wide opener. Each SetUp installs a new lambda bound to this
        // fixture's list, and returning true reports the open as done.
        updateURLOpener() = [this](const QUrl &url) {
            opened << url;
            return true;
        };
    }
    QWidget window;
    QList<QUrl> opened;
};

TEST_F(Notice, ShowsWindowModalWithItsTextsAndButtonsInOrder)
{
    // The version carries markup so the plain-text check further down has something real to
    // refuse.
    QMessageBox *box = showUpdateAlert(&window, noticeFor("2.0 <b>beta</b>", "https://dl.example.com/k.deb"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->text(), QStringLiteral("提示"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("发现新版本: 2.0 <b>beta</b>, 请升级"));
    // Text from the network is shown as text, not interpreted as markup.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text();
    EXPECT_EQ(texts, (QStringList{"确定", "忽略"}));
    // Saves a picture of the notice into the working directory for inspection. The test asserts
    // nothing about it.
    box->grab().save(QStringLiteral("update_notice.png"));
    box->close();
}

TEST_F(Notice, OkOpensTheDownloadAddressOnlyWhenItIsAWebAddress)
{
    struct Case {
        const char *address;
        const char *opened; // null: refused and logged
    };
    const Case cases[] = {
        {"https://dl.example.com/kestrel 2.0.deb", "https://dl.example.com/kestrel%202.0.deb"},
        {"file:///etc/passwd", nullptr},
        {"kestrel-helper://install", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        opened.clear();
        // A QPointer lets the test see the box deleted after it closes without holding a dangling
        // pointer.
        QPointer<QMessageBox> box = showUpdateAlert(&window, noticeFor("2.0", QString::fromUtf8(c.address)));
        ASSERT_TRUE(box);
        QAbstractButton *ok = button(box, "确定");
        ASSERT_NE(ok, nullptr);
        ok->click();
        // Closing deletes the box later, so the event loop is run until the guarded pointer turns
        // null.
        ASSERT_TRUE(fake::runUntil([&] { return box.isNull(); })) << "the notice closes and goes";
        if (c.opened) {
            ASSERT_EQ(opened.size(), 1);
            // The space in the path comes out as %20, showing that the address was parsed as a URL
            // before it reached the opener.
            EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QString::fromUtf8(c.opened));
        } else {
            EXPECT_TRUE(opened.isEmpty());
            // A refused address must appear in some log entry, so the refusal is visible
            // afterwards.
            EXPECT_FALSE(fake::logEntries().filter(QString::fromUtf8(c.address)).isEmpty());
        }
        // Pressing OK on any address leaves the ignored-version key unset; only the Ignore button
        // writes it.
        EXPECT_FALSE(QSettings().contains(appVersionIgnoreKey));
    }
}

TEST_F(Notice, IgnoreSilencesThatVersionButNotTheNextOne)
{
    // The checker runs as version 1.0, so 2.0 and 2.1 both count as newer.
    UpdateChecker checker(kService, "1.0");
    // With a delay of 0, the notice is emitted from a zero-time timer rather than directly.
    checker.setNoticeDelay(0);
    QSignalSpy notices(&checker, &UpdateChecker::updateAvailable);
    const auto offer = [&](const char *version) {
        notices.clear();
        // Feeds a success response (code 200) carrying the given version, built as JSON text.
        checker.handleUpdateResponse(QJsonDocument::fromJson(QByteArray(R"({"code":200,"data":{"version":")") + version + "\"}}").object());
        bool flushed = false;
        // This zero-time timer is queued after the checker's own. Once it has fired, any notice
        // for this response has been emitted, and count() is final.
        QTimer::singleShot(0, [&] { flushed = true; });
        EXPECT_TRUE(fake::runUntil([&] { return flushed; }));
        return notices.count();
    };
    ASSERT_EQ(offer("2.0"), 1);
    QPointer<QMessageBox> box = showUpdateAlert(&window, notices[0][0].value<UpdateNotice>());
    ASSERT_TRUE(box);
    // The button is known to exist here, so it is clicked without a null check.
    button(box, "忽略")->click();
    ASSERT_TRUE(fake::runUntil([&] { return box.isNull(); }));
    EXPECT_TRUE(opened.isEmpty());
    // The stored value is versionNumber's 16-bit-component form of 2.0, pinned to the exact
    // number.
    EXPECT_EQ(QSettings().value(appVersionIgnoreKey).toULongLong(), 0x0002000000000000ull);

    // Re-offering the ignored version emits nothing; the offer returns a count of 0.
    EXPECT_EQ(offer("2.0"), 0) << "the ignored version again";
    // Only a version above the ignored one gets through again.
    EXPECT_EQ(offer("2.1"), 1) << "a newer version";
}

TEST_F(Notice, NoWindowShowsNothing)
{
    // Without a parent window no box is created at all.
    EXPECT_EQ(showUpdateAlert(nullptr, noticeFor("2.0", "https://dl.example.com/k.deb")), nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, because the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
