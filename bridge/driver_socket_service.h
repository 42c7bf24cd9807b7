#pragma once
// The print port: a TCP server that adopts one client at a time, and only while the
// controller allows it, and hands every block it reads on unchanged and in order.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using DisconnectHandler = std::function<void(ClientSocket *, const std::optional<QString> &)>;
    using ReadHandler = std::function<void(const QByteArray &)>;

    ClientSocket(QTcpSocket *socket, DisconnectHandler didDisconnect, ReadHandler readDataHandler);
    // Releasing a client closes its connection at once.
    ~ClientSocket() override;

    QTcpSocket *socket() const { return socket_; }
    quint64 bytesReceived() const { return bytesReceived_; }

private:
    void readAvailable();
    void finish(const std::optional<QString> &error);

    QPointer<QTcpSocket> socket_;
    DisconnectHandler didDisconnect_;
    ReadHandler readDataHandler_;
    bool finished_ = false;
    quint64 bytesReceived_ = 0;
};

class DriverSocketService : public QObject {
    Q_OBJECT
public:
    using ClosedHandler = std::function<void(const std::optional<QString> &)>;

    DriverSocketService(quint16 port, ClosedHandler closedHanlder, ClientSocket::ReadHandler readDataHandler, QObject *parent = nullptr);
    ~DriverSocketService() override;

    // Loopback unless the user opens it wider: the port prints whatever arrives.
    void setListenAddress(const QHostAddress &address) { listenAddress_ = address; }
    const QHostAddress &listenAddress() const { return listenAddress_; }
    quint16 port() const { return port_; }
    // The port actually bound (the configured one, or the system's pick for 0).
    quint16 boundPort() const { return acceptSocket_.serverPort(); }

    // Starts listening; the error text on failure. Not retried.
    std::optional<QString> start();

    bool canAcceptSocket() const { return canAcceptSocket_; }
    void setCanAcceptSocket(bool can) { canAcceptSocket_ = can; }
    // Drops (and so closes) every adopted connection.
    void clearClients();
    size_t clientCount() const { return clients_.size(); }

signals:
    // An adopted connection ended (by its peer or because it was dropped), with its byte count.
    void clientEnded(quint64 bytes);

private:
    void acceptPending();
    void listeningEnded(const QString &error);

    quint16 port_;
    ClosedHandler closedHanlder_;
    ClientSocket::ReadHandler readDataHandler_;
    std::vector<std::unique_ptr<ClientSocket>> clients_;
    bool canAcceptSocket_ = false;
    QHostAddress listenAddress_ = QHostAddress::LocalHost;
    QTcpServer acceptSocket_;
};
