/*
 * A scripted HTTP/1.1 server on localhost for tests. It buffers each socket's bytes and parses
 * every complete request (a header block plus a Content-Length body). Each request is recorded in
 * m_requests with a matching slot in m_deferred. The answer comes from the queued responses first,
 * then the handler, and otherwise is a 404 JSON body. Response factories set flags for special
 * behaviour: drop, close, hang, defer until answer(index), generate or endlessly stream a body,
 * drip it byte by byte, or cut it after a byte budget. A written response always carries
 * Connection: close.
 */
#include "test_server.h"

#include <QHostAddress>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// This is the size of each generated write. The pump keeps at most four chunks (256 KiB) waiting
// in the socket.
constexpr qint64 StreamChunk = 64 * 1024;
// Serves as "no limit", both for an endless body and for a response whose cutAfter is unset.
constexpr qint64 Unlimited = std::numeric_limits<qint64>::max();

} // namespace

// Matches names case-insensitively and returns the first match's value, or an empty array when the
// header is absent.
QByteArray TestServer::Request::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Counts repeated headers so a test can check that a header was sent exactly once.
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
    // Prepending puts Content-Type ahead of the caller's own header lines.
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

TestServer::Response TestServer::Response::deferred()
{
    Response r;
    r.defer = true;
    return r;
}

// With declareLength false the response has no Content-Length, so the client can only find the end
// when the connection closes.
TestServer::Response TestServer::Response::generated(qint64 bytes, bool declareLength)
{
    Response r;
    r.generatedBytes = bytes;
    r.noLength = !declareLength;
    return r;
}

TestServer::Response TestServer::Response::endlessBody()
{
    Response r;
    r.endless = true;
    // An endless body can have no length, so noLength is forced.
    r.noLength = true;
    return r;
}

TestServer::TestServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Accepts every pending connection for one signal. A socket's buffer is dropped and the
        // socket deleted once it disconnects.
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
        // Aborting discards any unsent data instead of closing gracefully.
        socket->abort();
    }
    m_server.close();
}

// Port 0 lets the OS pick a free port; baseUrl reads it back through port().
bool TestServer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

bool TestServer::listenOn(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }

QString TestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:") + QString::number(port()); }

// Queued responses are used in arrival order and take precedence over the handler.
void TestServer::enqueue(Response response) { m_queue.append(std::move(response)); }

void TestServer::clearRequests()
{
    m_requests.clear();
    // Clearing m_deferred along with m_requests keeps request indices and deferred slots aligned
    // from zero.
    m_deferred.clear();
}

QList<QByteArray> TestServer::targets() const
{
    QList<QByteArray> out;
    for (const Request &r : m_requests)
        out << r.method + ' ' + r.target;
    return out;
}

bool TestServer::waitFor(qsizetype count, int ms)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, ms);
}

void TestServer::answer(qsizetype index, Response response)
{
    Q_ASSERT(index >= 0 && index < m_requests.size());
    // Does nothing for a request that was not deferred or was already answered. Nulling the slot
    // makes a second answer(index) a no-op.
    if (index >= m_deferred.size() || !m_deferred[index])
        return;
    QTcpSocket *socket = m_deferred[index];
    m_deferred[index] = nullptr;
    send(socket, response);
}

void TestServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Loops so that several requests arriving in one read are each handled. An incomplete header
    // block or body returns early and stays buffered until the next readyRead.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splits on '\n' and trims each line, which also strips the trailing '\r'.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon or an empty name.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // For example, if the headers end at offset 100 and Content-Length is 5, the request needs
        // 100 + 4 (blank line) + 5 = 109 buffered bytes.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, total);
        m_requests.append(request);
        // Appending a null slot for each request keeps the indices of m_deferred equal to those of
        // m_requests. A deferred answer then fills this last slot.
        m_deferred.append(nullptr);
        answer(socket, request);
        // Emitted only after the request has been answered or deferred.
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

    if (response.defer) {
        // Deferral leaves the socket open and silent until answer(index) is called for this
        // request.
        m_deferred.last() = socket;
        return;
    }
    send(socket, response);
}

void TestServer::send(QTcpSocket *socket, const Response &response)
{
    // A hung response never writes and never closes.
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
    // The reason phrase is always "Status"; only the code varies.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    bool hasLength = false;
    for (const QByteArray &line : response.headerLines) {
        out += line + "\r\n";
        if (line.toLower().startsWith("content-length:"))
            hasLength = true;
    }
    const qint64 generated = response.endless ? Unlimited : response.generatedBytes;
    // An explicit declaredLength wins even when it disagrees with the bytes sent. Otherwise the
    // length is body plus generated bytes, unless a header line already set it or the response is
    // noLength or endless.
    if (response.declaredLength >= 0)
        out += "Content-Length: " + QByteArray::number(response.declaredLength) + "\r\n";
    else if (!hasLength && !response.noLength && !response.endless)
        out += "Content-Length: " + QByteArray::number(response.body.size() + generated) + "\r\n";
    out += "Connection: close\r\n\r\n";

    // The budget covers the literal body first, then generated bytes. For example, a 10-byte body
    // with 100 generated bytes and cutAfter 30 sends 10 body bytes and 20 generated bytes, while
    // Content-Length still says 110.
    qint64 budget = response.cutAfter >= 0 ? response.cutAfter : Unlimited;
    const QByteArray body = response.body.left(qMin<qint64>(budget, response.body.size()));
    budget -= body.size();
    const qint64 rest = qMin(budget, generated);

    // Dripping sends only the literal body, without generated bytes. The header is either written
    // at once (dripBodyOnly) or dripped along with the body.
    if (response.dripIntervalMs > 0) {
        if (response.dripBodyOnly) {
            socket->write(out);
            drip(socket, body, response.dripIntervalMs);
        } else {
            drip(socket, out + body, response.dripIntervalMs);
        }
        return;
    }
    socket->write(QByteArray(out + body));
    m_bodyBytesSent += body.size();
    if (rest > 0) {
        stream(socket, rest);
        return;
    }
    socket->disconnectFromHost();
}

// Writes `bytes` generated bytes, a chunk whenever the socket's buffer runs low, then closes.
void TestServer::stream(QTcpSocket *socket, qint64 bytes)
{
    auto left = std::make_shared<qint64>(bytes);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto pump = [this, socket, left, connection] {
        // Refills only while fewer than four chunks are waiting, and bytesWritten re-runs the pump
        // as they drain. This bounds memory even for an Unlimited body.
        while (*left > 0 && socket->bytesToWrite() < 4 * StreamChunk) {
            const qint64 n = qMin(*left, StreamChunk);
            // A single static chunk of 'x' serves every write; the last write takes only its first
            // n bytes.
            static const QByteArray chunk(StreamChunk, 'x');
            socket->write(chunk.constData(), n);
            *left -= n;
            m_bodyBytesSent += n;
        }
        if (*left == 0) {
            // The connection is held in a shared_ptr captured by the pump itself, so the pump can
            // disconnect itself once the count reaches zero.
            QObject::disconnect(*connection);
            socket->disconnectFromHost();
        }
    };
    *connection = connect(socket, &QTcpSocket::bytesWritten, this, pump);
    pump();
}

void TestServer::drip(QTcpSocket *socket, QByteArray rest, int intervalMs)
{
    // The QPointer turns null once the socket is deleted after disconnecting, so a pending timer
    // step stops quietly.
    QPointer<QTcpSocket> guard(socket);
    if (!guard || guard->state() != QAbstractSocket::ConnectedState)
        return;
    if (rest.isEmpty()) {
        guard->disconnectFromHost();
        return;
    }
    // Writes one byte per interval. The lambda captures the remaining bytes by value, each step
    // one shorter, and the socket closes when they run out.
    guard->write(rest.left(1));
    QTimer::singleShot(intervalMs, this, [this, guard, rest, intervalMs] {
        if (guard)
            drip(guard, rest.mid(1), intervalMs);
    });
}
