#include "driver_socket_service.h"

#include "hlog.h"

ClientSocket::ClientSocket(QTcpSocket *socket, DisconnectHandler didDisconnect, ReadHandler readDataHandler)
    : socket_(socket), didDisconnect_(std::move(didDisconnect)), readDataHandler_(std::move(readDataHandler))
{
    socket->setParent(this);
    QObject::connect(socket, &QTcpSocket::readyRead, this, &ClientSocket::readAvailable);
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A peer that closes normally is no error.
        if (error != QAbstractSocket::RemoteHostClosedError && socket_)
            finish(socket_->errorString());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { finish(std::nullopt); });
}

ClientSocket::~ClientSocket()
{
    finished_ = true; // dropped by the service: no callback, no further data
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void ClientSocket::readAvailable()
{
    if (finished_ || !socket_)
        return;
    const QByteArray block = socket_->readAll();
    if (block.isEmpty())
        return;
    bytesReceived_ += quint64(block.size());
    HLog::shared().log(QStringLiteral("服务接收数据: ") + QString::number(block.size()));
    if (readDataHandler_)
        readDataHandler_(block);
}

void ClientSocket::finish(const std::optional<QString> &error)
{
    if (finished_)
        return;
    readAvailable(); // what arrived before the end is still delivered, in order
    finished_ = true;
    // The callback may release this object: nothing of it is used afterwards.
    auto callback = didDisconnect_;
    if (callback)
        callback(this, error);
}

DriverSocketService::DriverSocketService(quint16 port, ClosedHandler closedHanlder, ClientSocket::ReadHandler readDataHandler, QObject *parent)
    : QObject(parent), port_(port), closedHanlder_(std::move(closedHanlder)), readDataHandler_(std::move(readDataHandler))
{
    QObject::connect(&acceptSocket_, &QTcpServer::newConnection, this, &DriverSocketService::acceptPending);
    QObject::connect(&acceptSocket_, &QTcpServer::acceptError, this,
                     [this](QAbstractSocket::SocketError) { listeningEnded(acceptSocket_.errorString()); });
}

DriverSocketService::~DriverSocketService() { clients_.clear(); }

void DriverSocketService::clearClients()
{
    std::vector<std::unique_ptr<ClientSocket>> dropped;
    dropped.swap(clients_);
    for (const auto &client : dropped)
        emit clientEnded(client->bytesReceived());
}

std::optional<QString> DriverSocketService::start()
{
    if (!acceptSocket_.listen(listenAddress_, port_))
        return acceptSocket_.errorString();
    return std::nullopt;
}

void DriverSocketService::acceptPending()
{
    while (QTcpSocket *socket = acceptSocket_.nextPendingConnection()) {
        if (!canAcceptSocket_ || !clients_.empty()) {
            // Not adopted: closed at once, and nothing logged.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        HLog::shared().log(QStringLiteral("socket(_:didAcceptNewSocket:)"));
        QPointer<DriverSocketService> service(this);
        auto client = std::make_unique<ClientSocket>(
            socket,
            [service](ClientSocket *which, const std::optional<QString> &error) {
                HLog::shared().log(error.value_or(QStringLiteral("nil")));
                if (!service)
                    return;
                auto &list = service->clients_;
                for (auto it = list.begin(); it != list.end(); ++it) {
                    if (it->get() == which) {
                        emit service->clientEnded(which->bytesReceived());
                        // Released after this event: the socket is still inside its own signal.
                        it->release()->deleteLater();
                        list.erase(it);
                        break;
                    }
                }
            },
            readDataHandler_);
        clients_.push_back(std::move(client));
    }
}

void DriverSocketService::listeningEnded(const QString &error)
{
    acceptSocket_.close();
    clearClients();
    if (closedHanlder_)
        closedHanlder_(error);
}
