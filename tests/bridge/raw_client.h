#pragma once
// A print client on a plain non-blocking socket, like CUPS's socket backend: it can
// half-close, and it tells a clean close (end of stream) from a reset.
#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qt_wait.h"

namespace bridge_test {

class RawClient {
public:
    enum class End { open, closed, reset };

    // Connects to 127.0.0.1:port; `connected()` tells whether it was accepted by the kernel.
    explicit RawClient(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        connectError_ = r == 0 ? 0 : errno;
        if (connectError_ == EINPROGRESS)
            fake::runUntil([&] {
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
                sockaddr_in peer{};
                socklen_t plen = sizeof peer;
                if (error != 0) {
                    connectError_ = error;
                    return true;
                }
                if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&peer), &plen) == 0) {
                    connectError_ = 0;
                    return true;
                }
                return false;
            });
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connectError_ == 0; }
    int connectError() const { return connectError_; }

    // Sends what the socket takes now; the count sent.
    qsizetype sendSome(const QByteArray &data, qsizetype from = 0)
    {
        const ssize_t n = ::send(fd_, data.constData() + from, size_t(data.size() - from), MSG_NOSIGNAL);
        return n > 0 ? qsizetype(n) : 0;
    }
    // Sends all of it, running the event loop while the peer reads.
    bool sendAll(const QByteArray &data, int timeoutMs = 20000)
    {
        qsizetype at = 0;
        return fake::runUntil(
            [&] {
                at += sendSome(data, at);
                return at == data.size();
            },
            timeoutMs);
    }
    void endInput() { ::shutdown(fd_, SHUT_WR); }

    // What the peer did so far: nothing, a clean close, or a reset.
    End end()
    {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
        if (n == 0)
            return End::closed;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return End::open;
        if (n < 0)
            return End::reset;
        return End::open; // back-channel bytes
    }
    End waitForEnd(int timeoutMs = 5000)
    {
        End e = End::open;
        fake::runUntil([&] { return (e = end()) != End::open; }, timeoutMs);
        return e;
    }

private:
    int fd_ = -1;
    int connectError_ = 0;
};

} // namespace bridge_test
