#include "reader/reader_controller.h"

#include "net/api_service.h"
#include "common/errors.h"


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

ReaderController::ReaderController(ApiService &api, QObject *parent)
    : ScreenController(parent, /*loading=*/true), m_api(api)
{
}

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
        while (line.size() > MaximumPieceLength) {
            // Cut after the last sentence end or space of the window, never inside a surrogate pair.
            qsizetype cut = MaximumPieceLength;
            for (qsizetype i = MaximumPieceLength; i > MaximumPieceLength / 2; --i) {
                const QChar c = line.at(i - 1);
                if (c == u'。' || c == u'！' || c == u'？' || c == u'.' || c == u'!' || c == u'?'
                    || c.isSpace()) {
                    cut = i;
                    break;
                }
            }
            if (line.at(cut - 1).isHighSurrogate())
                --cut;
            pieces.append(line.left(cut).toString());
            line = line.mid(cut);
        }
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
    return QString::number(*m_currentIndex + 1) + u" / "_s + QString::number(chapterCount());
}

void ReaderController::setContent(const QString &content, bool chapterLoading)
{
    m_chapterLoading = chapterLoading;
    m_paragraphs.setStringList(content.isEmpty() ? QStringList() : splitParagraphs(content));
    emit contentChanged();
}

void ReaderController::load() { loadAsync(); }

QCoro::Task<> ReaderController::loadAsync()
{
    setLoading(true);
    setError(std::nullopt);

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
        const int before = chapterCount();
        m_chapters.replace(std::move(*chapters));
        emit chaptersChanged();
        if (before != chapterCount())
            emit chapterChanged(); // the counter and the next-chapter state follow the count
    }
    setLoading(false);
}

void ReaderController::openChapter(int index) { openChapterAsync(index); }

QCoro::Task<> ReaderController::openChapterAsync(int index)
{
    if (index < 0 || index >= chapterCount())
        co_return;
    m_currentIndex = index;
    setContent({}, true);
    emit chapterChanged();

    // The failure takes the chapter's place. Another chapter (or the list) shown by now
    // drops this answer.
    auto text = co_await run(m_api.fetchChapterContent(m_taskId, index), Failure::ToCaller, {}, m_chapterLoads.start());
    if (text.dropped)
        co_return;
    setContent(text.ok() ? *text : u"加载失败: "_s + text.failure, false);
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
