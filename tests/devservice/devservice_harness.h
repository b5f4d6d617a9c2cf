#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tarvotest {

// One running tarvo-devservice process on a free loopback port.
class DevService {
public:
    DevService() = default;
    ~DevService();

    // Starts the service with --port 0 and the given arguments and waits for its address line.
    // env entries are added to the test's own environment.
    bool start(const QStringList &arguments = {}, const QList<QPair<QString, QString>> &env = {});
    void stop(); // asks the process to end, waits, kills it if it does not
    void crash(); // kill -9: no chance to write anything more
    QUrl baseUrl() const { return m_baseUrl; }
    QString output(); // everything printed so far

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
    QByteArray m_output;
};

struct HttpReply {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const; // case-insensitive, repeated lines joined by "\n"
    QJsonObject object() const;
    QJsonArray array() const;
    QString error() const { return object().value(QStringLiteral("error")).toString(); }
};

// An HTTP client with its own cookie jar: one client is one signed-in user.
class Client {
public:
    explicit Client(const QUrl &baseUrl);

    HttpReply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const QList<QPair<QByteArray, QByteArray>> &headers = {});
    HttpReply get(const QString &path) { return send("GET", path); }
    HttpReply post(const QString &path, const QJsonObject &body);
    HttpReply del(const QString &path) { return send("DELETE", path); }

    // Register or log in; QFAIL-free helpers that return the reply for the caller to check.
    HttpReply registerUser(const QString &name, const QString &password);
    HttpReply login(const QString &name, const QString &password);

    // Submits a task and returns its id, or -1 when refused.
    qint64 submit(const QString &bookId, const QString &format);
    // Polls the task list until the task's state is one of `states`; returns the task or {}.
    QJsonObject waitForState(qint64 id, const QStringList &states, int timeoutMs = 20000);
    QJsonObject findTask(qint64 id);

    QUrl url(const QString &path) const;

private:
    QUrl m_baseUrl;
    QNetworkAccessManager m_nam;
};

// Raw HTTP/1.1 on loopback sockets, for what QNetworkAccessManager does not do: many requests at
// the same moment, and requests pipelined on one connection.
QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {});
// Each request on a connection of its own, all written before any answer is read; the answers
// in the order of the requests (status 0 when none came within the timeout).
QList<HttpReply> sendAtOnce(const QUrl &baseUrl, const QList<QByteArray> &requests, int timeoutMs = 30000);
// All requests written at once on one connection; the answers in the order they arrived.
QList<HttpReply> sendPipelined(const QUrl &baseUrl, const QList<QByteArray> &requests, int timeoutMs = 30000);

// Known sample books.
inline const QString kBookShanhai = QStringLiteral("7351204400100001"); // 山海笔记, 24 chapters
inline const QString kBookSnow = QStringLiteral("7351204400100032"); // 书店打烊以后, 10 chapters, no cover
inline const QString kBookFailing = QStringLiteral("7351204400100033"); // fails at chapter 7
inline const QString kBookDelisted = QStringLiteral("7351204400100034"); // fails at the table of contents
inline const QString kAdminPassword = QStringLiteral("admin-secret-1");

// A service with administrator "admin" (password kAdminPassword).
bool startWithAdmin(DevService &service, const QStringList &extraArguments = {},
                    const QList<QPair<QString, QString>> &env = {});

// Environment for a service whose writes under pathPrefix run out of space after `bytes` bytes;
// empty where the fault library is not built (then the caller skips).
QList<QPair<QString, QString>> diskFullAfter(const QString &pathPrefix, qint64 bytes);

} // namespace tarvotest
