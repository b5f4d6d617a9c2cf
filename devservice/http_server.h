#pragma once

#include "http_types.h"

#include <QAbstractHttpServer>

#include <functional>

namespace devservice {

// Turns every parsed HTTP request into a Request, passes it to one handler and writes its
// Reply with exactly the headers the Reply names (status line, Content-Type, Content-Length,
// then the Reply's own headers).
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<Reply(const Request &)>;

    HttpServer(Handler handler, qsizetype maxBodyBytes, bool verbose, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Request toRequest(const QHttpServerRequest &request) const;
    static void write(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply);

    Handler m_handler;
    qsizetype m_maxBodyBytes;
    bool m_verbose;
};

} // namespace devservice
