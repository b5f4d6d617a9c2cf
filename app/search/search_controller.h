#pragma once

#include "net/models.h"
#include "state/screen_controller.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

class ApiService;

// The hits of the last successful search, one row each.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { BookIdRole = Qt::UserRole + 1, TitleRole, AuthorRole, CoverRole, IntroRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<SearchResult> &items() const { return m_items; }
    // A search replaces every hit at once: a reset is the one change there is.
    void replace(QList<SearchResult> items);

private:
    QList<SearchResult> m_items;
};

// The search screen: the search itself, the format choice with its submission, and the
// preview that opens the reader. Replies of a search that a newer one has replaced are
// dropped, so the newest search wins whatever order the replies come in.
class SearchController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)
    Q_PROPERTY(SearchResultsModel *results READ results CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)

public:
    explicit SearchController(QObject *parent = nullptr);
    // Tests: a screen talking to its own service client.
    SearchController(ApiService &api, QObject *parent = nullptr);

    // The query without white space at either end: every White_Space character and U+FEFF.
    static QString trimQuery(const QString &text);
    // The task a preview reuses: the first usable (queued, running or done) EPUB task in the
    // order given, else the first usable task of `username` in any other format.
    static std::optional<qint64> previewTaskId(const QList<DownloadTask> &tasks,
                                               const QString &username = {});

    bool submitting() const { return m_submitting; }
    SearchResultsModel *results() { return &m_results; }
    int resultCount() const { return m_results.rowCount(); }
    const QList<SearchResult> &hits() const { return m_results.items(); }

    // Where a hit's cover is loaded from; an empty URL when there is nothing to load.
    Q_INVOKABLE QUrl coverUrl(const QString &cover) const;

    Q_INVOKABLE void search(const QString &text);
    QCoro::Task<> searchAsync(QString text);

    // The row actions take the row of `results`; the sheet keeps its own copy of the hit.
    Q_INVOKABLE void showFormatSheet(int row);
    Q_INVOKABLE void submitSheetChoice(const QString &format);
    Q_INVOKABLE void preview(int row);
    QCoro::Task<> submitAsync(SearchResult hit, QString format);
    QCoro::Task<> previewAsync(SearchResult hit);

signals:
    void submittingChanged();
    void resultsChanged();
    // The view opens the sheet; `locked` is whether its buttons start disabled.
    void formatSheetRequested(const QString &title, bool locked);

private:
    void setSubmitting(bool submitting);

    ApiService &m_api;
    SearchResultsModel m_results;
    bool m_submitting = false;
    RequestGeneration m_searches;
    std::optional<SearchResult> m_sheetHit;
};
