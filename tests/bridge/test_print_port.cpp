// The print port: adoption rules, blocks in order, closing, the listening address.
#include <gtest/gtest.h>

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

#include "driver_socket_service.h"
#include "hlog.h"
#include "qt_wait.h"
#include "raw_client.h"

using bridge_test::RawClient;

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
        HLog::shared().flush();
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
            [this](const QByteArray &b) {
                blocks.push_back(b);
                receivedBytes += b.size();
            });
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
    qsizetype receivedBytes = 0;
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

    first->disconnectFromHost();
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 0; }));
    const QString log = logHome().logText();
    EXPECT_EQ(log.count("socket(_:didAcceptNewSocket:)"), 1);
    // The received-data lines are sums (at most one a second), together the whole job.
    qint64 logged = 0;
    const QRegularExpression line(QStringLiteral(" -> 服务接收数据: (\\d+)\n"));
    for (auto m = line.globalMatch(log); m.hasNext();)
        logged += m.next().captured(1).toLongLong();
    EXPECT_EQ(logged, job.size());
    EXPECT_LE(log.count(QStringLiteral("服务接收数据: ")), blocks.size());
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
    service->setCanAcceptSocket(true); // listening: the port is taken
    DriverSocketService second(service->boundPort(), nullptr, nullptr);
    std::optional<QString> error = second.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
}

// The port listens only while a client may be adopted: refused (not accepted and
// dropped) without a printer and while a job is served, on the same port afterwards.
TEST_F(PrintPort, ClosedWhileNoClientMayBeAdoptedAndReopenedOnTheSamePort)
{
    const quint16 port = service->boundPort();
    EXPECT_FALSE(service->isListening());
    EXPECT_EQ(RawClient(port).connectError(), ECONNREFUSED);

    service->setCanAcceptSocket(true);
    EXPECT_TRUE(service->isListening());
    RawClient first(port);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
    EXPECT_FALSE(service->isListening());
    EXPECT_EQ(RawClient(port).connectError(), ECONNREFUSED);

    first.endInput();
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 0; }));
    EXPECT_EQ(service->boundPort(), port);
    RawClient second(port);
    EXPECT_TRUE(second.connected());
    EXPECT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
}

// Held by its owner, a client that has sent everything stays open; it ends cleanly only
// when the owner finishes it, and with a reset otherwise.
TEST_F(PrintPort, AHeldClientEndsCleanOnlyWhenFinished)
{
    service->setHoldUntilFinished(true);
    service->setCanAcceptSocket(true);
    struct Case {
        const char *what;
        std::function<void(ClientSocket &)> end;
        RawClient::End seen;
    };
    const Case cases[] = {
        {"finished", [](ClientSocket &c) { c.finish(); }, RawClient::End::closed},
        {"reset", [](ClientSocket &c) { c.reset(QStringLiteral("link lost")); }, RawClient::End::reset},
        {"dropped", [this](ClientSocket &) { service->clearClients(); }, RawClient::End::reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        blocks.clear();
        bool inputEnded = false;
        auto connection = QObject::connect(service.get(), &DriverSocketService::clientInputEnded, [&] { inputEnded = true; });
        RawClient client(service->boundPort());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.sendAll("job bytes"));
        client.endInput();
        ASSERT_TRUE(fake::runUntil([&] { return inputEnded; }));
        EXPECT_EQ(received(), "job bytes");
        // Nothing closes it on its own while the owner waits for the printer.
        EXPECT_EQ(client.end(), RawClient::End::open);
        ASSERT_NE(service->currentClient(), nullptr);
        c.end(*service->currentClient());
        EXPECT_EQ(client.waitForEnd(), c.seen);
        EXPECT_TRUE(fake::runUntil([&] { return service->clientCount() == 0 && service->isListening(); }));
        QObject::disconnect(connection);
    }
}

// Back-pressure: while not reading, the sender is stopped by TCP after a bounded amount
// (the kernel's buffers), and everything arrives in order once reading resumes.
TEST_F(PrintPort, NotReadingStopsTheSenderAndResumingDeliversEverything)
{
    service->setCanAcceptSocket(true);
    RawClient client(service->boundPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(fake::runUntil([&] { return service->clientCount() == 1; }));
    service->currentClient()->setReading(false);

    QByteArray job(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < job.size(); ++i)
        job[i] = char(i * 131 >> 3);
    qsizetype sent = 0;
    // The sender blocks (nothing more is taken for a while) long before the job is sent.
    int stuck = 0;
    fake::runUntil([&] {
        const qsizetype n = client.sendSome(job, sent);
        sent += n;
        stuck = n == 0 ? stuck + 1 : 0;
        return stuck >= 20 || sent == job.size();
    }, 20000);
    EXPECT_LT(sent, 8 * 1024 * 1024);
    EXPECT_TRUE(blocks.isEmpty());

    service->currentClient()->setReading(true);
    ASSERT_TRUE(client.sendAll(job.mid(sent), 60000));
    ASSERT_TRUE(fake::runUntil([&] { return receivedBytes == job.size(); }, 60000));
    EXPECT_TRUE(received() == job);
}

// A client that sends nothing for the idle time is reset and logged; the port opens again.
TEST_F(PrintPort, AnIdleClientIsReset)
{
    service->setIdleTimeout(100);
    service->setCanAcceptSocket(true);
    RawClient client(service->boundPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendAll("first part of a frame"));
    EXPECT_EQ(client.waitForEnd(), RawClient::End::reset);
    EXPECT_TRUE(fake::runUntil([&] { return service->clientCount() == 0 && service->isListening(); }));
    EXPECT_TRUE(logHome().logText().contains(" -> idle for 0.1 s: connection reset\n"));
}
