#pragma once
// The update notice, shown window-modal over the main window.
#include <QUrl>

#include <functional>

#include "update_check.h"

class QMessageBox;
class QWidget;

// Opens an address in the user's browser; QDesktopServices by default. Replaceable
// (tests record what would be opened).
using URLOpener = std::function<bool(const QUrl &)>;
URLOpener &updateURLOpener();

// Shows the notice over `window` with open() (never exec()): OK opens the download
// address when it is an http or https URL, Ignore stores the version number so this
// version is not offered again. No window: nothing is shown and null is returned. The
// box deletes itself once answered.
QMessageBox *showUpdateAlert(QWidget *window, const UpdateNotice &notice);
