#include "test_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QTcpSocket>

QByteArray TestServer::Request::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

int TestServer::Request::headerCount(QByteArrayView name) const
{
    int count = 0;
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

TestServer::Response TestServer::Response::json(int status, QByteArray body, QList<QByteArray> headerLines)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headerLines = std::move(headerLines);
    r.headerLines.prepend(QByteArrayLiteral("Content-Type: application/json"));
    return r;
}

TestServer::Response TestServer::Response::dropped()
{
    Response r;
    r.dropConnection = true;
    return r;
}

TestServer::Response TestServer::Response::closed()
{
    Response r;
    r.closeConnection = true;
    return r;
}

TestServer::Response TestServer::Response::hung()
{
    Response r;
    r.hang = true;
    return r;
}

TestServer::TestServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

TestServer::~TestServer()
{
    // The sockets are children of m_server, which outlives m_buffers: detach them first.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    m_server.close();
}

bool TestServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool TestServer::listenOn(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void TestServer::enqueue(Response response)
{
    m_queue.append(std::move(response));
}

void TestServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, total);
        m_requests.append(request);
        answer(socket, request);
        emit requestReceived();
    }
}

void TestServer::answer(QTcpSocket *socket, const Request &request)
{
    Response response;
    if (!m_queue.isEmpty())
        response = m_queue.takeFirst();
    else if (m_handler)
        response = m_handler(request);
    else
        response = Response::json(404, R"({"error":"not scripted"})");

    if (response.hang)
        return;
    if (response.dropConnection) {
        socket->abort();
        return;
    }
    if (response.closeConnection) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    bool hasLength = false;
    for (const QByteArray &line : response.headerLines) {
        out += line + "\r\n";
        if (line.toLower().startsWith("content-length:"))
            hasLength = true;
    }
    if (!hasLength && !response.noLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    if (response.dripIntervalMs > 0) {
        drip(socket, out, response.dripIntervalMs);
        return;
    }
    socket->write(out);
    socket->disconnectFromHost();
}

void TestServer::drip(QTcpSocket *socket, QByteArray rest, int intervalMs)
{
    QPointer<QTcpSocket> guard(socket);
    if (!guard || guard->state() != QAbstractSocket::ConnectedState)
        return;
    if (rest.isEmpty()) {
        guard->disconnectFromHost();
        return;
    }
    guard->write(rest.left(1));
    QTimer::singleShot(intervalMs, this, [this, guard, rest, intervalMs] {
        if (guard)
            drip(guard, rest.mid(1), intervalMs);
    });
}
