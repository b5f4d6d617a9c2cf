// Every endpoint of the service, each one request through send() and, for most, decode().

#include "net/api_service.h"
#include "net/service_url.h"

#include "common/logging.h"
#include "net/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Get = QByteArrayLiteral("GET");
const QByteArray Post = QByteArrayLiteral("POST");
const QByteArray Delete = QByteArrayLiteral("DELETE");

QString bookPath(qint64 taskId, QStringView tail) { return u"/api/book/"_s + QString::number(taskId) + tail; }

} // namespace

QCoro::Task<SiteConfig> ApiService::fetchSiteConfig()
{
    const HttpReply reply = co_await send(Get, u"/api/site"_s);
    co_return decode(reply, &SiteConfig::fromJson);
}

QCoro::Task<std::optional<User>> ApiService::fetchMe()
{
    const HttpReply reply = co_await send(Get, u"/api/me"_s);
    if (reply.status == 401)
        co_return std::nullopt;
    co_return decode(reply, &MeResponse::fromJson).user;
}

QCoro::Task<LoginResponse> ApiService::login(QString username, QString password)
{
    const QByteArray body = encodeJsonObject({{u"username"_s, username}, {u"password"_s, password}});
    const HttpReply reply = co_await send(Post, u"/api/login"_s, body);
    co_return decode(reply, &LoginResponse::fromJson);
}

QCoro::Task<LoginResponse> ApiService::registerUser(QString username, QString password)
{
    const QByteArray body = encodeJsonObject({{u"username"_s, username}, {u"password"_s, password}});
    const HttpReply reply = co_await send(Post, u"/api/register"_s, body);
    co_return decode(reply, &LoginResponse::fromJson);
}

QCoro::Task<> ApiService::logout()
{
    try {
        co_await send(Post, u"/api/logout"_s, QByteArrayLiteral("{}"));
    } catch (const std::exception &e) {
        // Signing out locally never depends on the service.
        qCDebug(lcHttp) << "sign-out request failed:" << errorText(e);
    }
    m_cookies.clear();
}

QCoro::Task<QList<SearchResult>> ApiService::searchBooks(QString query)
{
    const HttpReply reply = co_await send(Get, u"/api/search?q="_s + QString::fromLatin1(formEncode(query)));
    co_return decode(reply, &SearchResponse::fromJson).items.value_or(QList<SearchResult>());
}

QCoro::Task<SubmitResponse> ApiService::submitTask(QString bookId, QString format)
{
    const QByteArray body = encodeJsonObject({{u"book_id"_s, bookId}, {u"format"_s, format}});
    const HttpReply reply = co_await send(Post, u"/api/tasks"_s, body);
    SubmitResponse response = decode(reply, &SubmitResponse::fromJson);
    // A 2xx reply that says it did not queue anything is a failure, not a success.
    if (response.ok == false)
        throw ApiException(response.error.value_or(u"操作失败"_s));
    co_return response;
}

QCoro::Task<BookMeta> ApiService::fetchBookMeta(qint64 taskId)
{
    const HttpReply reply = co_await send(Get, bookPath(taskId, u"/meta"));
    co_return decode(reply, &BookMeta::fromJson);
}

QCoro::Task<QList<Chapter>> ApiService::fetchChapters(qint64 taskId)
{
    const HttpReply reply = co_await send(Get, bookPath(taskId, u"/chapters"));
    // The status is not judged: an error reply's object body is simply not a list.
    const QJsonDocument doc = parseBody(reply);
    if (!doc.isArray())
        throw ApiException(u"响应格式错误"_s);
    co_return json::objects(doc.array(), "chapters"_L1, &Chapter::fromJson);
}

QCoro::Task<QString> ApiService::fetchChapterContent(qint64 taskId, qint64 index)
{
    const HttpReply reply =
        co_await send(Get, bookPath(taskId, QString(u"/chapter/"_s + QString::number(index))));
    if (reply.status >= 200 && reply.status <= 299) {
        if (!QByteArrayView(reply.body).isValidUtf8())
            throw DecodeError(u"章节内容不是有效的 UTF-8 文本"_s);
        co_return QString::fromUtf8(reply.body);
    }
    // An error reply is a failure with the service's own words, never the chapter's text.
    if (reply.status == 401)
        throw ApiException(u"未登录或登录已过期"_s);
    if (QByteArrayView(reply.body).isValidUtf8()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonValue message = doc.object().value("error"_L1);
            if (message.isString() && !message.toString().trimmed().isEmpty())
                throw ApiException(message.toString());
        } else {
            const QString text = QString::fromUtf8(reply.body).trimmed();
            if (!text.isEmpty())
                throw ApiException(text);
        }
    }
    throw ApiException(u"服务器错误 (%1)"_s.arg(reply.status));
}

namespace {

using TaskListOutcome = std::variant<TaskListResponse, std::exception_ptr>;

TaskListOutcome decodeTaskList(const HttpReply &reply)
{
    try {
        return ApiService::decode(reply, &TaskListResponse::fromJson);
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

QCoro::Task<TaskListResponse> ApiService::fetchTasks(QString bookId)
{
    QString path = u"/api/tasks"_s;
    if (!bookId.isEmpty())
        path += u"?book_id="_s + QString::fromLatin1(formEncode(bookId));
    const HttpReply reply = co_await send(Get, path);
    if (reply.body.size() <= m_workerDecodeThreshold)
        co_return decode(reply, &TaskListResponse::fromJson);

    // A long list (an administrator's view of every task) would hold the UI thread for tens of
    // milliseconds on every refresh: it is decoded on a worker thread, and the records, which
    // share their data implicitly, are handed back here.
    // The future is a named local and the reply an argument, not a lambda capture: GCC 12
    // destroys captures of a temporary inside a co_await expression too early.
    QFuture<TaskListOutcome> decoding = QtConcurrent::run(&decodeTaskList, reply);
    TaskListOutcome outcome = co_await decoding;
    if (auto *failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    co_return std::get<TaskListResponse>(std::move(outcome));
}

QCoro::Task<> ApiService::cancelTask(qint64 id)
{
    try {
        co_await send(Delete, u"/api/tasks/"_s + QString::number(id));
    } catch (const std::exception &e) {
        // Whether the cancellation took effect shows in the next task list.
        qCDebug(lcHttp) << "cancel request failed:" << errorText(e);
    }
}

QCoro::Task<QList<User>> ApiService::fetchUsers()
{
    const HttpReply reply = co_await send(Get, u"/api/admin/users"_s);
    co_return decode(reply, &UserListResponse::fromJson).items;
}

QCoro::Task<AdminInfo> ApiService::fetchAdminInfo()
{
    const HttpReply reply = co_await send(Get, u"/api/admin/info"_s);
    co_return decode(reply, &AdminInfo::fromJson);
}

QCoro::Task<AdminSettings> ApiService::fetchAdminSettings()
{
    const HttpReply reply = co_await send(Get, u"/api/admin/settings"_s);
    co_return decode(reply, &AdminSettings::fromJson);
}

QCoro::Task<> ApiService::command(QString path, QByteArray body)
{
    const HttpReply reply = co_await send(Post, path, body);
    const BasicResponse response = decode(reply, &BasicResponse::fromJson);
    // A 2xx reply with "ok": false is a refusal the service forgot to give a status.
    if (response.ok == false)
        throw ApiException(response.error.value_or(u"操作失败"_s));
}

QCoro::Task<> ApiService::saveAdminSettings(JsonMembers settings)
{
    co_await command(u"/api/admin/settings"_s, encodeJsonObject(settings));
}

QCoro::Task<> ApiService::createUser(QString username, QString password)
{
    // The body is built first: GCC 12 cannot take a braced list inside a co_await expression.
    const QByteArray body = encodeJsonObject({{u"username"_s, username}, {u"password"_s, password}});
    co_await command(u"/api/admin/create-user"_s, body);
}

QCoro::Task<> ApiService::deleteUser(QString username)
{
    const QByteArray body = encodeJsonObject({{u"username"_s, username}});
    co_await command(u"/api/admin/delete-user"_s, body);
}

QCoro::Task<> ApiService::setUserPassword(QString username, QString password)
{
    const QByteArray body = encodeJsonObject({{u"username"_s, username}, {u"password"_s, password}});
    co_await command(u"/api/admin/set-password"_s, body);
}

QCoro::Task<> ApiService::setUserTitle(QString username, QString title)
{
    const QByteArray body = encodeJsonObject({{u"username"_s, username}, {u"title"_s, title}});
    co_await command(u"/api/admin/set-title"_s, body);
}

QCoro::Task<> ApiService::clearRecords() { co_await command(u"/api/admin/clear"_s, QByteArrayLiteral("{}")); }
