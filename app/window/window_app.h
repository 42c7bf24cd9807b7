#pragma once
// Kestrel with its window: the command line shared with --headless, one instance per
// user, the login item, the main window and, where the desktop has one, the tray.
class QApplication;

// Exit status: 0, or 2 for a bad command line (with the reason on standard error).
int runWindow(QApplication &app);
