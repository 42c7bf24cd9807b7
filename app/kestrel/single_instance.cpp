#include "single_instance.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include "hlog.h"

namespace {
const QByteArray kRaise = QByteArrayLiteral("raise\n");
constexpr int kWaitMs = 2000;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), socketPath_(std::move(socketPath))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // A short request; anything longer is not one of ours.
                if (client->bytesAvailable() > 64) {
                    client->abort();
                    return;
                }
                if (!client->canReadLine())
                    return;
                if (client->readLine() == kRaise)
                    emit raiseRequested();
                client->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::defaultSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/com.norvik.Kestrel.sock");
}

bool SingleInstance::claim()
{
    // Two starts at the same moment: the lock lets one of them check and listen first.
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    lock.tryLock(kWaitMs);

    QLocalSocket running;
    running.connectToServer(socketPath_);
    if (running.waitForConnected(kWaitMs)) {
        running.write(kRaise);
        running.waitForBytesWritten(kWaitMs);
        running.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket left by a Kestrel that ended without cleaning up.
    QLocalServer::removeServer(socketPath_);
    if (!server_.listen(socketPath_))
        HLog::shared().log(QStringLiteral("single instance: ") + server_.errorString());
    return true;
}
