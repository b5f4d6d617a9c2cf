#pragma once

#include "net/models.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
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
    bool canDownload = false;
    bool canRead = false;
    bool canCancel = false;
    bool operator==(const TaskCard &) const = default;
};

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
        TaskIdRole = Qt::UserRole + 1,
        TitleRole,
        AuthorLineRole,
        DetailRole,
        StateLabelRole,
        StateColorRole,
        PositionLineRole,
        CanDownloadRole,
        CanReadRole,
        CanCancelRole,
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

    void setTasks(QList<DownloadTask> tasks);
    void setFilter(bool ownOnly, const std::optional<QString> &owner);

    const QList<DownloadTask> &tasks() const { return m_tasks; }
    QList<DownloadTask> visibleTasks() const;
    // The task shown in `row`, if there is such a row.
    std::optional<DownloadTask> taskAt(int row) const;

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
};
