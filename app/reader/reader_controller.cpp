#include "reader/reader_controller.h"

#include "common/bidi.h"
#include "common/errors.h"
#include "common/logging.h"
#include "net/api_service.h"
#include "state/app_state.h"
#include "state/stores.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

int ChapterListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChapterListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case TitleRole: return m_items.at(index.row()).title;
    case NumberRole: return index.row() + 1;
    case LastReadRole: return index.row() == m_lastRead;
    default: return {};
    }
}

QHash<int, QByteArray> ChapterListModel::roleNames() const
{
    return {{TitleRole, "title"}, {NumberRole, "number"}, {LastReadRole, "lastRead"}};
}

void ChapterListModel::replace(QList<Chapter> items)
{
    if (items == m_items)
        return; // a refresh that found nothing new keeps the rows as they are
    const qsizetype old = m_items.size();
    if (items.size() > old && std::equal(m_items.cbegin(), m_items.cend(), items.cbegin())) {
        beginInsertRows({}, int(old), int(items.size() - 1));
        m_items = std::move(items);
        endInsertRows();
        return;
    }
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

void ChapterListModel::setLastRead(int row)
{
    if (row == m_lastRead)
        return;
    const int before = m_lastRead;
    m_lastRead = row;
    for (const int r : {before, row}) {
        if (r >= 0 && r < rowCount())
            emit dataChanged(index(r), index(r), {LastReadRole});
    }
}

ReaderController::ReaderController(QObject *parent)
    : ReaderController(ApiService::shared(), &AppState::shared().preferences(), parent)
{
}

ReaderController::ReaderController(ApiService &api, QObject *parent) : ReaderController(api, nullptr, parent)
{
}

ReaderController::ReaderController(ApiService &api, PreferenceStore *prefs, QObject *parent)
    : ScreenController(parent, /*loading=*/true),
      m_api(api),
      m_prefs(prefs)
{
    m_autoRefresh.setInterval(AutoRefreshMs);
    connect(&m_autoRefresh, &QTimer::timeout, this, [this] { autoRefreshAsync(); });
    m_positionSave.setSingleShot(true);
    m_positionSave.setInterval(PositionSaveDelayMs);
    connect(&m_positionSave, &QTimer::timeout, this, &ReaderController::savePosition);

    if (m_prefs) {
        try {
            bool ok = false;
            const qreal size = m_prefs->readValue(FontSizeKey).toDouble(&ok);
            if (ok)
                m_fontSize = std::clamp(std::round(size), MinimumFontSize, MaximumFontSize);
        } catch (const StorageError &e) {
            qCDebug(lcState) << "reader text size not read:" << errorText(e);
        }
    }
}

ReaderController::~ReaderController() { savePosition(); }

QString ReaderController::encodePosition(const ReadingPosition &position, qint64 seenAt)
{
    return u"%1 %2 %3"_s.arg(position.chapter).arg(position.offset, 0, 'f', 3).arg(seenAt);
}

std::optional<std::pair<ReadingPosition, qint64>> ReaderController::decodePosition(const QVariant &value)
{
    const QStringList parts = value.toString().split(u' ');
    if (parts.size() != 3)
        return std::nullopt;
    bool chapterOk = false, offsetOk = false, seenOk = false;
    ReadingPosition position{parts[0].toInt(&chapterOk), parts[1].toDouble(&offsetOk)};
    const qint64 seenAt = parts[2].toLongLong(&seenOk);
    if (!chapterOk || !offsetOk || !seenOk || position.chapter < 0 || !std::isfinite(position.offset)
        || position.offset < 0)
        return std::nullopt;
    return std::pair{position, seenAt};
}

void ReaderController::prunePositions(PreferenceStore &prefs, qint64 now)
{
    try {
        const QVariantMap stored = prefs.readGroup(PositionsGroup);
        const qint64 oldest = now - PositionMaxAgeDays * 24 * 3600;
        QStringList drop;
        QList<std::pair<qint64, QString>> kept;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            const auto position = decodePosition(it.value());
            if (!position || position->second < oldest)
                drop << PositionsGroup + u'/' + it.key();
            else
                kept.append({position->second, it.key()});
        }
        if (kept.size() > MaximumPositions) {
            std::sort(kept.begin(), kept.end());
            for (qsizetype i = 0; i < kept.size() - MaximumPositions; ++i)
                drop << PositionsGroup + u'/' + kept.at(i).second;
        }
        prefs.removeValues(drop);
    } catch (const StorageError &e) {
        qCDebug(lcState) << "reading positions not pruned:" << errorText(e);
    }
}

void ReaderController::setBookId(const QString &id)
{
    if (id == m_bookId)
        return;
    m_bookId = id;
    emit bookIdChanged();
}

QString ReaderController::positionKey() const
{
    // Percent-encoded: a settings key must not carry a slash or a backslash of its own.
    const QString key = m_bookId.isEmpty() ? u"task_"_s + QString::number(m_taskId) : u"book_"_s + m_bookId;
    return PositionsGroup + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QString ReaderController::continueText() const
{
    if (!canContinue())
        return {};
    return u"继续阅读 · "_s + bidiIsolate(m_chapters.items().at(m_position->chapter).title);
}

void ReaderController::restorePosition()
{
    // While the first look at the task may still tell the book, the position waits for it:
    // it is kept by book.
    if (m_positionRead || m_taskCheckRunning)
        return;
    m_positionRead = true;
    if (!m_prefs)
        return;
    // Once per run, the positions of books long unopened go.
    static bool pruned = false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!pruned) {
        pruned = true;
        prunePositions(*m_prefs, now);
    }
    try {
        if (const auto stored = decodePosition(m_prefs->readValue(positionKey()))) {
            m_position = stored->first;
            // Opened now: the book is seen again, which keeps its position from expiring.
            m_prefs->writeValue(positionKey(), encodePosition(*m_position, now));
        }
    } catch (const StorageError &e) {
        qCDebug(lcState) << "reading position not read:" << errorText(e);
    }
    m_chapters.setLastRead(lastReadIndex());
    emit positionChanged();
}

void ReaderController::rememberPosition(ReadingPosition position)
{
    if (m_position == position)
        return;
    const bool chapterChanged = !m_position || m_position->chapter != position.chapter;
    m_position = position;
    m_positionDirty = true;
    if (chapterChanged) {
        m_chapters.setLastRead(lastReadIndex());
        emit positionChanged();
        savePosition();
    } else {
        m_positionSave.start();
    }
}

void ReaderController::savePosition()
{
    m_positionSave.stop();
    if (!m_positionDirty || !m_position || !m_prefs)
        return;
    m_positionDirty = false;
    try {
        m_prefs->writeValue(positionKey(), encodePosition(*m_position, QDateTime::currentSecsSinceEpoch()));
    } catch (const StorageError &e) {
        // The position still holds for this page; only the next run forgets it.
        qCDebug(lcState) << "reading position not saved:" << errorText(e);
    }
}

void ReaderController::setReadingOffset(qreal offset)
{
    if (!m_currentIndex || m_chapterLoading || !std::isfinite(offset) || offset < 0)
        return;
    rememberPosition({*m_currentIndex, offset});
}

void ReaderController::continueReading()
{
    if (!canContinue())
        return;
    const ReadingPosition position = *m_position;
    openChapter(position.chapter);
    m_restoreOffset = position.offset;
    m_position = position; // opening the chapter would otherwise start it from its top
    m_positionDirty = false;
}

qreal ReaderController::savedOffset() const
{
    return m_position && m_currentIndex && m_position->chapter == *m_currentIndex ? m_position->offset : 0;
}

void ReaderController::setFontSize(qreal size)
{
    m_fontSize = size;
    // The rows of an outsized paragraph follow the size before the view lays them out.
    m_paragraphs.setPixelSize(int(size));
    emit fontSizeChanged();
    if (!m_prefs)
        return;
    try {
        m_prefs->writeValue(FontSizeKey, int(m_fontSize));
    } catch (const StorageError &e) {
        qCDebug(lcState) << "reader text size not saved:" << errorText(e);
    }
}

QString ReaderController::bookTitleFor(const std::optional<QString> &metaTitle, const QString &passedTitle)
{
    // An empty meta title still counts as the service's title.
    return metaTitle ? *metaTitle : passedTitle;
}

void ReaderController::setTaskId(qint64 id)
{
    if (id == m_taskId)
        return;
    m_taskId = id;
    emit taskIdChanged();
}

void ReaderController::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

QString ReaderController::barTitle() const { return m_bookTitle.isEmpty() ? u"在线阅读"_s : m_bookTitle; }

QString ReaderController::currentChapterTitle() const
{
    if (!m_currentIndex || *m_currentIndex < 0 || *m_currentIndex >= chapterCount())
        return {};
    return m_chapters.items().at(*m_currentIndex).title;
}

QString ReaderController::counterText() const
{
    if (!m_currentIndex)
        return {};
    return QString::number(*m_currentIndex + 1) + u" / "_s + QString::number(chapterCount());
}

void ReaderController::setContent(const QString &content, bool chapterLoading)
{
    m_chapterLoading = chapterLoading;
    m_paragraphs.setText(content);
    emit contentChanged();
}

void ReaderController::load() { loadAsync(); }

namespace {
// Counts a load as running for as long as the coroutine lives, whichever way it ends.
class RunningLoad {
public:
    RunningLoad(QObject *owner, int &count) : m_owner(owner), m_count(count) { ++m_count; }
    ~RunningLoad()
    {
        if (m_owner)
            --m_count;
    }
    RunningLoad(const RunningLoad &) = delete;
    RunningLoad &operator=(const RunningLoad &) = delete;

private:
    QPointer<QObject> m_owner;
    int &m_count;
};
} // namespace

void ReaderController::applyChapters(QList<Chapter> chapters)
{
    m_listLoaded = true;
    const int before = chapterCount();
    const bool couldContinue = canContinue();
    m_chapters.replace(std::move(chapters));
    emit chaptersChanged();
    if (before != chapterCount())
        emit chapterChanged(); // the counter and the next-chapter state follow the count
    if (couldContinue != canContinue()) {
        m_chapters.setLastRead(lastReadIndex());
        emit positionChanged();
    }
}

QCoro::Task<> ReaderController::loadAsync()
{
    setLoading(true);
    setError(std::nullopt);
    RunningLoad running(this, m_loadsRunning);

    // One after the other: a failed meta request means no chapter list request. A newer load
    // owns the page: this one's answers are then dropped, and it asks nothing more.
    const auto ticket = m_loads.start();
    auto meta = co_await run(m_api.fetchBookMeta(m_taskId), Failure::InBanner, {}, ticket);
    if (meta.dropped)
        co_return;
    std::optional<QList<Chapter>> chapters;
    if (meta.ok()) {
        auto list = co_await run(m_api.fetchChapters(m_taskId), Failure::InBanner, {}, ticket);
        if (list.dropped)
            co_return;
        chapters = std::move(list.value);
    }
    if (chapters) {
        const QString bookTitle = bookTitleFor(meta->title, m_title);
        if (bookTitle != m_bookTitle) {
            m_bookTitle = bookTitle;
            emit bookTitleChanged();
        }
        applyChapters(std::move(*chapters));
        setRefreshError({});
        restorePosition();
    }
    setLoading(false);
}

void ReaderController::start()
{
    m_taskCheckRunning = m_bookId.isEmpty();
    loadAsync();
    checkTaskAsync();
}

void ReaderController::setAutoRefresh(bool on)
{
    if (on == m_autoRefresh.isActive())
        return;
    if (on)
        m_autoRefresh.start();
    else
        m_autoRefresh.stop();
    emit autoRefreshingChanged();
}

void ReaderController::setRefreshError(const QString &text)
{
    if (text == m_refreshError)
        return;
    m_refreshError = text;
    emit refreshErrorChanged();
}

QCoro::Task<std::optional<TaskStatus>> ReaderController::fetchTaskStateAsync(bool *ok)
{
    // The book's tasks when the book is known, else the whole list; the task by its ID.
    auto tasks = co_await run(m_api.fetchTasks(m_bookId), Failure::ToCaller);
    *ok = !tasks.dropped && tasks.ok();
    if (!*ok) {
        if (!tasks.dropped)
            qCDebug(lcUi) << "reader: task state not fetched:" << tasks.failure;
        co_return std::nullopt;
    }
    for (const DownloadTask &task : tasks->items.value_or(QList<DownloadTask>())) {
        if (task.id == m_taskId) {
            if (m_bookId.isEmpty() && task.bookId && !task.bookId->isEmpty())
                setBookId(*task.bookId); // opened from a task: the position follows the book
            co_return task.state;
        }
    }
    co_return std::nullopt;
}

namespace {
bool isActive(std::optional<TaskStatus> state)
{
    return state == TaskStatus::Queued || state == TaskStatus::Running;
}
} // namespace

QCoro::Task<> ReaderController::checkTaskAsync()
{
    QPointer<ReaderController> self(this);
    bool ok = false;
    const auto state = co_await fetchTaskStateAsync(&ok);
    if (!self)
        co_return;
    // A state that could not be fetched may still be a running task: the timer asks again.
    if (ok)
        m_taskState = state;
    setAutoRefresh(!ok || isActive(state));
    if (m_taskCheckRunning) {
        m_taskCheckRunning = false;
        if (m_listLoaded)
            restorePosition();
    }
}

QCoro::Task<> ReaderController::autoRefreshAsync()
{
    if (m_loadsRunning > 0)
        co_return; // the load under way answers for this round
    QPointer<ReaderController> self(this);
    RunningLoad running(this, m_loadsRunning);
    // A load started by the user meanwhile replaces this round.
    const auto ticket = m_loads.start();
    bool stateOk = false;
    const auto state = co_await fetchTaskStateAsync(&stateOk);
    if (!self)
        co_return;
    if (stateOk)
        m_taskState = state;

    if (!ticket.isCurrent())
        co_return;
    auto list = co_await run(m_api.fetchChapters(m_taskId), Failure::ToCaller, {}, ticket);
    if (list.dropped)
        co_return;
    if (list.ok()) {
        applyChapters(std::move(*list));
        setRefreshError({});
        setError(std::nullopt);
        restorePosition();
    } else if (m_refreshError.isEmpty()) {
        // Shown once above the chapters already there; later failures do not show it again.
        setRefreshError(list.failure);
    }
    // The last round after the task ended brought its final list.
    if (stateOk && !isActive(state))
        setAutoRefresh(false);
}

void ReaderController::openChapter(int index) { openChapterAsync(index); }

QCoro::Task<> ReaderController::openChapterAsync(int index)
{
    if (index < 0 || index >= chapterCount())
        co_return;
    savePosition(); // the chapter being left, scrolled as it was
    m_currentIndex = index;
    m_restoreOffset = 0;
    setContent({}, true);
    emit chapterChanged();
    rememberPosition({index, 0});

    // The failure takes the chapter's place. Another chapter (or the list) shown by now
    // drops this answer.
    auto text = co_await run(m_api.fetchChapterContent(m_taskId, index), Failure::ToCaller, {},
                             m_chapterLoads.start());
    if (text.dropped)
        co_return;
    // The failure's text may be the service's own words.
    setContent(text.ok() ? *text : u"加载失败: "_s + bidiIsolate(text.failure), false);
}

void ReaderController::refreshChapter() { refreshChapterAsync(); }

QCoro::Task<> ReaderController::refreshChapterAsync()
{
    if (m_currentIndex)
        co_await openChapterAsync(*m_currentIndex);
}

void ReaderController::showList()
{
    if (!m_currentIndex)
        return;
    m_chapterLoads.invalidate(); // a chapter still on its way is no longer wanted
    savePosition();
    m_currentIndex.reset();
    m_restoreOffset = 0;
    setContent({}, false);
    emit chapterChanged();
}

void ReaderController::previousChapter()
{
    if (canPrevious())
        openChapter(*m_currentIndex - 1);
}

void ReaderController::nextChapter()
{
    if (canNext())
        openChapter(*m_currentIndex + 1);
}

void ReaderController::decreaseFont()
{
    if (canDecrease())
        setFontSize(m_fontSize - 1);
}

void ReaderController::increaseFont()
{
    if (canIncrease())
        setFontSize(m_fontSize + 1);
}
