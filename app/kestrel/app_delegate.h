#pragma once
// Launch steps shared by the window and --headless: application identity, the log
// file, the link log routed into it, and (window only) the login item.
#include <QString>

namespace app_delegate {
// Organisation, application name and version, as settings and the log header use them.
void setApplicationValues();
// Logs the documents folder (which creates this launch's log file) and routes the
// link log into it.
void applicationDidFinishLaunching();
// Starts Kestrel at login: an XDG autostart entry. Returns the outcome line ("注册成功"
// or "注册失败: ..."), which also goes to standard error like a system log message.
QString registerLoginItem(const QString &executable);
} // namespace app_delegate
