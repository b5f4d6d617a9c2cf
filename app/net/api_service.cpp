#include "net/api_service.h"
#include "net/base_url.h"
#include "net/service_url.h"

#include "common/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

QByteArray HttpReply::header(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

ApiService::ApiService(const BaseUrlChoice &base, QObject *parent)
    : QObject(parent),
      m_client(new QNetworkAccessManager(this)),
      m_baseUrl(base.url),
      m_baseUrlError(base.error),
      m_profileName(profileOrigin(base))
{
    // Cookies are ours alone: the manager must neither store nor send any (the request
    // attributes below say so too), and TLS errors are never ignored anywhere.
    m_client->setCookieJar(nullptr);
    // Every redirect is looked at before it is followed (see ReplyGuard).
    m_client->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

ApiService::~ApiService() = default;

ApiService &ApiService::shared()
{
    static ApiService *instance = new ApiService(
        resolveBaseUrl(QStringLiteral(TARVO_BUILTIN_BASE_URL), qEnvironmentVariable("TARVO_BASE_URL")));
    return *instance;
}

std::unique_ptr<ApiService> ApiService::createForTesting(const QString &baseUrl)
{
    return std::unique_ptr<ApiService>(new ApiService(resolveBaseUrl(baseUrl, {})));
}

QString transportText(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return u"无法连接服务器（连接被拒绝）"_s;
    case QNetworkReply::RemoteHostClosedError: return u"服务器提前关闭了连接"_s;
    case QNetworkReply::HostNotFoundError: return u"找不到服务器"_s;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return u"请求超时，请检查网络后重试"_s;
    case QNetworkReply::SslHandshakeFailedError: return u"安全连接失败（证书无效或不受信任）"_s;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return u"网络暂时不可用"_s;
    case QNetworkReply::ContentReSendError:
        return u"服务器在回复前断开了连接；为避免重复提交，请求没有自动重发，请稍后查看结果"_s;
    case QNetworkReply::TooManyRedirectsError: return u"服务器重定向次数过多"_s;
    default: break;
    }
    return u"网络错误：%1"_s.arg(reply.errorString());
}

namespace {

// Errors 1..199 are the network and proxy layers: no usable HTTP reply arrived (or it was
// cut off). Higher codes are Qt's names for HTTP error statuses, which are replies.
bool isTransportFailure(const QNetworkReply &reply)
{
    const int code = reply.error();
    if (code >= 1 && code < 200)
        return true;
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// The body of a request that changes state. Qt's HTTP layer sends a request again, rewinding
// its body, when the connection closes before the reply begins; for a POST that would queue a
// second task or run a command twice. This body refuses every rewind, which turns that case
// into ContentReSendError. (A 307/308 redirect, which also needs the body again, is an answer
// of the service and is followed by send() itself with a new request.)
class SendOnceBody : public QIODevice {
public:
    SendOnceBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool reset() override { return false; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = qMin(max, m_data.size() - pos());
        if (n <= 0)
            return n < 0 ? -1 : 0;
        std::memcpy(out, m_data.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// Watches one reply while it runs: takes its body as it arrives and refuses it past the size
// limit (without buffering the rest), ends it at the overall deadline, and lets it follow a
// redirect only within the service's origin, so that neither the session cookie nor a
// password ever reaches another host. Lives as a child of the reply.
class ReplyGuard : public QObject {
public:
    enum class Stop { None, TooLarge, Deadline, ForeignRedirect };

    ReplyGuard(QNetworkReply *reply, QUrl origin, qint64 maxBytes, int deadlineMs)
        : QObject(reply),
          m_reply(reply),
          m_origin(std::move(origin)),
          m_maxBytes(maxBytes)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_maxBytes)
                stop(Stop::TooLarge);
            else if (length.isValid() && length.toLongLong() > 0)
                m_body.reserve(length.toLongLong()); // one allocation, no copies while it grows
        });
        connect(reply, &QNetworkReply::readyRead, this, &ReplyGuard::take);
        connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
            if (sameOrigin(m_reply->url().resolved(target), m_origin)) {
                emit m_reply->redirectAllowed();
            } else {
                stop(Stop::ForeignRedirect);
            }
        });
        auto *deadline = new QTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this] { stop(Stop::Deadline); });
        deadline->start(deadlineMs);
    }

    // Whatever is left once the reply finished.
    void takeRest() { take(); }

    Stop stopped() const { return m_stop; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    void take()
    {
        if (m_stop != Stop::None)
            return;
        // Read straight into the body: no intermediate copy of each chunk.
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (m_body.size() + available > m_maxBytes) {
            stop(Stop::TooLarge);
            return;
        }
        const qsizetype had = m_body.size();
        m_body.resize(had + available);
        const qint64 got = m_reply->read(m_body.data() + had, available);
        m_body.resize(had + qMax<qint64>(got, 0));
    }

    void stop(Stop why)
    {
        if (m_stop != Stop::None)
            return;
        m_stop = why;
        m_body = QByteArray();
        m_reply->abort();
    }

    QNetworkReply *m_reply;
    QUrl m_origin;
    qint64 m_maxBytes;
    QByteArray m_body;
    Stop m_stop = Stop::None;
};

QString stopText(ReplyGuard::Stop stop, qint64 maxBytes)
{
    switch (stop) {
    case ReplyGuard::Stop::TooLarge:
        return u"服务器返回的数据过大（超过 %1 MiB），已停止接收"_s.arg(maxBytes / (1024 * 1024));
    case ReplyGuard::Stop::Deadline: return u"请求超时，请检查网络后重试"_s;
    case ReplyGuard::Stop::ForeignRedirect: return u"服务器把请求转到了其他网站；为保护登录信息，已拒绝"_s;
    case ReplyGuard::Stop::None: break;
    }
    return {};
}

bool changesState(const QByteArray &method) { return method != "GET" && method != "HEAD"; }

} // namespace

QCoro::Task<HttpReply> ApiService::send(QByteArray method, QString path, std::optional<QByteArray> jsonBody)
{
    if (!m_baseUrlError.isEmpty())
        throw TransportError(m_baseUrlError);

    QUrl url = serviceUrl(m_baseUrl, path);
    if (url.isEmpty())
        throw TransportError(u"请求地址无效"_s);

    // A 307 or 308 asks for the same request, body included, at another address of the
    // service; Qt would need to rewind the body for that, which SendOnceBody refuses, so the
    // service's answer arrives here and the request is made anew.
    for (int hop = 0;; ++hop) {
        HttpReply result = co_await sendOnce(method, url, jsonBody);
        setCookiesFromResponse(result);
        const bool repeatBody = result.status == 307 || result.status == 308;
        if (repeatBody && changesState(method)) {
            const QUrl target = url.resolved(QUrl::fromEncoded(result.header("location")));
            if (!sameOrigin(target, m_baseUrl))
                throw TransportError(stopText(ReplyGuard::Stop::ForeignRedirect, m_maxReplyBytes));
            if (hop >= MaxRedirects)
                throw TransportError(u"服务器重定向次数过多"_s);
            url = target;
            continue;
        }
        if (result.status >= 200 && result.status <= 299)
            emit requestSucceeded();
        co_return result;
    }
}

QCoro::Task<HttpReply> ApiService::sendOnce(QByteArray method, QUrl url, std::optional<QByteArray> jsonBody)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    if (!m_cookies.isEmpty())
        request.setRawHeader("Cookie", m_cookies.headerValue());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);

    QNetworkReply *raw = nullptr;
    SendOnceBody *body = nullptr;
    if (changesState(method)) {
        // Handed over as a device Qt does not copy, so only SendOnceBody decides on a resend.
        const QByteArray bytes = jsonBody.value_or(QByteArray());
        body = new SendOnceBody(bytes, nullptr);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        raw = m_client->sendCustomRequest(request, method, body);
        body->setParent(raw);
    } else {
        raw = m_client->sendCustomRequest(request, method, jsonBody.value_or(QByteArray()));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        raw, [](QNetworkReply *r) { r->deleteLater(); });
    auto *guard = new ReplyGuard(raw, m_baseUrl, m_maxReplyBytes, m_requestDeadlineMs);

    co_await reply.get();

    if (guard->stopped() != ReplyGuard::Stop::None) {
        qCDebug(lcHttp) << method << url.path() << "stopped:" << static_cast<int>(guard->stopped());
        throw TransportError(stopText(guard->stopped(), m_maxReplyBytes));
    }
    if (isTransportFailure(*reply)) {
        qCDebug(lcHttp) << method << url.path() << "failed:" << reply->error();
        throw TransportError(transportText(*reply));
    }
    guard->takeRest();
    if (guard->stopped() != ReplyGuard::Stop::None)
        throw TransportError(stopText(guard->stopped(), m_maxReplyBytes));

    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto pairs = reply->rawHeaderPairs();
    result.headers.reserve(pairs.size());
    for (const auto &[name, value] : pairs)
        result.headers.append({name.toLower(), value});
    result.body = guard->takeBody();
    qCDebug(lcHttp) << method << url.path() << result.status;

    co_return result;
}

QJsonDocument ApiService::parseBody(const HttpReply &reply)
{
    QJsonParseError error{};
    if (QByteArrayView(reply.body).isValidUtf8()) {
        QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
        if (error.error == QJsonParseError::NoError)
            return doc;
        // QJsonDocument takes only objects and arrays at the top; a bare scalar (text,
        // number, true, null) is still JSON, just not the structure asked for.
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + reply.body + ']', &error);
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            throw ApiException(u"响应格式错误"_s);
    }
    throw ApiException(u"响应解析失败 (%1)"_s.arg(reply.status));
}

QJsonObject ApiService::decodeObject(const HttpReply &reply)
{
    if (reply.status == 401)
        throw ApiException(u"未登录或登录已过期"_s);

    const QJsonDocument doc = parseBody(reply);
    if (!doc.isObject())
        throw ApiException(u"响应格式错误"_s);

    QJsonObject object = doc.object();
    if (reply.status >= 200 && reply.status <= 299)
        return object;

    const QJsonValue message = object.value("error"_L1);
    if (message.isString())
        throw ApiException(message.toString());
    if (message.isUndefined() || message.isNull())
        throw ApiException(u"服务器错误 (%1)"_s.arg(reply.status));
    throw DecodeError(u"数据格式错误：字段 \"error\" 应为文本"_s);
}
