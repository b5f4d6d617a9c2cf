// Submitting, listing and cancelling tasks, and serving finished files.
#include "api_error.h"
#include "catalogue.h"
#include "json_input.h"
#include "service.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace devservice {

// The checks run in a fixed order: signed-in user, JSON body, fields, format, known book, queue
// space, then rate limit. Every refusal is thrown as an ApiError before anything is queued. With
// rateLimitWindowMin = 10, windowMs is 600000.
Answer Service::submitTask(const Request &request, const QStringList &)
{
    const Account account = requireUser(request);
    const QJsonObject body = parseObject(request.body);
    const QString bookId = requireString(body, u"book_id"_s).trimmed();
    const QString format = requireString(body, u"format"_s).trimmed().toLower();
    if (bookId.isEmpty())
        throw ApiError{400, u"书籍 ID 不能为空"_s};
    if (format != u"txt"_s && format != u"epub"_s && format != u"pdf"_s)
        throw ApiError{400, u"不支持的格式“%1”，可选 txt、epub、pdf"_s.arg(format)};
    const Book *book = Catalogue::instance().find(bookId);
    if (!book)
        throw ApiError{404, u"未找到该书籍：%1"_s.arg(bookId)};

    // Queued and running tasks both count. With maxQueueLen 20, 15 queued and 5 running, the
    // request gets 503.
    const int active = m_tasks.queuedCount() + m_tasks.runningCount();
    if (active >= m_settings.maxQueueLen)
        throw ApiError{503, u"队列已满（上限 %1 个任务），请稍后再试"_s.arg(m_settings.maxQueueLen)};
    const QString limitKey = u"submit:"_s + request.peer.toString();
    const qint64 windowMs = m_settings.rateLimitWindowMin * 60LL * 1000;
    // High-rank accounts skip both the check here and the record below, so they never use up the
    // per-address allowance.
    if (!account.highRank && m_limiter.count(limitKey, windowMs) >= m_settings.rateLimitPerIp) {
        ApiError error{429, u"提交过于频繁：每 %1 分钟最多提交 %2 次，请 %3 秒后再试"_s
                                .arg(m_settings.rateLimitWindowMin)
                                .arg(m_settings.rateLimitPerIp)
                                .arg(m_limiter.secondsUntilFree(limitKey, windowMs))};
        throw error;
    }

    const Task &task = m_tasks.submit(*book, format, account.username, account.id);
    // The submission is recorded only after it has been queued, so refused requests do not count
    // against the limit.
    if (!account.highRank)
        m_limiter.record(limitKey, windowMs);
    return Reply::json(QJsonObject{{u"ok"_s, true},
                                   {u"id"_s, static_cast<double>(task.id)},
                                   {u"position"_s, m_tasks.positionOf(task.id)}});
}

Answer Service::listTasks(const Request &request, const QStringList &)
{
    // Expiry runs first, so tasks past downloadTtlHours drop out before the list body is built.
    m_tasks.expireFinished(m_settings.downloadTtlHours);
    // A missing book_id becomes an empty string and is passed on unchanged.
    const QString bookId = request.queryValue(u"book_id"_s).value_or(QString()).trimmed();
    return Reply::bytes(m_tasks.listBody(bookId), "application/json; charset=utf-8");
}

Answer Service::cancelTask(const Request &request, const QStringList &args)
{
    const Account account = requireUser(request);
    const Task &task = taskFromArg(args.value(0));
    // By account, not by name: a name deleted and registered again is somebody else.
    const bool own = task.ownerId > 0 && task.ownerId == account.id;
    if (!own && !account.isAdmin)
        throw ApiError{403, u"只能取消自己的任务"_s};
    if (!task.isActive())
        throw ApiError{409, u"任务已结束，无法取消"_s};
    m_tasks.cancel(task.id, own ? u"已取消"_s : u"已被管理员取消"_s);
    return Reply::json(QJsonObject{{u"ok"_s, true}});
}

Answer Service::file(const Request &, const QStringList &args)
{
    m_tasks.expireFinished(m_settings.downloadTtlHours);
    const QString name = args.value(0);
    const Task *owner = nullptr;
    // An empty name never matches a task. If several tasks share the name, the last one in the
    // list wins.
    for (const Task *task : m_tasks.list()) {
        if (!name.isEmpty() && task->fileName == name)
            owner = task;
    }
    // Stored data is looked up only when a task owns the name, so a file without a task gets the
    // same 404 as an expired one.
    const std::optional<QByteArray> data = owner ? m_files.get(name) : std::nullopt;
    if (!data)
        throw ApiError{404, u"文件不存在或已过期"_s};
    Reply reply = Reply::bytes(*data, contentTypeFor(owner->format));
    const QString fileName = owner->title + u'.' + owner->format;
    // The plain filename is an ASCII fallback such as book-42.pdf; filename* carries the
    // percent-encoded UTF-8 title.
    reply.addHeader("Content-Disposition", "attachment; filename=\"book-" + QByteArray::number(owner->id)
                                               + '.' + owner->format.toLatin1() + "\"; filename*=UTF-8''"
                                               + QUrl::toPercentEncoding(fileName));
    return reply;
}

} // namespace devservice
