#include "search/search_controller.h"

#include "common/bidi.h"

#include "common/errors.h"
#include "net/api_service.h"
#include "net/service_url.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "state/notices.h"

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
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

SearchController::SearchController(QObject *parent) : SearchController(ApiService::shared(), parent) {}

SearchController::SearchController(ApiService &api, QObject *parent) : ScreenController(parent), m_api(api) {}

QString SearchController::trimQuery(const QString &text)
{
    // QChar::isSpace is exactly Unicode's White_Space; U+FEFF (a stray byte-order mark from
    // pasted text) is not, but is trimmed too.
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> SearchController::previewTaskId(const QList<DownloadTask> &tasks,
                                                      const QString &username)
{
    const auto usable = [](const DownloadTask &task) {
        return task.state == TaskStatus::Done || task.state == TaskStatus::Queued
               || task.state == TaskStatus::Running;
    };
    for (const DownloadTask &task : tasks) {
        if (task.format.value_or(QString()).toLower() == "epub"_L1 && usable(task))
            return task.id;
    }
    // The reader reads chapters by task, whatever the file format: the user's own task of the
    // book in another format serves as well as a new EPUB task.
    if (!username.isEmpty()) {
        for (const DownloadTask &task : tasks) {
            if (task.username == username && usable(task))
                return task.id;
        }
    }
    return std::nullopt;
}

QUrl SearchController::coverUrl(const QString &cover) const { return serviceUrl(m_api.baseUrl(), cover); }

void SearchController::setSubmitting(bool submitting)
{
    if (submitting == m_submitting)
        return;
    m_submitting = submitting;
    emit submittingChanged();
}

void SearchController::search(const QString &text) { searchAsync(text); }

QCoro::Task<> SearchController::searchAsync(QString text)
{
    const QString query = trimQuery(text);
    if (query.isEmpty())
        co_return;
    setLoading(true);
    setError(std::nullopt);

    // A newer search owns the screen: this one's answer is then dropped.
    auto found = co_await run(m_api.searchBooks(query), Failure::InBanner, {}, m_searches.start());
    if (found.dropped)
        co_return;
    if (found.ok()) {
        m_results.replace(std::move(*found));
        emit resultsChanged();
    }
    setLoading(false);
}

void SearchController::showFormatSheet(int row)
{
    if (row < 0 || row >= m_results.rowCount())
        return;
    m_sheetHit = m_results.items().at(row);
    emit formatSheetRequested(m_sheetHit->title, m_submitting);
}

void SearchController::submitSheetChoice(const QString &format)
{
    if (m_sheetHit)
        submitAsync(*m_sheetHit, format);
}

void SearchController::preview(int row)
{
    if (row >= 0 && row < m_results.rowCount())
        previewAsync(m_results.items().at(row));
}

QCoro::Task<> SearchController::submitAsync(SearchResult hit, QString format)
{
    if (m_submitting)
        co_return;
    setSubmitting(true);

    // A screen that is gone shows no notice.
    auto response = co_await run(m_api.submitTask(hit.bookId, format), Failure::AsNotice, u"提交失败: "_s);
    if (response.dropped)
        co_return;
    if (response.ok()) {
        Notices::shared().showSubmitted(hit.title, response->position);
        AppState::shared().announceTaskSubmitted(); // the task list shows it at once
    }
    setSubmitting(false);
}

namespace {
// The task the reader opens for a preview: a usable EPUB task of the book, else a new one.
// Without a book ID the task list is not filtered: it would hold other books' tasks (an
// administrator's, other users'), so a new task is the only right one.
QCoro::Task<qint64> previewTaskAsync(ApiService &api, SearchResult hit)
{
    std::optional<qint64> taskId;
    if (!hit.bookId.isEmpty()) {
        const TaskListResponse tasks = co_await api.fetchTasks(hit.bookId);
        const QString username = AppState::shared().user() ? AppState::shared().user()->username : QString();
        taskId = SearchController::previewTaskId(tasks.items.value_or(QList<DownloadTask>()), username);
    }
    if (!taskId) {
        const SubmitResponse submitted = co_await api.submitTask(hit.bookId, u"epub"_s);
        if (!submitted.id)
            throw TarvoError(u"Exception: 提交预览任务失败"_s);
        taskId = submitted.id;
        AppState::shared().announceTaskSubmitted();
    }
    co_return *taskId;
}
} // namespace

QCoro::Task<> SearchController::previewAsync(SearchResult hit)
{
    auto taskId = co_await run(previewTaskAsync(m_api, hit), Failure::AsNotice, u"预览失败: "_s);
    if (taskId.ok())
        Navigator::shared().open(
            u"ReaderView"_s,
            {{u"taskId"_s, QString::number(*taskId)}, {u"title"_s, hit.title}, {u"bookId"_s, hit.bookId}});
}
