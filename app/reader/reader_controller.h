#pragma once

#include "net/models.h"
#include "state/screen_controller.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringListModel>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

class ApiService;

// The book's chapters in service order: the number shown (index + 1) and the title.
class ChapterListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { TitleRole = Qt::UserRole + 1, NumberRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Chapter> &items() const { return m_items; }
    void replace(QList<Chapter> items);

private:
    QList<Chapter> m_items;
};

// The online reader of one task's book: the chapter list, one chapter at a time, the text
// size. A reply that a newer load or a newer chapter request has replaced is dropped, and so
// is every reply that arrives after the page is gone.
class ReaderController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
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
    Q_PROPERTY(QAbstractItemModel *paragraphModel READ paragraphModel CONSTANT)
    Q_PROPERTY(bool chapterLoading READ chapterLoading NOTIFY contentChanged)
    Q_PROPERTY(qreal fontSize READ fontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canDecrease READ canDecrease NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canIncrease READ canIncrease NOTIFY fontSizeChanged)

public:
    static constexpr qreal DefaultFontSize = 17;
    static constexpr qreal MinimumFontSize = 13;
    static constexpr qreal MaximumFontSize = 26;
    // Longer paragraphs are shown in pieces, so no single text item lays out a whole chapter.
    static constexpr qsizetype MaximumPieceLength = 2000;

    explicit ReaderController(QObject *parent = nullptr);
    // Tests: a page talking to its own service client.
    ReaderController(ApiService &api, QObject *parent = nullptr);

    // The title bar's text: the meta title when the service has one, else the one passed in.
    static QString bookTitleFor(const std::optional<QString> &metaTitle, const QString &passedTitle);
    // The chapter text as the lines the view lays out one by one.
    static QStringList splitParagraphs(const QString &text);

    qint64 taskId() const { return m_taskId; }
    void setTaskId(qint64 id);
    QString title() const { return m_title; }
    void setTitle(const QString &title);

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
    QStringListModel *paragraphs() { return &m_paragraphs; }
    QAbstractItemModel *paragraphModel() { return &m_paragraphs; }
    bool chapterLoading() const { return m_chapterLoading; }
    qreal fontSize() const { return m_fontSize; }
    bool canDecrease() const { return m_fontSize > MinimumFontSize; }
    bool canIncrease() const { return m_fontSize < MaximumFontSize; }

    Q_INVOKABLE void load();
    QCoro::Task<> loadAsync();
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

private:
    void setContent(const QString &content, bool chapterLoading);

    ApiService &m_api;
    qint64 m_taskId = 0;
    QString m_title;
    QString m_bookTitle;
    ChapterListModel m_chapters;
    std::optional<int> m_currentIndex;
    QStringListModel m_paragraphs;
    bool m_chapterLoading = false;
    qreal m_fontSize = DefaultFontSize;
    RequestGeneration m_loads;
    RequestGeneration m_chapterLoads;
};
