#include "http_server.h"

#include "log.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
// What a refused upload may still send (and is discarded) before the connection is cut.
constexpr qint64 kMaxDrainBytes = 8 * 1024 * 1024;
const QString kGuardName = u"tarvo-connection-guard"_s;
// Requests a connection may send ahead while an earlier one is still being answered.
constexpr qsizetype kMaxWaitingRequests = 32;

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return u"GET"_s;
    case QHttpServerRequest::Method::Put: return u"PUT"_s;
    case QHttpServerRequest::Method::Delete: return u"DELETE"_s;
    case QHttpServerRequest::Method::Post: return u"POST"_s;
    case QHttpServerRequest::Method::Head: return u"HEAD"_s;
    case QHttpServerRequest::Method::Options: return u"OPTIONS"_s;
    case QHttpServerRequest::Method::Patch: return u"PATCH"_s;
    case QHttpServerRequest::Method::Connect: return u"CONNECT"_s;
    case QHttpServerRequest::Method::Trace: return u"TRACE"_s;
    default: return u"UNKNOWN"_s;
    }
}

// The declared Content-Length of a header block, or -1 when it has none (or an unreadable one,
// which the HTTP parser refuses by itself).
qint64 declaredLength(QByteArrayView head)
{
    static constexpr QByteArrayView name = "content-length";
    while (!head.isEmpty()) {
        qsizetype end = head.indexOf('\n');
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.first(end).trimmed();
        if (line.size() > name.size() && line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            const QByteArrayView rest = line.sliced(name.size()).trimmed();
            if (rest.startsWith(':')) {
                bool ok = false;
                const qint64 length = rest.sliced(1).trimmed().toLongLong(&ok);
                return ok ? length : -1;
            }
        }
        head = head.sliced(qMin(end + 1, head.size()));
    }
    return -1;
}

// Accepts connections as QTcpServer does and lets the HTTP server watch each new socket before
// the HTTP layer connects to it, so the watcher's slots run first.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(std::function<void(QTcpSocket *)> watch, QObject *parent)
        : QTcpServer(parent),
          m_watch(std::move(watch))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_watch(socket);
        addPendingConnection(socket);
    }

private:
    std::function<void(QTcpSocket *)> m_watch;
};

} // namespace

// Watches one connection: the size of the request being received and the time it has been
// waiting for a complete request.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket *socket, qsizetype maxBodyBytes, int idleTimeoutMs)
        : QObject(socket),
          m_socket(socket),
          m_maxBodyBytes(maxBodyBytes)
    {
        setObjectName(kGuardName);
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        // Idle between requests, or trickling a request in: either way the connection goes.
        connect(&m_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
        m_idle.start();
    }

    static ConnectionGuard *of(QTcpSocket *socket)
    {
        // By name: the class has no meta-object of its own to be found by type.
        return static_cast<ConnectionGuard *>(
            socket->findChild<QObject *>(kGuardName, Qt::FindDirectChildrenOnly));
    }

    // The HTTP layer has a whole request: the next one starts from scratch.
    void requestComplete()
    {
        m_idle.stop();
        m_received = 0;
        m_head.clear();
        m_headDone = false;
    }

    void replySent()
    {
        if (!m_refusing && m_waiting.isEmpty() && !m_busy)
            m_idle.start();
    }

    // Requests of this connection are answered in the order they came, one after the other:
    // while an answer is being worked out off the event-loop thread, later requests wait here.
    // A pipelining client would otherwise get a quick answer in place of a slow one (and one
    // login's session cookie in the answer to another).
    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    bool hasWaiting() const { return !m_waiting.isEmpty(); }
    qsizetype waitingCount() const { return m_waiting.size(); }
    void wait(Request request, QElapsedTimer timer) { m_waiting.enqueue({std::move(request), timer}); }
    std::pair<Request, QElapsedTimer> next() { return m_waiting.dequeue(); }

private:
    void onReadyRead()
    {
        if (m_refusing) {
            drain();
            return;
        }
        // The HTTP layer reads everything on each readyRead, so what is available is new.
        const qint64 fresh = m_socket->bytesAvailable();
        m_received += fresh;
        if (!m_headDone) {
            m_head += m_socket->peek(qMin(fresh, qint64(kMaxHeaderBytes + 4 - m_head.size())));
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_headDone = true;
                const qint64 declared = declaredLength(m_head.left(end));
                m_head.clear();
                if (declared > m_maxBodyBytes)
                    return refuse(413, tooLarge());
            } else if (m_head.size() > kMaxHeaderBytes) {
                return refuse(431, u"请求头过大"_s);
            }
        }
        // Also covers bodies without a declared length (chunked) and lengths that lie.
        if (m_received > m_maxBodyBytes + kMaxHeaderBytes)
            refuse(413, tooLarge());
    }

    QString tooLarge() const { return u"请求体过大（上限 %1 KB）"_s.arg(m_maxBodyBytes / 1024); }

    // Answers at once ("Connection: close") and then discards what the client still sends, up to
    // a bound, until it closes the connection or the idle timeout does: closing at once, with
    // the upload still arriving, would reset the connection before the client read the answer.
    void refuse(int status, const QString &message)
    {
        m_refusing = true;
        const QByteArray body = QJsonDocument(QJsonObject{{u"ok"_s, false}, {u"error"_s, message}})
                                    .toJson(QJsonDocument::Compact);
        const QByteArray reason = status == 413 ? "Payload Too Large" : "Request Header Fields Too Large";
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                        + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_idle.start();
        drain();
    }

    void drain()
    {
        // The HTTP layer keeps what it read in a transaction until a request completes; this
        // one never will, so let go of it.
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_drained += m_socket->skip(m_socket->bytesAvailable());
        if (m_drained > kMaxDrainBytes)
            m_socket->abort();
    }

    QTcpSocket *m_socket;
    qsizetype m_maxBodyBytes;
    QTimer m_idle;
    qint64 m_received = 0;
    QByteArray m_head;
    bool m_headDone = false;
    bool m_refusing = false;
    qint64 m_drained = 0;
    bool m_busy = false;
    QQueue<std::pair<Request, QElapsedTimer>> m_waiting;
};

HttpServer::HttpServer(Handler handler, qsizetype maxBodyBytes, bool verbose, QObject *parent)
    : QAbstractHttpServer(parent),
      m_handler(std::move(handler)),
      m_maxBodyBytes(maxBodyBytes),
      m_verbose(verbose)
{
}

quint16 HttpServer::listenGuarded(const QHostAddress &address, quint16 port)
{
    auto *server = new GuardedTcpServer(
        [this](QTcpSocket *socket) { new ConnectionGuard(socket, m_maxBodyBytes, m_idleTimeoutMs); }, this);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

Request HttpServer::toRequest(const QHttpServerRequest &request) const
{
    Request out;
    out.method = methodName(request.method());
    const QUrl url = request.url();
    out.path = url.path(QUrl::FullyDecoded);
    out.rawPath = url.path(QUrl::FullyEncoded).toLatin1();
    out.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    for (const auto &[name, value] : request.headers())
        out.headers.append({name.toLower(), value});
    out.body = request.body();
    out.peer = request.remoteAddress();
    return out;
}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    ConnectionGuard *guard = ConnectionGuard::of(socket);
    if (guard)
        guard->requestComplete();
    QElapsedTimer timer;
    timer.start();
    Request req = toRequest(request);
    if (guard && (guard->busy() || guard->hasWaiting())) {
        if (guard->waitingCount() >= kMaxWaitingRequests) {
            socket->abort();
            return true;
        }
        guard->wait(std::move(req), timer);
        return true;
    }
    serve(request, socket, std::move(req), timer);
    return true;
}

void HttpServer::serve(const QHttpServerRequest &request, QTcpSocket *socket, Request req,
                       QElapsedTimer timer)
{
    for (;;) {
        Answer answer = req.body.size() > m_maxBodyBytes
                            ? Reply::error(413, u"请求体过大（上限 %1 KB）"_s.arg(m_maxBodyBytes / 1024))
                            : m_handler(req);
        ConnectionGuard *guard = ConnectionGuard::of(socket);
        if (const Reply *reply = std::get_if<Reply>(&answer)) {
            finish(request, socket, *reply, req, timer.elapsed());
            if (!guard || !guard->hasWaiting() || socket->state() != QAbstractSocket::ConnectedState)
                return;
            std::tie(req, timer) = guard->next();
            continue;
        }
        // The request object lives as long as its connection; what it describes by then does
        // not matter, the answer is written from `req`.
        if (guard)
            guard->setBusy(true);
        const QPointer<QTcpSocket> alive(socket);
        const QHttpServerRequest *pending = &request;
        req.body.clear();
        std::get<QFuture<Reply>>(answer).then(this, [this, alive, pending, req, timer](const Reply &reply) {
            if (!alive || alive->state() != QAbstractSocket::ConnectedState)
                return; // the client went away while the answer was being worked out
            ConnectionGuard *guard = ConnectionGuard::of(alive);
            if (guard)
                guard->setBusy(false);
            finish(*pending, alive, reply, req, timer.elapsed());
            if (guard && guard->hasWaiting()) {
                auto [next, started] = guard->next();
                serve(*pending, alive, std::move(next), started);
            }
        });
        return;
    }
}

void HttpServer::finish(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply,
                        const Request &req, qint64 elapsedMs)
{
    write(request, socket, reply);
    if (ConnectionGuard *guard = ConnectionGuard::of(socket))
        guard->replySent();
    // Paths and statuses only: query strings, headers and bodies may hold personal data. The
    // path stays percent-encoded: decoded, an encoded line break would start a line of its own.
    if (m_verbose)
        logLine(u"%1 %2 -> %3 (%4 ms)"_s.arg(req.method, QString::fromLatin1(req.rawPath),
                                             QString::number(reply.status), QString::number(elapsedMs)));
}

void HttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    write(request, socket, Reply::error(404, u"接口不存在"_s));
}

void HttpServer::write(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    if (!reply.contentType.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeBody(reply.body);
}

} // namespace devservice
