/*
 * Presents an update notice as a non-blocking, window-modal message box and carries out the user's
 * answer. OK passes the notice's address through downloadURL and opens it with the replaceable
 * updateURLOpener. Ignore records the notice's version number with ignoreVersion.
 */
#include "update_notice.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "hlog.h"
#include "localization.h"

URLOpener &updateURLOpener()
{
    // A static that is returned by reference, so assigning through updateURLOpener() replaces the
    // opener for every later notice.
    static URLOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QMessageBox *showUpdateAlert(QWidget *window, const UpdateNotice &notice)
{
    if (!window)
        return nullptr;
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Information);
    // The version text comes from the network: shown as text, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(localized(QStringLiteral("提示")));
    box->setInformativeText(notice.message);
    // setTextFormat on the box covers only the main text, so the informative label is looked up by
    // its Qt object name; if it is not found, its format is left as it was.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QAbstractButton *ok = box->addButton(localized(QStringLiteral("确定")), QMessageBox::AcceptRole);
    QAbstractButton *ignore = box->addButton(localized(QStringLiteral("忽略")), QMessageBox::RejectRole);
    box->setDefaultButton(static_cast<QPushButton *>(ok));
    // The notice is captured by value, so the handler does not depend on the caller's copy; the
    // button pointers are only compared.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [ok, ignore, notice](QAbstractButton *clicked) {
        if (clicked == ok) {
            if (const auto url = downloadURL(notice.downloadAddress))
                updateURLOpener()(*url);
            else
                HLog::shared().log(QStringLiteral("update download address refused (not an http or https URL): ") + notice.downloadAddress.left(256));
        } else if (clicked == ignore) {
            ignoreVersion(notice.versionNumber);
        }
    });
    box->open();
    return box;
}
