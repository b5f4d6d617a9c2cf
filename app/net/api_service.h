#pragma once

#include "common/errors.h"
#include "net/base_url.h"
#include "net/cookie_jar.h"
#include "net/json_fields.h"
#include "net/models.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One service reply, read whole: status, headers under lower-case names, body bytes.
// Repeated header lines arrive joined: Set-Cookie lines by "\n", others by ", ".
struct HttpReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView lowerName) const;
};

// The Chinese text of a reply that failed before or while its answer arrived (no
// connection, timeout, TLS failure, ...), as every screen shows it.
QString transportText(const QNetworkReply &reply);

class ApiService : public QObject {
    Q_OBJECT

public:
    // No data for this long fails a request.
    static constexpr int TransferTimeoutMs = 30'000;
    // No request takes longer than this in all, however slowly its reply trickles in.
    static constexpr int RequestDeadlineMs = 60'000;
    // A larger reply is refused: 32 MiB holds a list of 100,000 tasks.
    static constexpr qint64 MaxReplyBytes = 32LL * 1024 * 1024;
    // 307/308 answers to a request that changes state, followed by send() itself.
    static constexpr int MaxRedirects = 5;

    static ApiService &shared();

    // An instance of its own for tests; the app only ever uses shared().
    static std::unique_ptr<ApiService> createForTesting(const QString &baseUrl);

    ~ApiService() override;

    // Tests shorten the 30 s without data after which a request fails, the overall deadline
    // and the reply size limit.
    void setTransferTimeoutForTesting(int ms) { m_transferTimeoutMs = ms; }
    void setRequestDeadlineForTesting(int ms) { m_requestDeadlineMs = ms; }
    void setMaxReplyBytesForTesting(qint64 bytes) { m_maxReplyBytes = bytes; }
    // A task-list reply larger than this is decoded on a worker thread.
    void setWorkerDecodeThresholdForTesting(qint64 bytes) { m_workerDecodeThreshold = bytes; }

    QUrl baseUrl() const { return m_baseUrl; }
    QString baseUrlError() const { return m_baseUrlError; }
    // Empty for the built-in address; the service's origin when the address was set at run time.
    QString profileName() const { return m_profileName; }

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

    // The cookie jar (its rules live in CookieJar).
    void setCookiesFromResponse(const HttpReply &reply)
    {
        m_cookies.storeFromSetCookie(reply.header("set-cookie"));
    }
    CookieList allCookies() const { return m_cookies.cookies(); }
    void restoreCookies(const CookieList &cookies) { m_cookies.restore(cookies); }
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

signals:
    // The service answered a request with a 2xx status (after its cookies were stored).
    void requestSucceeded();

private:
    explicit ApiService(const BaseUrlChoice &base, QObject *parent = nullptr);
    QCoro::Task<> command(QString path, QByteArray body);
    // One request and its reply, watched by the guards of send(); redirects of a request that
    // changes state come back as they are.
    QCoro::Task<HttpReply> sendOnce(QByteArray method, QUrl url, std::optional<QByteArray> jsonBody);

    QNetworkAccessManager *m_client;
    QUrl m_baseUrl;
    QString m_baseUrlError;
    QString m_profileName;
    CookieJar m_cookies;
    int m_transferTimeoutMs = TransferTimeoutMs;
    int m_requestDeadlineMs = RequestDeadlineMs;
    qint64 m_maxReplyBytes = MaxReplyBytes;
    qint64 m_workerDecodeThreshold = 32 * 1024; // about 150 tasks
};

template<typename T>
T ApiService::decode(const HttpReply &reply, T (*factory)(const QJsonObject &))
{
    return factory(decodeObject(reply));
}
