#pragma once

#include "net/models.h"
#include "reader/paragraph_model.h"
#include "state/screen_controller.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

class ApiService;
class PreferenceStore;

// Where a reader stopped in a book: the chapter, and how far its text was scrolled (the
// character of the chapter's text at the top of the view).
struct ReadingPosition {
    int chapter = 0;
    qreal offset = 0;
    bool operator==(const ReadingPosition &) const = default;
};

// The book's chapters in service order: the number shown (index + 1) and the title.
class ChapterListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { TitleRole = Qt::UserRole + 1, NumberRole, LastReadRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Chapter> &items() const { return m_items; }
    // A list that continues the current one (a book still being fetched) only inserts the new
    // rows, so the view keeps its place; any other change resets the model.
    void replace(QList<Chapter> items);
    // The row marked as the last one read (-1: none).
    void setLastRead(int row);

private:
    QList<Chapter> m_items;
    int m_lastRead = -1;
};

// The online reader of one task's book: the chapter list, one chapter at a time, the text
// size. A reply that a newer load or a newer chapter request has replaced is dropped, and so
// is every reply that arrives after the page is gone.
class ReaderController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
    // The task ID as decimal text, as QML hands it on; anything else is no task.
    Q_PROPERTY(QString taskKey READ taskKey WRITE setTaskKey NOTIFY taskIdChanged)
    Q_PROPERTY(QString bookId READ bookId WRITE setBookId NOTIFY bookIdChanged)
    Q_PROPERTY(bool autoRefreshing READ autoRefreshing NOTIFY autoRefreshingChanged)
    Q_PROPERTY(QString refreshError READ refreshError NOTIFY refreshErrorChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY positionChanged)
    Q_PROPERTY(QString continueText READ continueText NOTIFY positionChanged)
    Q_PROPERTY(int lastReadIndex READ lastReadIndex NOTIFY positionChanged)
    Q_PROPERTY(qreal restoreOffset READ restoreOffset NOTIFY contentChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString bookTitle READ bookTitle NOTIFY bookTitleChanged)
    Q_PROPERTY(QString barTitle READ barTitle NOTIFY bookTitleChanged)
    Q_PROPERTY(ChapterListModel *chapters READ chapters CONSTANT)
    Q_PROPERTY(int chapterCount READ chapterCount NOTIFY chaptersChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY chapterChanged)
    Q_PROPERTY(bool reading READ reading NOTIFY chapterChanged)
    Q_PROPERTY(bool showStartReading READ showStartReading NOTIFY chapterChanged)
    Q_PROPERTY(QString currentChapterTitle READ currentChapterTitle NOTIFY chapterChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY chapterChanged)
    Q_PROPERTY(bool canPrevious READ canPrevious NOTIFY chapterChanged)
    Q_PROPERTY(bool canNext READ canNext NOTIFY chapterChanged)
    Q_PROPERTY(ParagraphModel *paragraphModel READ paragraphModel CONSTANT)
    Q_PROPERTY(bool chapterLoading READ chapterLoading NOTIFY contentChanged)
    Q_PROPERTY(qreal fontSize READ fontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canDecrease READ canDecrease NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canIncrease READ canIncrease NOTIFY fontSizeChanged)

public:
    static constexpr qreal DefaultFontSize = 17;
    static constexpr qreal MinimumFontSize = 13;
    static constexpr qreal MaximumFontSize = 26;
    // While the task is queued or running, the chapter list is fetched again this often.
    static constexpr int AutoRefreshMs = 5000;
    // Reading positions of books not opened for this long are dropped, and at most this many
    // are kept (the least recently opened go first).
    static constexpr qint64 PositionMaxAgeDays = 180;
    static constexpr int MaximumPositions = 3000;
    // A scrolled position is written this long after the reader stops scrolling.
    static constexpr int PositionSaveDelayMs = 1500;
    static inline const QString FontSizeKey = QStringLiteral("tarvo_reader_font_size");
    static inline const QString PositionsGroup = QStringLiteral("tarvo_reader_positions");

    // The signed-in profile's preferences, through AppState.
    explicit ReaderController(QObject *parent = nullptr);
    // Tests: a page talking to its own service client; with no preferences store, the text
    // size and the positions live only as long as the page.
    ReaderController(ApiService &api, QObject *parent = nullptr);
    ReaderController(ApiService &api, PreferenceStore *prefs, QObject *parent = nullptr);
    ~ReaderController() override;

    // The stored form of a position, with the time the book was last opened (seconds since
    // the epoch); nothing for a value that is not one.
    static QString encodePosition(const ReadingPosition &position, qint64 seenAt);
    static std::optional<std::pair<ReadingPosition, qint64>> decodePosition(const QVariant &value);
    // Drops from the stored positions those opened before `now` minus the maximum age and,
    // beyond the maximum count, the least recently opened. Store failures are logged only.
    static void prunePositions(PreferenceStore &prefs, qint64 now);

    // The title bar's text: the meta title when the service has one, else the one passed in.
    static QString bookTitleFor(const std::optional<QString> &metaTitle, const QString &passedTitle);

    qint64 taskId() const { return m_taskId; }
    QString taskKey() const { return QString::number(m_taskId); }
    void setTaskKey(const QString &key)
    {
        bool ok = false;
        const qint64 id = key.toLongLong(&ok);
        setTaskId(ok ? id : 0);
    }
    void setTaskId(qint64 id);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString bookId() const { return m_bookId; }
    void setBookId(const QString &id);
    // The key the reading position is kept under: the book when it is known, else the task.
    QString positionKey() const;

    bool autoRefreshing() const { return m_autoRefresh.isActive(); }
    QString refreshError() const { return m_refreshError; }
    std::optional<TaskStatus> taskState() const { return m_taskState; }
    bool canContinue() const { return m_position && m_position->chapter < chapterCount(); }
    QString continueText() const;
    int lastReadIndex() const { return canContinue() ? m_position->chapter : -1; }
    const std::optional<ReadingPosition> &position() const { return m_position; }
    qreal restoreOffset() const { return m_restoreOffset; }

    QString bookTitle() const { return m_bookTitle; }
    QString barTitle() const;
    ChapterListModel *chapters() { return &m_chapters; }
    int chapterCount() const { return m_chapters.rowCount(); }
    int currentIndex() const { return m_currentIndex.value_or(-1); }
    bool reading() const { return m_currentIndex.has_value(); }
    bool showStartReading() const { return chapterCount() > 0 && !m_currentIndex; }
    QString currentChapterTitle() const;
    QString counterText() const;
    bool canPrevious() const { return m_currentIndex && *m_currentIndex >= 1; }
    bool canNext() const { return m_currentIndex && *m_currentIndex + 1 < chapterCount(); }
    ParagraphModel *paragraphs() { return &m_paragraphs; }
    ParagraphModel *paragraphModel() { return &m_paragraphs; }
    bool chapterLoading() const { return m_chapterLoading; }
    qreal fontSize() const { return m_fontSize; }
    bool canDecrease() const { return m_fontSize > MinimumFontSize; }
    bool canIncrease() const { return m_fontSize < MaximumFontSize; }

    // The page is shown: the first load, and the watch on the task's state.
    Q_INVOKABLE void start();
    Q_INVOKABLE void load();
    QCoro::Task<> loadAsync();
    // Asks for the task's state and, while it is queued or running, keeps the list fetching.
    QCoro::Task<> checkTaskAsync();
    // One timed reload: the task's state, then the chapters; skipped while a load runs.
    QCoro::Task<> autoRefreshAsync();
    // "继续阅读": the remembered chapter, scrolled where it was left.
    Q_INVOKABLE void continueReading();
    // The view reports how far the open chapter is scrolled (see ReadingPosition).
    Q_INVOKABLE void setReadingOffset(qreal offset);
    // How far the open chapter was last reported scrolled (0 at its top).
    Q_INVOKABLE qreal savedOffset() const;
    // Writes a position still waiting for its delay.
    Q_INVOKABLE void savePosition();
    Q_INVOKABLE void openChapter(int index);
    QCoro::Task<> openChapterAsync(int index);
    Q_INVOKABLE void refreshChapter();
    QCoro::Task<> refreshChapterAsync();
    // "目录": back to the chapter list.
    Q_INVOKABLE void showList();
    Q_INVOKABLE void previousChapter();
    Q_INVOKABLE void nextChapter();
    Q_INVOKABLE void decreaseFont();
    Q_INVOKABLE void increaseFont();

signals:
    void taskIdChanged();
    void titleChanged();
    void bookTitleChanged();
    void chaptersChanged();
    void chapterChanged();
    void contentChanged();
    void fontSizeChanged();
    void bookIdChanged();
    void autoRefreshingChanged();
    void refreshErrorChanged();
    void positionChanged();

private:
    void setContent(const QString &content, bool chapterLoading);
    void applyChapters(QList<Chapter> chapters);
    void setAutoRefresh(bool on);
    void setRefreshError(const QString &text);
    void restorePosition();
    void rememberPosition(ReadingPosition position);
    void setFontSize(qreal size);
    QCoro::Task<std::optional<TaskStatus>> fetchTaskStateAsync(bool *ok);

    ApiService &m_api;
    qint64 m_taskId = 0;
    QString m_title;
    QString m_bookTitle;
    ChapterListModel m_chapters;
    std::optional<int> m_currentIndex;
    ParagraphModel m_paragraphs;
    bool m_chapterLoading = false;
    qreal m_fontSize = DefaultFontSize;
    RequestGeneration m_loads;
    RequestGeneration m_chapterLoads;

    PreferenceStore *m_prefs = nullptr;
    QString m_bookId;
    QTimer m_autoRefresh;
    QTimer m_positionSave;
    int m_loadsRunning = 0;
    std::optional<TaskStatus> m_taskState;
    QString m_refreshError;
    std::optional<ReadingPosition> m_position;
    bool m_positionRead = false;
    bool m_taskCheckRunning = false; // the first look at the task, which may tell the book
    bool m_listLoaded = false;
    bool m_positionDirty = false;
    qreal m_restoreOffset = 0;
};
