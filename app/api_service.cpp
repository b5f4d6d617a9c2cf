/*
 * Turns the service's HTTP exchanges into values and Chinese error texts. send builds each request
 * from the base URL chosen by resolveBaseUrl and attaches the jar's cookies by hand, with Qt's own
 * cookie and cache handling turned off. It awaits the reply, throws TransportError when no HTTP
 * answer arrived, and otherwise returns an HttpReply with lower-cased header names. decodeObject
 * and parseBody then turn that reply into a JSON object or an ApiException or DecodeError, while
 * encodeJsonObject and formEncode build request bodies and query parts.
 */
#include "api_service.h"

#include "utf8.h"

#include <QHostAddress>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

// Compares exactly, so callers must pass the lower-case name that send stored; the first match
// wins, and an absent header gives an empty array.
QByteArray HttpReply::header(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

QByteArray encodeJsonObject(const JsonMembers &members)
{
    // Each member is encoded on its own (as a one-element array, the only way QJsonDocument
    // writes a bare value) so the object keeps the caller's key order.
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        // Example: key "a" is written as ["a"] and sliced to "a" with its quotes; value 1 is
        // written as [1] and sliced to 1, giving {"a":1}.
        QByteArray k = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += QByteArrayView(k).sliced(1, k.size() - 2);
        out += ':';
        out += QByteArrayView(v).sliced(1, v.size() - 2);
    }
    out += '}';
    return out;
}

QByteArray formEncode(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Reserved for the worst case, where every byte is written as %XX.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Unsigned, so that UTF-8 bytes above 0x7F compare correctly and index the hex table; "é"
        // is the bytes C3 A9 and comes out as %C3%A9.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
            || b == '.' || b == '_' || b == '~') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

BaseUrlChoice resolveBaseUrl(const QString &builtIn, const QString &fromEnvironment)
{
    QString text = fromEnvironment.trimmed().isEmpty() ? builtIn.trimmed() : fromEnvironment.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.userInfo().isEmpty()) // never echo a password given in the address
        return {QUrl(), u"服务地址无效：地址中不能包含用户名或密码"_s};
    // send appends paths to the encoded base, so a query or fragment would end up in front of the
    // path; both are refused, as is an address without a host.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {QUrl(), u"服务地址无效：%1"_s.arg(text)};
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1)
        return {url, {}};
    if (scheme == "http"_L1) {
        const QString host = url.host();
        const bool loopback = host.compare("localhost"_L1, Qt::CaseInsensitive) == 0
                              || QHostAddress(host).isLoopback();
        if (loopback)
            return {url, {}};
        return {QUrl(), u"服务地址必须使用 https（明文 http 只允许本机地址）：%1"_s.arg(text)};
    }
    // Any other scheme, such as ftp, is refused.
    return {QUrl(), u"服务地址无效：%1"_s.arg(text)};
}

ApiService::ApiService(const BaseUrlChoice &base, QObject *parent)
    : QObject(parent),
      m_client(new QNetworkAccessManager(this)),
      m_baseUrl(base.url),
      m_baseUrlError(base.error)
{
    // Cookies are ours alone: the manager must neither store nor send any (the request
    // attributes below say so too), and TLS errors are never ignored anywhere.
    m_client->setCookieJar(nullptr);
    // Redirects are followed only when they do not go from https down to http.
    m_client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ApiService::~ApiService() = default;

ApiService &ApiService::shared()
{
    // Created once on first use and never deleted, so QML and C++ share one instance and one
    // cookie jar; the environment is read only at that moment.
    static ApiService *instance = new ApiService(
        resolveBaseUrl(QStringLiteral(TARVO_BUILTIN_BASE_URL), qEnvironmentVariable("TARVO_BASE_URL")));
    return *instance;
}

ApiService *ApiService::create(QQmlEngine *, QJSEngine *)
{
    auto *s = &shared();
    // CppOwnership keeps the QML engine from deleting the shared instance.
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

std::unique_ptr<ApiService> ApiService::createForTesting(const QString &baseUrl)
{
    // With no environment value, the given address alone goes through the same checks as the
    // app's.
    return std::unique_ptr<ApiService>(new ApiService(resolveBaseUrl(baseUrl, {})));
}

QUrl ApiService::resolve(const QString &pathOrUrl) const
{
    if (pathOrUrl.startsWith("http"_L1, Qt::CaseInsensitive))
        return QUrl(pathOrUrl);
    // A refused base has nothing to join a path to, so the result is an empty URL.
    if (m_baseUrl.isEmpty())
        return {};
    const QString path = pathOrUrl.startsWith(u'/') ? pathOrUrl : u'/' + pathOrUrl;
    return QUrl(m_baseUrl.toString() + path);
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
    default: break;
    }
    // Every other error falls back to Qt's own error string.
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
    // A reply with no error but also no status code got no HTTP answer, so it counts as a
    // transport failure too.
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

QCoro::Task<HttpReply> ApiService::send(QByteArray method, QString path,
                                        std::optional<QByteArray> jsonBody)
{
    // A base refused by resolveBaseUrl fails every request with that refusal's reason.
    if (!m_baseUrlError.isEmpty())
        throw TransportError(m_baseUrlError);

    // The path is appended byte for byte to the encoded base and parsed strictly, so it must
    // already be percent-encoded (formEncode for query values); a malformed one becomes
    // TransportError.
    const QUrl url = QUrl::fromEncoded(m_baseUrl.toEncoded() + path.toUtf8(), QUrl::StrictMode);
    if (!url.isValid())
        throw TransportError(u"请求地址无效"_s);

    QNetworkRequest request(url);
    // Every request declares JSON, including those without a body.
    request.setRawHeader("Content-Type", "application/json");
    for (const auto &[name, value] : cookieHeader())
        request.setRawHeader(name, value);
    // Manual control keeps Qt from adding or storing cookies itself, so only the headers taken
    // from cookieHeader above are sent.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Every request goes to the network, and nothing is written to a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Fails the request after m_transferTimeoutMs without data: 30 s, unless a test shortens it.
    request.setTransferTimeout(m_transferTimeoutMs);

    // The deleter calls deleteLater, so the reply is released once the coroutine returns or
    // throws, not while the reply may still be inside one of its own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_client->sendCustomRequest(request, method, jsonBody.value_or(QByteArray())),
        [](QNetworkReply *r) { r->deleteLater(); });

    co_await reply.get();

    if (isTransportFailure(*reply))
        throw TransportError(transportText(*reply));

    HttpReply result;
    // HTTP error statuses such as 404 or 500 arrive here as ordinary replies; only the decoders
    // turn them into errors.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto pairs = reply->rawHeaderPairs();
    result.headers.reserve(pairs.size());
    for (const auto &[name, value] : pairs)
        result.headers.append({name.toLower(), value});
    result.body = reply->readAll();

    // The jar is updated from every answered request, error statuses included, before the reply is
    // returned.
    setCookiesFromResponse(result);
    co_return result;
}

QJsonDocument ApiService::parseBody(const HttpReply &reply)
{
    QJsonParseError error{};
    // A body that is not valid UTF-8 goes straight to the parse-failure error.
    if (isValidUtf8(reply.body)) {
        QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
        if (error.error == QJsonParseError::NoError)
            return doc;
        // QJsonDocument takes only objects and arrays at the top; a bare scalar (text,
        // number, true, null) is still JSON, just not the structure asked for.
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + reply.body + ']', &error);
        // Wrapping the body in brackets tells a bare scalar from garbage. Body 42 parses as [42],
        // one element, so it gets 响应格式错误. Body 1,2 wraps to two elements, and abc fails to parse
        // at all; both get 响应解析失败.
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            throw ApiException(u"响应格式错误"_s);
    }
    throw ApiException(u"响应解析失败 (%1)"_s.arg(reply.status));
}

QJsonObject ApiService::decodeObject(const HttpReply &reply)
{
    // 401 is checked before the body is parsed, so it gives the login text whatever the body
    // holds.
    if (reply.status == 401)
        throw ApiException(u"未登录或登录已过期"_s);

    const QJsonDocument doc = parseBody(reply);
    // An array or scalar body is a format error, whatever the status.
    if (!doc.isObject())
        throw ApiException(u"响应格式错误"_s);

    QJsonObject object = doc.object();
    if (reply.status >= 200 && reply.status <= 299)
        return object;

    // An object with a status outside 2xx is the service's error report, and its error text is
    // shown as given: 403 with {"error":"x"} throws ApiException("x").
    const QJsonValue message = object.value("error"_L1);
    if (message.isString())
        throw ApiException(message.toString());
    if (message.isUndefined() || message.isNull())
        throw ApiException(u"服务器错误 (%1)"_s.arg(reply.status));
    // An error field of any other type, such as a number, is a DecodeError rather than an
    // ApiException.
    throw DecodeError(u"数据格式错误：字段 \"error\" 应为文本"_s);
}
