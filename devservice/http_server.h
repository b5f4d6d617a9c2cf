#pragma once

#include "http_types.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>

#include <functional>

class QTcpServer;

namespace devservice {

class ConnectionGuard;

// Turns every parsed HTTP request into a Request, passes it to one handler and writes its
// Reply with exactly the headers the Reply names (status line, Content-Type, Content-Length,
// then the Reply's own headers). A handler may answer later (a future); the connection then
// waits for it while every other connection is served, and requests it sends meanwhile are
// handled and answered after it, in order.
//
// Qt HTTP Server 6.4 reads a whole request into memory before it hands it over and never
// closes a connection by itself, so every connection also gets a ConnectionGuard: it refuses a
// request whose declared Content-Length, or whose bytes so far, exceed the limit as soon as the
// headers are in (before the body is read), and closes a connection that has not completed a
// request within the idle timeout.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<Answer(const Request &)>;

    HttpServer(Handler handler, qsizetype maxBodyBytes, bool verbose, QObject *parent = nullptr);

    // Listens on address:port (0: any free port); returns the port, or 0 on failure.
    quint16 listenGuarded(const QHostAddress &address, quint16 port);
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Request toRequest(const QHttpServerRequest &request) const;
    // Answers req, then every request of the connection that waited for it.
    void serve(const QHttpServerRequest &request, QTcpSocket *socket, Request req, QElapsedTimer timer);
    void finish(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply, const Request &req,
                qint64 elapsedMs);
    static void write(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply);

    Handler m_handler;
    qsizetype m_maxBodyBytes;
    bool m_verbose;
    int m_idleTimeoutMs = 30000;
};

} // namespace devservice
