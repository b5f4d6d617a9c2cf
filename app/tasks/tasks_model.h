#pragma once

#include "net/models.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The state label of a task card; an empty label draws nothing.
struct StatusChipSpec {
    QString label;
    QRgb color = 0;
    bool operator==(const StatusChipSpec &) const = default;
};

// Everything one task card shows, derived from the task alone. Empty texts are lines the
// card leaves out.
struct TaskCard {
    QString title;
    QString authorLine;
    QString detail;
    StatusChipSpec chip;
    QString positionLine;
    // Saved chapters out of the total, 0–1, while the task runs and both are known; else -1.
    double progress = -1;
    bool canDownload = false;
    bool canRead = false;
    bool canCancel = false;
    bool operator==(const TaskCard &) const = default;
};

// The largest counter, position or chapter number a screen shows; beyond it (or below 0) a
// value from the service is taken as nonsense and its piece of text is left out.
inline constexpr qint64 MaximumShownCount = 100'000'000;
constexpr bool saneCount(qint64 n) { return n >= 0 && n <= MaximumShownCount; }

StatusChipSpec statusChip(std::optional<TaskStatus> state);
TaskCard buildTaskCard(const DownloadTask &task);
// The task's title, or "任务 #" and its id when it has none (an empty title stays empty).
QString taskName(const DownloadTask &task);

// The tasks of the last successful refresh and, as rows, those the selected tab shows. Both a
// new list and a new filter are applied in place by task id: rows that left are removed,
// rows that came are inserted, rows whose place changed are moved, and rows whose content
// changed get dataChanged for exactly the roles that differ. Applying what is already shown
// emits nothing, so the view keeps its delegates, its scroll position and its pressed state.
class TaskListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The task list belongs to TasksController.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1, // C++ only: QML gets the text of TaskKeyRole
        TitleRole,
        AuthorLineRole,
        DetailRole,
        StateLabelRole,
        StateColorRole,
        PositionLineRole,
        CanDownloadRole,
        CanReadRole,
        CanCancelRole,
        // The task id as a decimal text: QML numbers are doubles and cannot hold every id.
        TaskKeyRole,
        // A save of this task's file is running.
        DownloadingRole,
        // The state as the service names it: "queued", "running", "done", "failed",
        // "canceled", or "" for none the client knows.
        StatusRole,
        ProgressRole,
        CanRetryRole,
    };

    // Past this many single-row moves one refresh reorders the rows as one layout change
    // (delegates and scroll position stay, every row is re-read).
    static constexpr int MoveLimit = 256;

    explicit TaskListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_rows.size()); }

    // The own-tasks tab shows the tasks whose owner name equals `owner` in lower case (a task
    // without owner counts as the empty name); without a signed-in user it shows none. The
    // other tab shows every task.
    static bool shows(const DownloadTask &task, bool ownOnly, const std::optional<QString> &ownerLower);
    // "重新提交" is offered for a failed or canceled task of `username` (compared as shows()
    // does) that carries the service's book ID.
    static bool canRetry(const DownloadTask &task, const QString &username);

    void setTasks(QList<DownloadTask> tasks);
    void setFilter(bool ownOnly, const std::optional<QString> &owner);

    const QList<DownloadTask> &tasks() const { return m_tasks; }
    QList<DownloadTask> visibleTasks() const;
    // The task shown in `row`, if there is such a row.
    std::optional<DownloadTask> taskAt(int row) const;

    // Marks the save of task `id` as running or not; its row (if shown) is told.
    void setDownloading(qint64 id, bool downloading);
    bool isDownloading(qint64 id) const { return m_downloading.contains(id); }

signals:
    void countChanged();

private:
    // While rows are being rearranged a row refers to the list being replaced (index >= 0) or
    // to the incoming one (~index); afterwards every row refers to m_tasks.
    const DownloadTask &taskOfRow(qsizetype row) const;
    QList<int> visibleRows(const QList<DownloadTask> &tasks) const;
    void apply(QList<DownloadTask> next, QList<int> nextRows);
    void reorder(QList<int> &targets);

    QList<DownloadTask> m_tasks;
    QList<DownloadTask> m_incoming;
    QList<int> m_rows;
    bool m_ownOnly = false;
    std::optional<QString> m_ownerLower;
    QSet<qint64> m_downloading;
};
