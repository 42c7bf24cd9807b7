#pragma once
// The print port: a TCP server that adopts one client at a time, and only while the
// controller allows it, and hands every block it reads on unchanged and in order.
//
// Delivery is honest towards CUPS's socket backend, which sends the job, half-closes
// and then waits for our side to close: a connection is closed cleanly (FIN) only
// when its owner says every byte has reached the printer (`finish`); every other end
// (link lost, idle, dropped, Kestrel stopping) is a reset (RST), so the backend fails
// the job and CUPS keeps it. While no client may be adopted the port is not listening
// at all, so connections are refused and the backend retries later, instead of
// writing a job into a connection nobody will serve.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using DisconnectHandler = std::function<void(ClientSocket *, const std::optional<QString> &)>;
    using ReadHandler = std::function<void(const QByteArray &)>;

    // Takes over the connected descriptor.
    ClientSocket(int descriptor, DisconnectHandler didDisconnect, ReadHandler readDataHandler);
    // Releasing a client that has not been finished resets its connection.
    ~ClientSocket() override;

    quint64 bytesReceived() const { return bytesReceived_; }
    // The peer has sent everything (it half-closed); the connection stays open.
    bool inputEnded() const { return inputEnded_; }
    bool isOpen() const { return descriptor_ >= 0; }

    // Back-pressure: while off nothing is read, so TCP's own window stops the sender.
    void setReading(bool reading);
    bool reading() const { return reading_; }
    // A client that sends nothing this long while we read is reset; 0 is never.
    void setIdleTimeout(int milliseconds);

    // Clean close: only once every received byte is with the printer.
    void finish();
    // Abortive close (RST) with the reason, reported like a peer's error.
    void reset(const QString &reason);

signals:
    void inputEnd();

private:
    void readAvailable();
    void closeDescriptor(bool abortive);
    void end(const std::optional<QString> &error, bool abortive);
    void armIdle();
    void logReceived(bool force);

    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    DisconnectHandler didDisconnect_;
    ReadHandler readDataHandler_;
    QTimer idle_;
    int idleMilliseconds_ = 0;
    bool reading_ = true;
    bool inputEnded_ = false;
    bool ended_ = false;
    quint64 bytesReceived_ = 0;
    // "服务接收数据" lines are sums, at most one a second.
    quint64 unloggedBytes_ = 0;
    QElapsedTimer sinceLogged_;
};

// Hands over accepted descriptors as they are, so a connection can be half-closed by
// the peer and still stay open on our side (QTcpSocket closes at the peer's FIN).
class PrintPortListener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
signals:
    void descriptorAccepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit descriptorAccepted(descriptor); }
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
    // The port bound at start (the configured one, or the system's pick for 0); kept
    // while the port is closed, and reused when it opens again.
    quint16 boundPort() const { return boundPort_; }
    bool isListening() const { return acceptSocket_.isListening(); }

    // Binds the port once (the error text on failure, not retried); from then on the
    // port listens exactly while a client may be adopted.
    std::optional<QString> start();

    bool canAcceptSocket() const { return canAcceptSocket_; }
    void setCanAcceptSocket(bool can);
    // Resets (and so drops) every adopted connection.
    void clearClients();
    size_t clientCount() const { return clients_.size(); }
    ClientSocket *currentClient() const { return clients_.empty() ? nullptr : clients_.front().get(); }

    // With an owner that knows when the printer has the bytes, a client that has sent
    // everything stays open until the owner finishes it; without, it is closed at once.
    void setHoldUntilFinished(bool hold) { holdUntilFinished_ = hold; }
    void setIdleTimeout(int milliseconds) { idleMilliseconds_ = milliseconds; }

signals:
    void clientAdopted();
    // The current client sent everything it will send.
    void clientInputEnded();
    // An adopted connection ended (finished, reset, or by its peer), with its byte count.
    void clientEnded(quint64 bytes);
    void listeningChanged(bool listening);

private:
    void adopt(qintptr descriptor);
    void updateListening();
    void listeningEnded(const QString &error);

    quint16 port_;
    quint16 boundPort_ = 0;
    ClosedHandler closedHanlder_;
    ClientSocket::ReadHandler readDataHandler_;
    std::vector<std::unique_ptr<ClientSocket>> clients_;
    bool canAcceptSocket_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool holdUntilFinished_ = false;
    int idleMilliseconds_ = 0;
    QHostAddress listenAddress_ = QHostAddress::LocalHost;
    QTimer relisten_; // the port could not be opened again: retried
    PrintPortListener acceptSocket_;
};
