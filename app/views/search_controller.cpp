/*
 * Drives the book search screen: a search coroutine trims the query, fetches results into
 * SearchResultsModel and keeps only the newest search's outcome through a generation counter. A
 * row can open a format sheet, whose choice submits a download task and posts a notice, or a
 * preview, which reuses a matching EPUB task of the book or submits one and opens the reader on
 * it. Cover paths are turned into absolute web addresses against the service's base URL.
 */
#include "search_controller.h"

#include "api_service.h"
#include "errors.h"
#include "navigator.h"
#include "notices.h"

#include <QPointer>

using namespace Qt::StringLiterals;

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SearchResult &hit = m_items.at(index.row());
    switch (role) {
    case BookIdRole: return hit.bookId;
    case TitleRole: return hit.title;
    // Absent optional fields reach QML as empty texts.
    case AuthorRole: return hit.author.value_or(QString());
    case CoverRole: return hit.cover.value_or(QString());
    case IntroRole: return hit.intro.value_or(QString());
    default: return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {{BookIdRole, "bookId"},
            {TitleRole, "title"},
            {AuthorRole, "author"},
            {CoverRole, "cover"},
            {IntroRole, "intro"}};
}

void SearchResultsModel::replace(QList<SearchResult> items)
{
    // Always a full reset, even for identical results.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

SearchController::SearchController(QObject *parent) : SearchController(ApiService::shared(), parent) {}

SearchController::SearchController(ApiService &api, QObject *parent) : QObject(parent), m_api(api) {}

QString SearchController::trimQuery(const QString &text)
{
    // QChar::isSpace is exactly Unicode's White_Space; U+FEFF (a stray byte-order mark from
    // pasted text) is not, but is trimmed too.
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A query made of a byte-order mark, a title and an ideographic space trims to the title
    // alone; a query of only blanks becomes empty and searchTask does nothing.
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QUrl SearchController::coverAddress(const QUrl &baseUrl, const QString &cover)
{
    if (cover.isEmpty())
        return {};
    QUrl url;
    if (cover.startsWith("http"_L1)) {
        url = QUrl(cover, QUrl::StrictMode);
    } else {
        if (baseUrl.isEmpty())
            return {};
        url = QUrl(baseUrl.toString() + (cover.startsWith(u'/') ? cover : u'/' + cover), QUrl::StrictMode);
    }
    // Only web addresses are loaded: "httpfoo" would otherwise resolve against the app's own files.
    const QString scheme = url.scheme().toLower();
    // Strict parsing plus these checks reject a result that is not http or https or has no host.
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty())
        return {};
    return url;
}

QString SearchController::submittedNotice(const QString &title, std::optional<qint64> position)
{
    QString text = u"已提交："_s + title;
    if (position)
        text += u"（队列位置 #"_s + QString::number(*position) + u"）"_s;
    return text;
}

std::optional<qint64> SearchController::previewTaskId(const QList<DownloadTask> &tasks)
{
    for (const DownloadTask &task : tasks) {
        // The format is compared case-insensitively; a task without a format never matches.
        if (task.format.value_or(QString()).toLower() != "epub"_L1)
            continue;
        // The first task in list order that is done, queued or running wins; failed and canceled
        // ones are passed over.
        if (task.state == TaskStatus::Done || task.state == TaskStatus::Queued
            || task.state == TaskStatus::Running)
            return task.id;
    }
    return std::nullopt;
}

QUrl SearchController::coverUrl(const QString &cover) const { return coverAddress(m_api.baseUrl(), cover); }

void SearchController::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void SearchController::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void SearchController::setSubmitting(bool submitting)
{
    if (submitting == m_submitting)
        return;
    m_submitting = submitting;
    emit submittingChanged();
}

void SearchController::search(const QString &text) { searchTask(text); }

QCoro::Task<> SearchController::searchTask(QString text)
{
    const QString query = trimQuery(text);
    if (query.isEmpty())
        co_return;
    // Each search takes a new number; an earlier search finishing later drops its result.
    const quint64 generation = ++m_searchGeneration;
    setLoading(true);
    setError(std::nullopt);

    QPointer<SearchController> self(this);
    std::optional<QList<SearchResult>> found;
    QString failure;
    try {
        found = co_await m_api.searchBooks(query);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || generation != self->m_searchGeneration)
        co_return; // the screen is gone, or a newer search owns the screen now
    if (found) {
        m_results.replace(std::move(*found));
        emit resultsChanged();
    } else {
        // A failure keeps the previous results on screen.
        setError(failure);
    }
    setLoading(false);
}

void SearchController::showFormatSheet(int row)
{
    if (row < 0 || row >= m_results.rowCount())
        return;
    // The hit is copied, so a new search replacing the rows does not change what the sheet
    // submits.
    m_sheetHit = m_results.items().at(row);
    emit formatSheetRequested(m_sheetHit->title, m_submitting);
}

void SearchController::submitSheetChoice(const QString &format)
{
    if (m_sheetHit)
        submitTask(*m_sheetHit, format);
}

void SearchController::preview(int row)
{
    if (row >= 0 && row < m_results.rowCount())
        previewTask(m_results.items().at(row));
}

QCoro::Task<> SearchController::submitTask(SearchResult hit, QString format)
{
    // Only one submission runs at a time; a choice made meanwhile is dropped without a notice.
    if (m_submitting)
        co_return;
    setSubmitting(true);

    QPointer<SearchController> self(this);
    std::optional<QString> notice;
    // A failure notice uses the default duration, a success SubmittedNoticeMs.
    int durationMs = Notices::DefaultDurationMs;
    try {
        const SubmitResponse response = co_await m_api.submitTask(hit.bookId, format);
        notice = submittedNotice(hit.title, response.position);
        durationMs = SubmittedNoticeMs;
    } catch (...) {
        notice = u"提交失败: "_s + errorText(std::current_exception());
    }
    if (!self)
        co_return; // the screen is gone: no notice for it
    Notices::shared().show(*notice, durationMs);
    setSubmitting(false);
}

QCoro::Task<> SearchController::previewTask(SearchResult hit)
{
    QPointer<SearchController> self(this);
    ApiService &api = m_api;
    try {
        std::optional<qint64> taskId;
        // Without a book ID the task list is not filtered: it would hold other books' tasks
        // (an administrator's, other users'), so a new task is the only right one.
        if (!hit.bookId.isEmpty()) {
            // The tasks are asked for this book only, and previewTaskId picks one that can be
            // read.
            const TaskListResponse tasks = co_await api.fetchTasks(hit.bookId);
            taskId = previewTaskId(tasks.items.value_or(QList<DownloadTask>()));
        }
        if (!taskId) {
            const SubmitResponse submitted = co_await api.submitTask(hit.bookId, u"epub"_s);
            // A reply without a task id is turned into an error so the catch below reports it.
            if (!submitted.id)
                throw TarvoError(u"Exception: 提交预览任务失败"_s);
            taskId = submitted.id;
        }
        if (!self)
            co_return;
        // The reader page is opened with the task id and the result's title as its parameters.
        Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, *taskId}, {u"title"_s, hit.title}});
    } catch (...) {
        if (!self)
            co_return;
        Notices::shared().show(u"预览失败: "_s + errorText(std::current_exception()));
    }
}
