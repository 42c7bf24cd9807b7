#pragma once
// One Kestrel per user: the first one listens on a local socket in the user's runtime
// folder; a later start finds it, asks it to show its window, and steps back.
#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);

    // True when this process is the one to run (it then listens); false when another
    // instance runs and has been asked to show itself.
    bool claim();

    // In the user's runtime folder ($XDG_RUNTIME_DIR, owner-only).
    static QString defaultSocketPath();

signals:
    // Another start asked this instance to show its window.
    void raiseRequested();

private:
    QString socketPath_;
    QLocalServer server_;
};
