/*
 * Drives the online reader: a load coroutine fetches a book's metadata and then its chapter list
 * into ChapterListModel, and a chapter coroutine fetches one chapter's text, which is split into
 * paragraph pieces for a string-list model. Each coroutine takes a generation number when it
 * starts and drops its result if the controller is gone or a newer call has bumped the counter, so
 * only the latest load and the latest chapter reach the screen. showList bumps the chapter counter
 * too, so a chapter arriving after the reader returns to the list is discarded.
 */
#include "reader_controller.h"

#include "api_service.h"
#include "errors.h"

#include <QPointer>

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
    // Numbers are 1-based: row 0 is chapter 1.
    case NumberRole: return index.row() + 1;
    default: return {};
    }
}

QHash<int, QByteArray> ChapterListModel::roleNames() const
{
    return {{TitleRole, "title"}, {NumberRole, "number"}};
}

void ChapterListModel::replace(QList<Chapter> items)
{
    if (items == m_items)
        return; // a refresh that found nothing new keeps the rows as they are
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

ReaderController::ReaderController(QObject *parent) : ReaderController(ApiService::shared(), parent) {}

ReaderController::ReaderController(ApiService &api, QObject *parent) : QObject(parent), m_api(api) {}

QString ReaderController::bookTitleFor(const std::optional<QString> &metaTitle, const QString &passedTitle)
{
    // An empty meta title still counts as the service's title.
    return metaTitle ? *metaTitle : passedTitle;
}

QStringList ReaderController::splitParagraphs(const QString &text)
{
    QStringList pieces;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Lines longer than MaximumPieceLength are cut again and again; a line of exactly that
        // length stays whole.
        while (line.size() > MaximumPieceLength) {
            // Cut after the last sentence end or space of the window, never inside a surrogate pair.
            qsizetype cut = MaximumPieceLength;
            // Only the upper half of the window is searched, so each cut piece keeps at least half
            // the limit; with no break there the cut stays at the limit itself.
            for (qsizetype i = MaximumPieceLength; i > MaximumPieceLength / 2; --i) {
                const QChar c = line.at(i - 1);
                if (c == u'。' || c == u'！' || c == u'？' || c == u'.' || c == u'!' || c == u'?'
                    || c.isSpace()) {
                    cut = i;
                    break;
                }
            }
            // If the cut would split a surrogate pair, the high half moves into the next piece.
            if (line.at(cut - 1).isHighSurrogate())
                --cut;
            pieces.append(line.left(cut).toString());
            line = line.mid(cut);
        }
        // The remainder, empty lines included, becomes its own piece, so blank lines survive as
        // empty paragraphs.
        pieces.append(line.toString());
    }
    return pieces;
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
    // With the third of ten chapters open this reads "3 / 10".
    return QString::number(*m_currentIndex + 1) + u" / "_s + QString::number(chapterCount());
}

void ReaderController::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void ReaderController::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void ReaderController::setContent(const QString &content, bool chapterLoading)
{
    m_content = content;
    m_chapterLoading = chapterLoading;
    // Empty content yields no paragraphs rather than one empty piece.
    m_paragraphs.setStringList(content.isEmpty() ? QStringList() : splitParagraphs(content));
    emit contentChanged();
}

void ReaderController::load() { loadTask(); }

QCoro::Task<> ReaderController::loadTask()
{
    const quint64 generation = ++m_loadGeneration;
    setLoading(true);
    setError(std::nullopt);

    QPointer<ReaderController> self(this);
    ApiService &api = m_api;
    const qint64 taskId = m_taskId;
    std::optional<BookMeta> meta;
    std::optional<QList<Chapter>> chapters;
    QString failure;
    try {
        // One after the other: a failed meta request means no chapter list request.
        meta = co_await api.fetchBookMeta(taskId);
        // The second request is skipped when a newer load started while the first was out.
        if (self && generation == self->m_loadGeneration)
            chapters = co_await api.fetchChapters(taskId);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || generation != self->m_loadGeneration)
        co_return; // the page is gone, or a newer load owns it
    // A chapter list is only set after the metadata request succeeded, so meta is present here.
    if (chapters) {
        const QString bookTitle = bookTitleFor(meta->title, m_title);
        if (bookTitle != m_bookTitle) {
            m_bookTitle = bookTitle;
            emit bookTitleChanged();
        }
        const int before = chapterCount();
        m_chapters.replace(std::move(*chapters));
        emit chaptersChanged();
        if (before != chapterCount())
            emit chapterChanged(); // the counter and the next-chapter state follow the count
    } else {
        // A failure of either request leaves the previous book title and chapters in place.
        setError(failure);
    }
    setLoading(false);
}

void ReaderController::openChapter(int index) { openChapterTask(index); }

QCoro::Task<> ReaderController::openChapterTask(int index)
{
    if (index < 0 || index >= chapterCount())
        co_return;
    const quint64 generation = ++m_chapterGeneration;
    m_currentIndex = index;
    // The old text disappears at once and the chapter shows as loading until its text arrives.
    setContent({}, true);
    emit chapterChanged();

    QPointer<ReaderController> self(this);
    QString text;
    try {
        text = co_await m_api.fetchChapterContent(m_taskId, index);
    } catch (...) {
        // A failed fetch is shown as the chapter's text rather than as the page error.
        text = u"加载失败: "_s + errorText(std::current_exception());
    }
    if (!self || generation != self->m_chapterGeneration)
        co_return; // the page is gone, or another chapter (or the list) is shown now
    setContent(text, false);
}

void ReaderController::refreshChapter() { refreshChapterTask(); }

QCoro::Task<> ReaderController::refreshChapterTask()
{
    // Re-opening takes a new generation, so a fetch of the same chapter still in flight is
    // discarded.
    if (m_currentIndex)
        co_await openChapterTask(*m_currentIndex);
}

void ReaderController::showList()
{
    if (!m_currentIndex)
        return;
    ++m_chapterGeneration; // a chapter still on its way is no longer wanted
    m_currentIndex.reset();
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
    if (!canDecrease())
        return;
    m_fontSize -= 1;
    emit fontSizeChanged();
}

void ReaderController::increaseFont()
{
    if (!canIncrease())
        return;
    m_fontSize += 1;
    emit fontSizeChanged();
}
