#pragma once

#include "errors.h"
#include "models.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QQmlEngine;
class QJSEngine;

// One service reply, read whole: status, headers under lower-case names, body bytes.
// Repeated header lines arrive joined: Set-Cookie lines by "\n", others by ", ".
struct HttpReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView lowerName) const;
};

using CookieList = QList<QPair<QString, QString>>;   // the jar, in insertion order
using JsonMembers = QList<QPair<QString, QJsonValue>>; // an object whose key order matters

// The bytes of a JSON object with its members in the given order (QJsonObject sorts keys).
QByteArray encodeJsonObject(const JsonMembers &members);

// Form-urlencoded query component: A-Z a-z 0-9 - . _ ~ kept, space as "+", the rest %XX.
QByteArray formEncode(const QString &text);

// The service base URL: the built-in value unless TARVO_BASE_URL is set. "https" always,
// plain "http" only for loopback hosts. On refusal `url` is empty and `error` says why.
struct BaseUrlChoice {
    QUrl url;
    QString error;
};
BaseUrlChoice resolveBaseUrl(const QString &builtIn, const QString &fromEnvironment);

// The Chinese text of a reply that failed before or while its answer arrived (no
// connection, timeout, TLS failure, ...), as every screen shows it.
QString transportText(const QNetworkReply &reply);

class ApiService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int TransferTimeoutMs = 30'000;

    static ApiService &shared();
    static ApiService *create(QQmlEngine *, QJSEngine *);

    // An instance of its own for tests; the app only ever uses shared().
    static std::unique_ptr<ApiService> createForTesting(const QString &baseUrl);

    ~ApiService() override;

    // Tests shorten the 30 s without data after which a request fails.
    void setTransferTimeoutForTesting(int ms) { m_transferTimeoutMs = ms; }

    QUrl baseUrl() const { return m_baseUrl; }
    QString baseUrlError() const { return m_baseUrlError; }
    // The full address of a path on the service, or an absolute URL unchanged.
    Q_INVOKABLE QUrl resolve(const QString &pathOrUrl) const;

    // Transport
    QCoro::Task<HttpReply> send(QByteArray method, QString path,
                                std::optional<QByteArray> jsonBody = std::nullopt);

    template<typename T>
    static T decode(const HttpReply &reply, T (*factory)(const QJsonObject &));
    // The reply's JSON object, or ApiException as the common decoding demands.
    static QJsonObject decodeObject(const HttpReply &reply);
    // The body as strict UTF-8 JSON; ApiException "响应解析失败 (status)" when it is not,
    // "响应格式错误" when it is a bare scalar.
    static QJsonDocument parseBody(const HttpReply &reply);

    // Cookie jar
    void setCookiesFromResponse(const HttpReply &reply);
    QList<QPair<QByteArray, QByteArray>> cookieHeader() const;
    CookieList allCookies() const { return m_cookies; }
    void restoreCookies(const CookieList &cookies);
    void clearCookies() { m_cookies.clear(); }

    // Start-up
    QCoro::Task<SiteConfig> fetchSiteConfig();
    QCoro::Task<std::optional<User>> fetchMe();

    // Account
    QCoro::Task<LoginResponse> login(QString username, QString password);
    QCoro::Task<LoginResponse> registerUser(QString username, QString password);
    QCoro::Task<> logout();

    // Search and submission
    QCoro::Task<QList<SearchResult>> searchBooks(QString query);
    QCoro::Task<SubmitResponse> submitTask(QString bookId, QString format);

    // Reading
    QCoro::Task<BookMeta> fetchBookMeta(qint64 taskId);
    QCoro::Task<QList<Chapter>> fetchChapters(qint64 taskId);
    QCoro::Task<QString> fetchChapterContent(qint64 taskId, qint64 index);

    // Tasks
    QCoro::Task<TaskListResponse> fetchTasks(QString bookId = {});
    QCoro::Task<> cancelTask(qint64 id);

    // Administration
    QCoro::Task<QList<User>> fetchUsers();
    QCoro::Task<AdminInfo> fetchAdminInfo();
    QCoro::Task<AdminSettings> fetchAdminSettings();
    QCoro::Task<> saveAdminSettings(JsonMembers settings);
    QCoro::Task<> createUser(QString username, QString password);
    QCoro::Task<> deleteUser(QString username);
    QCoro::Task<> setUserPassword(QString username, QString password);
    QCoro::Task<> setUserTitle(QString username, QString title);
    QCoro::Task<> clearRecords();

private:
    explicit ApiService(const BaseUrlChoice &base, QObject *parent = nullptr);
    QCoro::Task<> command(QString path, QByteArray body);

    QNetworkAccessManager *m_client;
    QUrl m_baseUrl;
    QString m_baseUrlError;
    CookieList m_cookies;
    int m_transferTimeoutMs = TransferTimeoutMs;
};

template<typename T>
T ApiService::decode(const HttpReply &reply, T (*factory)(const QJsonObject &))
{
    return factory(decodeObject(reply));
}
