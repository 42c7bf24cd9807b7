#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: real sockets, one request per
// connection, every request recorded as it arrived. The handler decides the answer,
// including answers that never come and bodies cut short.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

namespace fake {

struct HttpRecord {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    // Position of the first header of that name; -1 when absent.
    qsizetype headerIndex(const QByteArray &name) const
    {
        for (qsizetype i = 0; i < headers.size(); ++i)
            if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
};

struct HttpAnswer {
    enum Mode { complete, never, truncated };
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // truncated: the connection closes after the body, short of the announced length.
    Mode mode = complete;
    qint64 announcedLength = -1; // truncated: -1 announces 100 bytes more than the body
};

class HttpTestServer {
public:
    std::function<HttpAnswer(const HttpRecord &)> handler = [](const HttpRecord &) { return HttpAnswer{}; };
    QList<HttpRecord> requests;

    HttpTestServer() { server_.listen(QHostAddress::LocalHost, 0); QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); }); }

    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(&server_);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                HttpRecord record;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
                record.method = requestLine.value(0);
                record.target = requestLine.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        record.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                }
                const qsizetype length = record.header("Content-Length").toLongLong();
                if (buffer->size() - end - 4 < length)
                    return;
                record.body = buffer->mid(end + 4, length);
                buffer->clear();
                requests.append(record);
                answer(socket, handler(record));
            });
        }
    }

    static void answer(QTcpSocket *socket, const HttpAnswer &answer)
    {
        if (answer.mode == HttpAnswer::never)
            return;
        qint64 announced = answer.body.size();
        if (answer.mode == HttpAnswer::truncated)
            announced = answer.announcedLength >= 0 ? answer.announcedLength : announced + 100;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Whatever\r\n";
        head += "Content-Type: " + answer.contentType + "\r\nConnection: close\r\n";
        if (answer.status != 204)
            head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        socket->write(head + "\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
inline quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace fake
