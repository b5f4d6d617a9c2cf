#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests. It records every request exactly as
// it arrived (method, target with query, header lines in order, body bytes) and answers
// with exactly the status, header lines and body bytes it is given. Built on a raw
// QTcpServer so that repeated headers keep their order and nothing is added but
// Content-Length and Connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

class TestServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of the first header of that name (case-insensitive), or a null array.
        QByteArray header(QByteArrayView name) const;
        int headerCount(QByteArrayView name) const;
    };

    struct Response {
        int status = 200;
        QList<QByteArray> headerLines; // e.g. "Set-Cookie: sid=abc; Path=/"
        QByteArray body;
        bool hang = false;      // never answer
        bool dropConnection = false; // reset the connection without any answer
        bool closeConnection = false; // read the request, then close (FIN) without answering
        bool noLength = false; // no Content-Length: the body ends when the connection closes
        int dripIntervalMs = 0; // > 0: send the answer one byte at a time, this far apart

        static Response json(int status, QByteArray body, QList<QByteArray> headerLines = {});
        static Response dropped();
        static Response closed();
        static Response hung();
    };

    using Handler = std::function<Response(const Request &)>;

    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    bool listen();
    bool listenOn(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    // Scripted answers are used first, in order; then the handler; otherwise 404.
    void enqueue(Response response);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void drip(QTcpSocket *socket, QByteArray rest, int intervalMs);

    QTcpServer m_server;
    QList<Response> m_queue;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
