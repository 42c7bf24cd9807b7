/*
 * Runs the print port: a listening TCP server whose accepted descriptors become ClientSocket
 * objects that are read without blocking, each block passed to the read handler as it arrives.
 * DriverSocketService keeps at most one adopted client and closes the listening socket while it
 * holds one or may not adopt, reopening it on the same bound port once the client is gone. A
 * ClientSocket ends only once, through end(), which closes cleanly or with a reset and then calls
 * its disconnect handler. That handler removes the client from the service and recomputes
 * listening, releasing it with deleteLater because the end can come from inside its own read.
 */
#include "driver_socket_service.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hlog.h"

namespace {
// One read; the block handed on is at most this long.
constexpr qsizetype kReadBlock = 64 * 1024;
// Reads per wake-up before the event loop gets its turn again.
constexpr int kReadsPerWake = 16;
// Our side's kernel receive buffer (Linux doubles it): what a client can have "sent"
// beyond what we read stays small, so back-pressure reaches the sender soon.
constexpr int kReceiveBuffer = 32 * 1024;
// Pause before opening the port again when the address was taken meanwhile.
constexpr int kRelistenMilliseconds = 2000;

// Used both to refuse a descriptor in adopt and for every abortive close, so a refused connection
// gets the same RST as a failed job.
void resetDescriptor(int descriptor)
{
    // Linger with a zero time-out: close() sends RST and drops what is queued.
    const linger hard{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(descriptor);
}
} // namespace

ClientSocket::ClientSocket(int descriptor, DisconnectHandler didDisconnect, ReadHandler readDataHandler)
    : descriptor_(descriptor), didDisconnect_(std::move(didDisconnect)), readDataHandler_(std::move(readDataHandler))
{
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
    // setReading toggles this notifier, so unread bytes stay in the kernel and TCP's window stops
    // the sender.
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &ClientSocket::readAvailable);
    // Single-shot, and armIdle restarts it after every received block, so it fires only after a
    // whole idle period with no bytes.
    idle_.setSingleShot(true);
    QObject::connect(&idle_, &QTimer::timeout, this, [this] {
        reset(QStringLiteral("idle for %1 s: connection reset").arg(idleMilliseconds_ / 1000.0));
    });
    sinceLogged_.start();
}

ClientSocket::~ClientSocket()
{
    ended_ = true; // dropped by its owner: no callback
    closeDescriptor(true);
}

void ClientSocket::setReading(bool reading)
{
    // Once ended the notifier is gone, and re-enabling must not arm the idle timer again.
    if (reading_ == reading || ended_)
        return;
    reading_ = reading;
    if (notifier_)
        notifier_->setEnabled(reading && !inputEnded_);
    if (!reading) {
        idle_.stop();
        return;
    }
    armIdle();
    // Bytes that arrived while paused raise no new notification of their own.
    QMetaObject::invokeMethod(this, &ClientSocket::readAvailable, Qt::QueuedConnection);
}

void ClientSocket::setIdleTimeout(int milliseconds)
{
    idleMilliseconds_ = milliseconds;
    armIdle();
}

void ClientSocket::armIdle()
{
    if (idleMilliseconds_ > 0 && reading_ && !inputEnded_ && !ended_)
        idle_.start(idleMilliseconds_);
    else
        idle_.stop();
}

void ClientSocket::readAvailable()
{
    QPointer<ClientSocket> self(this);
    // At most 16 blocks of 64 KiB (1 MiB) per notification. self, reading_ and ended_ are checked
    // on each pass because the handler may pause reading or destroy this object.
    for (int i = 0; i < kReadsPerWake && self && reading_ && !inputEnded_ && !ended_; ++i) {
        QByteArray block(kReadBlock, Qt::Uninitialized);
        const ssize_t n = ::recv(descriptor_, block.data(), size_t(block.size()), 0);
        if (n > 0) {
            block.truncate(n);
            bytesReceived_ += quint64(n);
            unloggedBytes_ += quint64(n);
            logReceived(false);
            armIdle();
            if (readDataHandler_)
                readDataHandler_(block); // may pause reading, or release this object
            continue;
        }
        // The peer half-closed: the descriptor stays open so the owner can still finish or reset
        // it, and the notifier is disabled so a socket at end of file stops firing.
        if (n == 0) {
            inputEnded_ = true;
            notifier_->setEnabled(false);
            idle_.stop();
            logReceived(true);
            emit inputEnd();
            return;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN means the kernel buffer is drained; any other error ends the connection with a
        // reset and the system's error text.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            end(QString::fromLocal8Bit(std::strerror(errno)), true);
        return;
    }
}

void ClientSocket::logReceived(bool force)
{
    // The first bytes of a connection are logged at once, because then bytesReceived_ equals
    // unloggedBytes_. For example, a first block of 500 bytes is logged straight away, and blocks
    // within the next second are summed into one line.
    if (unloggedBytes_ == 0 || (!force && sinceLogged_.isValid() && sinceLogged_.elapsed() < 1000 && bytesReceived_ != unloggedBytes_))
        return;
    HLog::shared().log(QStringLiteral("服务接收数据: ") + QString::number(unloggedBytes_));
    unloggedBytes_ = 0;
    sinceLogged_.restart();
}

void ClientSocket::finish() { end(std::nullopt, false); }

void ClientSocket::reset(const QString &reason) { end(reason, true); }

void ClientSocket::closeDescriptor(bool abortive)
{
    // Dropped before the descriptor is closed, so it never watches a number the system may hand
    // out again.
    notifier_.reset();
    idle_.stop();
    if (descriptor_ < 0)
        return;
    if (abortive)
        resetDescriptor(descriptor_);
    else
        ::close(descriptor_);
    // Makes isOpen false and turns a second call into a no-op.
    descriptor_ = -1;
}

void ClientSocket::end(const std::optional<QString> &error, bool abortive)
{
    // Later finish or reset calls do nothing, and the handler is called at most once.
    if (ended_)
        return;
    ended_ = true;
    logReceived(true);
    closeDescriptor(abortive);
    // The callback may release this object: nothing of it is used afterwards.
    auto callback = didDisconnect_;
    if (callback)
        callback(this, error);
}

DriverSocketService::DriverSocketService(quint16 port, ClosedHandler closedHanlder, ClientSocket::ReadHandler readDataHandler, QObject *parent)
    : QObject(parent), port_(port), closedHanlder_(std::move(closedHanlder)), readDataHandler_(std::move(readDataHandler))
{
    QObject::connect(&acceptSocket_, &PrintPortListener::descriptorAccepted, this, &DriverSocketService::adopt);
    // An accept error ends the service for good; updateListening never reopens it afterwards.
    QObject::connect(&acceptSocket_, &QTcpServer::acceptError, this,
                     [this](QAbstractSocket::SocketError) { listeningEnded(acceptSocket_.errorString()); });
    relisten_.setSingleShot(true);
    QObject::connect(&relisten_, &QTimer::timeout, this, &DriverSocketService::updateListening);
}

// Destroying the clients resets their connections without callbacks, since each destructor sets
// ended_ first.
DriverSocketService::~DriverSocketService() { clients_.clear(); }

void DriverSocketService::setCanAcceptSocket(bool can)
{
    canAcceptSocket_ = can;
    updateListening();
}

void DriverSocketService::clearClients()
{
    // Swapped out first, so the disconnect handler run by reset finds no entry to erase, and
    // clientEnded is emitted once, here.
    std::vector<std::unique_ptr<ClientSocket>> dropped;
    dropped.swap(clients_);
    for (auto &client : dropped) {
        client->reset(QStringLiteral("print connection dropped"));
        emit clientEnded(client->bytesReceived());
        client.release()->deleteLater(); // may be inside its own read
    }
    // Reopens the port if adoption is still allowed.
    updateListening();
}

std::optional<QString> DriverSocketService::start()
{
    // A port of 0 lets the system pick; boundPort_ keeps the actual number for later reopening.
    if (!acceptSocket_.listen(listenAddress_, port_))
        return acceptSocket_.errorString();
    boundPort_ = acceptSocket_.serverPort();
    started_ = true;
    ::setsockopt(int(acceptSocket_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    emit listeningChanged(true);
    updateListening();
    return std::nullopt;
}

void DriverSocketService::updateListening()
{
    if (!started_ || ended_)
        return;
    // Listening exactly while adoption is allowed and no client is held; an unchanged state does
    // nothing.
    const bool want = canAcceptSocket_ && clients_.empty();
    if (want == acceptSocket_.isListening())
        return;
    if (!want) {
        relisten_.stop();
        acceptSocket_.close(); // connections still in the backlog are reset by the kernel
        emit listeningChanged(false);
        return;
    }
    // Reopened on boundPort_, so a configured 0 keeps its first number. On failure relisten_ calls
    // back here after 2 s.
    if (!acceptSocket_.listen(listenAddress_, boundPort_)) {
        HLog::shared().log(QStringLiteral("print port %1:%2: %3").arg(listenAddress_.toString()).arg(boundPort_).arg(acceptSocket_.errorString()));
        relisten_.start(kRelistenMilliseconds);
        return;
    }
    ::setsockopt(int(acceptSocket_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    emit listeningChanged(true);
}

void DriverSocketService::adopt(qintptr descriptor)
{
    if (!canAcceptSocket_ || !clients_.empty()) {
        // Raced the closing of the port: refused the same way, nothing logged.
        resetDescriptor(int(descriptor));
        return;
    }
    HLog::shared().log(QStringLiteral("socket(_:didAcceptNewSocket:)"));
    // The disconnect handler checks that the service still exists before touching clients_.
    QPointer<DriverSocketService> service(this);
    auto client = std::make_unique<ClientSocket>(
        int(descriptor),
        [service](ClientSocket *which, const std::optional<QString> &error) {
            HLog::shared().log(error.value_or(QStringLiteral("nil")));
            if (!service)
                return;
            auto &list = service->clients_;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->get() == which) {
                    // Read before the client is handed to deleteLater and erased from the list.
                    const quint64 bytes = which->bytesReceived();
                    // Released after this event: the client may be inside its own read.
                    it->release()->deleteLater();
                    list.erase(it);
                    emit service->clientEnded(bytes);
                    service->updateListening();
                    break;
                }
            }
        },
        readDataHandler_);
    ClientSocket *raw = client.get();
    // When holding, the owner decides when to finish; otherwise the connection closes cleanly as
    // soon as input ends.
    QObject::connect(raw, &ClientSocket::inputEnd, this, [this, raw] {
        if (holdUntilFinished_)
            emit clientInputEnded();
        else
            raw->finish();
    });
    // The timeout is taken at adoption; a later setIdleTimeout on the service applies only to
    // later clients.
    client->setIdleTimeout(idleMilliseconds_);
    clients_.push_back(std::move(client));
    // Closes the port now that a client is held.
    updateListening();
    emit clientAdopted();
}

void DriverSocketService::listeningEnded(const QString &error)
{
    // Keeps updateListening from reopening the port after a fatal accept error.
    ended_ = true;
    relisten_.stop();
    acceptSocket_.close();
    clearClients();
    emit listeningChanged(false);
    if (closedHanlder_)
        closedHanlder_(error);
}
