// Search, covers and the reading endpoints (chapters fetched so far by a task).
#include "api_error.h"
#include "catalogue.h"
#include "service.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace devservice {

Answer Service::search(const Request &request, const QStringList &)
{
    // A missing q and a blank one both give the same 400.
    const QString query = request.queryValue(u"q"_s).value_or(QString()).trimmed();
    if (query.isEmpty())
        throw ApiError{400, u"请输入书名、作者、书籍 ID 或分享链接"_s};
    if (query.size() > 500)
        throw ApiError{400, u"搜索内容过长（最多 500 个字符）"_s};
    QJsonArray items;
    for (const Book *book : Catalogue::instance().search(query)) {
        QJsonObject item{{u"book_id"_s, book->id},
                         {u"title"_s, book->title},
                         {u"author"_s, book->author},
                         {u"intro"_s, book->intro}};
        if (book->hasCover)
            item.insert(u"cover"_s, u"/covers/%1.png"_s.arg(book->id));
        items.append(item);
    }
    return Reply::json(QJsonObject{{u"items"_s, items}});
}

Answer Service::cover(const Request &, const QStringList &args)
{
    const Book *book = Catalogue::instance().find(args.value(0));
    // Unknown ids and books without a cover give the same 404.
    if (!book || !book->hasCover)
        throw ApiError{404, u"封面不存在"_s};
    Reply reply = Reply::bytes(coverFor(*book), "image/png");
    // Cached for a day, 86,400 seconds.
    reply.addHeader("Cache-Control", "public, max-age=86400");
    return reply;
}

const Task &Service::taskFromArg(const QString &arg) const
{
    bool ok = false;
    // Non-numeric and unknown ids both end in the same 404.
    const qint64 id = arg.toLongLong(&ok);
    const Task *task = ok ? m_tasks.find(id) : nullptr;
    if (!task)
        throw ApiError{404, u"任务不存在"_s};
    return *task;
}

Answer Service::bookMeta(const Request &, const QStringList &args)
{
    const Task &task = taskFromArg(args.value(0));
    return Reply::json(QJsonObject{
        {u"title"_s, task.title},
        {u"author"_s, task.author},
        {u"downloading"_s, task.isActive()},
        {u"chapter_count"_s, task.savedChapters},
        {u"total"_s, task.chapterTotal},
    });
}

Answer Service::bookChapters(const Request &, const QStringList &args)
{
    const Task &task = taskFromArg(args.value(0));
    const Book *book = Catalogue::instance().find(task.bookId);
    QJsonArray chapters;
    // Only chapters already saved are listed; when the book is no longer in the catalogue, the
    // list is empty rather than an error.
    for (int i = 0; book && i < task.savedChapters; ++i) {
        chapters.append(QJsonObject{{u"title"_s, Catalogue::chapterTitle(*book, i)},
                                    {u"href"_s, u"/api/book/%1/chapter/%2"_s.arg(task.id).arg(i)}});
    }
    return Reply::json(chapters);
}

Answer Service::bookChapter(const Request &, const QStringList &args)
{
    // The reader shows this body as the chapter text whatever the status: refusals are plain text.
    bool ok = false;
    const qint64 id = args.value(0).toLongLong(&ok);
    const Task *task = ok ? m_tasks.find(id) : nullptr;
    if (!task)
        return Reply::text(u"任务不存在"_s, 404);
    const int index = args.value(1).toInt(&ok);
    const Book *book = Catalogue::instance().find(task->bookId);
    // The bound is the larger of the task's and the book's chapter counts, so an index valid in
    // either one gets the "not downloaded yet" reply: with chapterTotal 300 and 12 saved, index 50
    // gets that message and index 300 gets "no such chapter".
    if (!ok || index < 0 || !book || index >= qMax(task->chapterTotal, book->chapterCount))
        return Reply::text(u"章节不存在"_s, 404);
    if (index >= task->savedChapters)
        return Reply::text(u"该章节尚未下载，请稍后再试"_s, 404);
    // No status is passed here, unlike the refusals above.
    return Reply::text(Catalogue::chapterText(*book, index));
}

} // namespace devservice
