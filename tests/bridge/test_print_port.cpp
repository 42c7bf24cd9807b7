// The print port: adoption rules, blocks in order, closing, the listening address.
#include <gtest/gtest.h>

#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "driver_socket_service.h"
#include "qt_wait.h"
#include "hlog.h"

namespace {
// The log lives under a temporary HOME for the whole program.
struct LogHome {
    QTemporaryDir home;
    LogHome()
    {
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    }
    QString logText() const
    {
        QFile f(HLog::shared().path());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
};
LogHome &logHome()
{
    static LogHome h;
    return h;
}

class PrintPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        logHome();
        HLog::shared().clear();
        service = std::make_unique<DriverSocketService>(
            0, [this](const std::optional<QString> &e) { closed.push_back(e.value_or("nil")); },
            [this](const QByteArray &b) { blocks.push_back(b); });
        ASSERT_FALSE(service->start().has_value());
    }

    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, service->boundPort());
        // A refused connection may close before the client has seen it open.
        fake::runUntil([&] { return socket->state() == QAbstractSocket::ConnectedState || socket->state() == QAbstractSocket::UnconnectedState; });
        return socket;
    }
    static bool closedByServer(QTcpSocket &s)
    {
        return fake::runUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; });
    }
    QByteArray received() const { return blocks.isEmpty() ? QByteArray() : std::accumulate(blocks.begin(), blocks.end(), QByteArray()); }

    std::unique_ptr<DriverSocketService> service;
    QList<QByteArray> blocks;
    QStringList closed;
};
} // namespace

TEST_F(PrintPort, RefusesWhileNoPrinterIsConnectedWithoutALogLine)
{
    auto client = connectClient();
    EXPECT_TRUE(closedByServer(*client));
    EXPECT_EQ(service->clientCount(), 0u);
    EXPECT_FALSE(logHome().logText().contains("didAcceptNewSocket"));
}

TEST_F(PrintPort, OneClientAtATimeAndEveryBlockInOrder)
{
    service->setCanAcceptSocket(true);
    auto first = connectClient();
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
    auto second = connectClient();
    EXPECT_TRUE(closedByServer(*second));
    EXPECT_EQ(first->state(), QAbstractSocket::ConnectedState);

    QByteArray job;
    for (int i = 0; i < 200000; ++i)
        job.append(char(i * 31));
    for (qsizetype at = 0; at < job.size(); at += 4096)
        first->write(job.mid(at, 4096));
    ASSERT_TRUE(fake::runUntil([&] { return received().size() == job.size(); }));
    EXPECT_EQ(received(), job);

    const QString log = logHome().logText();
    EXPECT_EQ(log.count("socket(_:didAcceptNewSocket:)"), 1);
    // One line per block, with the block's length.
    qsizetype logged = 0;
    for (const QByteArray &b : blocks)
        logged += log.contains(QStringLiteral(" -> 服务接收数据: %1\n").arg(b.size())) ? 1 : 0;
    EXPECT_GT(logged, 0);
    EXPECT_EQ(log.count(QStringLiteral("服务接收数据: ")), blocks.size());
}

TEST_F(PrintPort, ClientThatLeavesIsRemovedAndTheNextIsAdopted)
{
    service->setCanAcceptSocket(true);
    {
        auto quiet = connectClient();
        ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
        quiet->disconnectFromHost();
        ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 0; }));
    }
    EXPECT_TRUE(logHome().logText().contains(" -> nil\n"));
    auto next = connectClient();
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
    next->write("abc");
    next->disconnectFromHost(); // bytes sent just before the close still arrive
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 0; }));
    EXPECT_EQ(received(), "abc");
}

TEST_F(PrintPort, ClearingClientsClosesTheConnectionAndLaterBytesAreLost)
{
    service->setCanAcceptSocket(true);
    auto client = connectClient();
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
    client->write("before");
    ASSERT_TRUE(fake::runUntil([&] { return received() == "before"; }));
    service->clearClients(); // the controller's status changed
    EXPECT_TRUE(closedByServer(*client));
    client->write("after");
    fake::runUntil([] { return false; }, 100);
    EXPECT_EQ(received(), "before");
}

TEST_F(PrintPort, ListensOnLoopbackUnlessConfigured)
{
    EXPECT_EQ(service->listenAddress(), QHostAddress(QHostAddress::LocalHost));
    // Another address of this machine cannot reach the loopback-only port.
    QHostAddress other;
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            other = a;
    if (!other.isNull()) {
        QTcpSocket s;
        s.connectToHost(other, service->boundPort());
        EXPECT_TRUE(fake::runUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_NE(s.error(), QAbstractSocket::UnknownSocketError);
    }

    DriverSocketService wide(0, nullptr, nullptr);
    wide.setListenAddress(QHostAddress::AnyIPv4);
    ASSERT_FALSE(wide.start().has_value());
    wide.setCanAcceptSocket(true);
    QTcpSocket s;
    s.connectToHost(other.isNull() ? QHostAddress(QHostAddress::LocalHost) : other, wide.boundPort());
    EXPECT_TRUE(fake::runUntil([&] { return wide.clientCount() == 1; }));
}

TEST_F(PrintPort, StartFailsWhenThePortIsTaken)
{
    DriverSocketService second(service->boundPort(), nullptr, nullptr);
    std::optional<QString> error = second.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
}
