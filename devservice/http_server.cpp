#include "http_server.h"

#include "log.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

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

} // namespace

HttpServer::HttpServer(Handler handler, qsizetype maxBodyBytes, bool verbose, QObject *parent)
    : QAbstractHttpServer(parent),
      m_handler(std::move(handler)),
      m_maxBodyBytes(maxBodyBytes),
      m_verbose(verbose)
{
}

Request HttpServer::toRequest(const QHttpServerRequest &request) const
{
    Request out;
    out.method = methodName(request.method());
    const QUrl url = request.url();
    out.path = url.path(QUrl::FullyDecoded);
    out.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    for (const auto &[name, value] : request.headers())
        out.headers.append({name.toLower(), value});
    out.body = request.body();
    out.peer = request.remoteAddress();
    return out;
}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    const Request req = toRequest(request);
    Reply reply;
    if (req.body.size() > m_maxBodyBytes)
        reply = Reply::error(413, u"请求体过大（上限 %1 KB）"_s.arg(m_maxBodyBytes / 1024));
    else
        reply = m_handler(req);
    write(request, socket, reply);
    // Paths and statuses only: query strings, headers and bodies may hold personal data.
    if (m_verbose)
        logLine(u"%1 %2 -> %3 (%4 ms)"_s.arg(req.method, req.path).arg(reply.status).arg(timer.elapsed()));
    return true;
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
