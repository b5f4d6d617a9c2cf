/*
 * Turns download tasks into the texts and flags of their cards, and keeps a list model of the
 * shown tasks in step with each refresh. setTasks and setFilter both pass through apply. apply
 * matches old and new rows by task id and repetition, removes the rows that left, moves the rest
 * into the new order and inserts the new ones, so views keep their items; then it reports only the
 * changed roles of the rows that stayed. Row entries index m_tasks, or, while apply inserts,
 * m_incoming through their bitwise complement. Card texts are built again on each data call rather
 * than stored.
 */
#include "tasks/tasks_model.h"

#include "common/bidi.h"
#include "state/theme.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

// An absent state gives an empty spec (no label, default color); each known state has its own
// label and palette color, and Canceled uses the night shade of the secondary text color.
StatusChipSpec statusChip(std::optional<TaskStatus> state)
{
    if (!state)
        return {};
    switch (*state) {
    case TaskStatus::Queued: return {u"排队中"_s, Palette::Warning};
    case TaskStatus::Running: return {u"下载中"_s, Palette::Accent};
    case TaskStatus::Done: return {u"已完成"_s, Palette::Positive};
    case TaskStatus::Failed: return {u"失败"_s, Palette::Danger};
    case TaskStatus::Canceled: return {u"已取消"_s, Palette::TextSecondary.night};
    }
    return {};
}

// The service's title when there is one, else the id: a task with id 42 and no title reads "任务
// #42".
QString taskName(const DownloadTask &task)
{
    return task.title ? *task.title : u"任务 #"_s + QString::number(task.id);
}

// Builds every text and flag of one card from the task alone; data() and changedRoles() both call
// it, so what a card shows and what counts as a change come from the same code.
TaskCard buildTaskCard(const DownloadTask &task)
{
    TaskCard card;
    card.title = taskName(task);
    // Texts of the service inside our lines are isolated: a right-to-left override in an
    // author's name stays in the name.
    if (task.author && !task.author->isEmpty())
        card.authorLine = u"作者："_s + bidiIsolate(*task.author);

    card.chip = statusChip(task.state);
    const bool queued = task.state == TaskStatus::Queued;
    const bool running = task.state == TaskStatus::Running;
    const bool done = task.state == TaskStatus::Done;

    const QString separator = u" · "_s;
    // The detail opens with the format in capitals, or TXT when the task names none; a running
    // "epub" task with 30 of 120 chapters reads "EPUB · 30/120 章".
    card.detail = task.format ? task.format->toUpper() : u"TXT"_s;
    // A piece already said (the chip's word, the phase again as the error) is said once.
    QStringList said{card.chip.label};
    // Skips missing, empty and already said texts: a task whose phase and error are both the same
    // words shows them once, and a phase equal to the chip's label is not shown at all.
    const auto addText = [&](const std::optional<QString> &text) {
        if (!text || text->isEmpty() || said.contains(*text))
            return;
        said << *text;
        card.detail += separator + bidiIsolate(*text);
    };
    if (task.progress)
        addText(task.progress->phase);
    // Counts out of range (negative, absurd, more saved than there are) are left out, and so
    // is "0/?" of a task that no longer runs: it says nothing.
    if (task.progress && task.progress->savedChapters && saneCount(*task.progress->savedChapters)) {
        const qint64 saved = *task.progress->savedChapters;
        const auto &total = task.progress->chapterTotal;
        if (!total) {
            // With no known total, 5 saved chapters read "5/? 章".
            if (saved > 0 || queued || running)
                card.detail += separator + QString::number(saved) + u"/? 章"_s;
        } else if (saneCount(*total) && saved <= *total) {
            card.detail += separator + QString::number(saved) + u'/' + QString::number(*total) + u" 章"_s;
            // Only running tasks with a positive total get a bar: 30 saved of 120 gives 0.25. A
            // zero total is kept out so the division cannot be by zero, and a count above the
            // total never reaches here.
            if (running && *total > 0)
                card.progress = double(saved) / double(*total);
        }
    }
    addText(task.error);

    // The queue place is shown only for queued tasks at place 1 or later.
    if (queued && task.position && *task.position >= 1 && saneCount(*task.position))
        card.positionLine = u"队列位置 #"_s + QString::number(*task.position);
    // An unknown expiry counts as not expired; only an explicit true hides the download button.
    card.canDownload = done && task.downloadUrl && task.expired != true;
    card.canRead = done;
    card.canCancel = queued || running;
    return card;
}

namespace {

// A row's identity across refreshes: the task id and, for the rare list that repeats an id,
// which repetition it is.
using RowKey = std::pair<qint64, int>;

// Keys the shown rows in row order, counting repetitions per id. Ids 7, 3, 7 give (7,0), (3,0),
// (7,1), so every key is unique, and the second 7 matches the second 7 of the next list.
QList<RowKey> keysOf(const QList<DownloadTask> &tasks, const QList<int> &rows)
{
    QList<RowKey> keys;
    keys.reserve(rows.size());
    QHash<qint64, int> seen;
    for (const int index : rows) {
        const qint64 id = tasks[index].id;
        int occurrence = 0;
        if (auto it = seen.find(id); it != seen.end())
            occurrence = ++*it;
        else
            seen.insert(id, 0);
        keys.append({id, occurrence});
    }
    return keys;
}

// Which entries of `values` form a longest strictly increasing run (patience sorting).
std::vector<bool> longestIncreasing(const QList<int> &values)
{
    const qsizetype n = values.size();
    // tails[k] is the index that ends the increasing run of length k+1 with the smallest last
    // value. The strict < in lower_bound means an equal value replaces a tail instead of extending
    // a run. parent links each entry to the entry before it in its run.
    std::vector<qsizetype> tails; // index of the smallest tail of each run length
    std::vector<qsizetype> parent(static_cast<size_t>(n), -1);
    for (qsizetype i = 0; i < n; ++i) {
        auto pos = std::lower_bound(tails.begin(), tails.end(), values[i],
                                    [&](qsizetype t, int v) { return values[t] < v; });
        if (pos != tails.begin())
            parent[static_cast<size_t>(i)] = *(pos - 1);
        if (pos == tails.end())
            tails.push_back(i);
        else
            *pos = i;
    }
    std::vector<bool> inRun(static_cast<size_t>(n), false);
    // Walks back from the end of the longest run. For values 2, 0, 1, 3 the tails end as indices
    // 1, 2, 3, and the walk marks 3, 2 and 1, so only the leading 2 must move.
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = parent[static_cast<size_t>(i)])
        inRun[static_cast<size_t>(i)] = true;
    return inRun;
}

// Lists the roles whose values differ between two versions of a row, by comparing their built
// cards and their retry answers under the same owner. An empty list means the row needs no
// dataChanged.
QList<int> changedRoles(const DownloadTask &before, const DownloadTask &after, const QString &ownerLower)
{
    QList<int> roles;
    if (before.id != after.id)
        roles << TaskListModel::TaskIdRole << TaskListModel::TaskKeyRole;
    if (TaskListModel::canRetry(before, ownerLower) != TaskListModel::canRetry(after, ownerLower))
        roles << TaskListModel::CanRetryRole;
    const TaskCard a = buildTaskCard(before);
    const TaskCard b = buildTaskCard(after);
    if (a.title != b.title)
        roles << TaskListModel::TitleRole;
    if (a.authorLine != b.authorLine)
        roles << TaskListModel::AuthorLineRole;
    if (a.detail != b.detail)
        roles << TaskListModel::DetailRole;
    if (a.chip.label != b.chip.label)
        roles << TaskListModel::StateLabelRole << TaskListModel::StatusRole;
    if (a.chip.color != b.chip.color)
        roles << TaskListModel::StateColorRole;
    if (a.positionLine != b.positionLine)
        roles << TaskListModel::PositionLineRole;
    if (a.progress != b.progress)
        roles << TaskListModel::ProgressRole;
    if (a.canDownload != b.canDownload)
        roles << TaskListModel::CanDownloadRole;
    if (a.canRead != b.canRead)
        roles << TaskListModel::CanReadRole;
    if (a.canCancel != b.canCancel)
        roles << TaskListModel::CanCancelRole;
    return roles;
}

// The lower-case names behind the status role, for QML to compare; empty when the state is
// unknown.
QString statusName(std::optional<TaskStatus> state)
{
    if (!state)
        return {};
    switch (*state) {
    case TaskStatus::Queued: return u"queued"_s;
    case TaskStatus::Running: return u"running"_s;
    case TaskStatus::Done: return u"done"_s;
    case TaskStatus::Failed: return u"failed"_s;
    case TaskStatus::Canceled: return u"canceled"_s;
    }
    return {};
}

} // namespace

TaskListModel::TaskListModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent has no children.
int TaskListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {
        {TitleRole, "title"},
        {AuthorLineRole, "authorLine"},
        {DetailRole, "detail"},
        {StateLabelRole, "stateLabel"},
        {StateColorRole, "stateColor"},
        {PositionLineRole, "positionLine"},
        {CanDownloadRole, "canDownload"},
        {CanReadRole, "canRead"},
        {CanCancelRole, "canCancel"},
        {TaskKeyRole, "taskKey"},
        {DownloadingRole, "downloading"},
        {StatusRole, "status"},
        {ProgressRole, "progress"},
        {CanRetryRole, "canRetry"},
    };
}

// An entry of zero or more indexes m_tasks. A negative entry is the complement of an index into
// m_incoming, so -1 reads m_incoming[0] and -3 reads m_incoming[2]. Negative entries exist only
// while apply inserts rows.
const DownloadTask &TaskListModel::taskOfRow(qsizetype row) const
{
    const int index = m_rows[row];
    return index >= 0 ? m_tasks[index] : m_incoming[~index];
}

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DownloadTask &task = taskOfRow(index.row());
    // The id, key, downloading, status and retry roles are answered without a card; every other
    // role builds the card anew on each call.
    if (role == TaskIdRole)
        return QVariant::fromValue(task.id);
    if (role == TaskKeyRole)
        return QString::number(task.id);
    if (role == DownloadingRole)
        return m_downloading.contains(task.id);
    if (role == StatusRole)
        return statusName(task.state);
    if (role == CanRetryRole)
        return canRetry(task, m_ownerLower.value_or(QString()));
    const TaskCard card = buildTaskCard(task);
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return card.title;
    case AuthorLineRole: return card.authorLine;
    case DetailRole: return card.detail;
    case StateLabelRole: return card.chip.label;
    case StateColorRole: return QColor::fromRgba(card.chip.color);
    case PositionLineRole: return card.positionLine;
    case ProgressRole: return card.progress;
    case CanDownloadRole: return card.canDownload;
    case CanReadRole: return card.canRead;
    case CanCancelRole: return card.canCancel;
    default: return {};
    }
}

void TaskListModel::setDownloading(qint64 id, bool downloading)
{
    // A state that does not change sends nothing.
    if (downloading == m_downloading.contains(id))
        return;
    if (downloading)
        m_downloading.insert(id);
    else
        m_downloading.remove(id);
    // Every row with the id is told, because a list may repeat an id.
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (taskOfRow(row).id == id) {
            const QModelIndex at = index(int(row));
            emit dataChanged(at, at, {DownloadingRole});
        }
    }
}

// Only failed or canceled tasks with a book id, and only for a non-empty user. Case is ignored on
// both sides; a task without a username compares as empty and so never matches.
bool TaskListModel::canRetry(const DownloadTask &task, const QString &username)
{
    const bool ended = task.state == TaskStatus::Failed || task.state == TaskStatus::Canceled;
    return ended && task.bookId && !task.bookId->isEmpty() && !username.isEmpty()
           && task.username.value_or(QString()).toLower() == username.toLower();
}

// Own-only with no known owner shows no rows at all. The owner arrives already lowered by
// setFilter.
bool TaskListModel::shows(const DownloadTask &task, bool ownOnly, const std::optional<QString> &ownerLower)
{
    if (!ownOnly)
        return true;
    if (!ownerLower)
        return false;
    // toLower() hands back the same string when there is nothing to lower.
    return task.username.value_or(QString()).toLower() == *ownerLower;
}

QList<int> TaskListModel::visibleRows(const QList<DownloadTask> &tasks) const
{
    QList<int> rows;
    rows.reserve(tasks.size());
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (shows(tasks[i], m_ownOnly, m_ownerLower))
            rows.append(static_cast<int>(i));
    }
    return rows;
}

void TaskListModel::setTasks(QList<DownloadTask> tasks)
{
    QList<int> rows = visibleRows(tasks);
    apply(std::move(tasks), std::move(rows));
}

void TaskListModel::setFilter(bool ownOnly, const std::optional<QString> &owner)
{
    // The old owner is kept because apply judges rows under the new owner only. A change of owner
    // alone leaves the tasks equal, so apply reports nothing, and the loop below sends the retry
    // role for every row whose answer flips.
    const QString ownerBefore = m_ownerLower.value_or(QString());
    m_ownOnly = ownOnly;
    m_ownerLower = owner ? std::optional<QString>(owner->toLower()) : std::nullopt;
    apply(m_tasks, visibleRows(m_tasks));
    // Whose tasks may be submitted again: the rows whose answer the new owner changes.
    const QString ownerAfter = m_ownerLower.value_or(QString());
    if (ownerAfter != ownerBefore) {
        for (int row = 0; row < int(m_rows.size()); ++row) {
            const DownloadTask &task = taskOfRow(row);
            if (canRetry(task, ownerBefore) != canRetry(task, ownerAfter))
                emit dataChanged(index(row), index(row), {CanRetryRole});
        }
    }
}

QList<DownloadTask> TaskListModel::visibleTasks() const
{
    QList<DownloadTask> out;
    out.reserve(m_rows.size());
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        out.append(taskOfRow(row));
    return out;
}

std::optional<DownloadTask> TaskListModel::taskAt(int row) const
{
    // Rows out of range, -1 included, give nothing.
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return taskOfRow(row);
}

void TaskListModel::apply(QList<DownloadTask> next, QList<int> nextRows)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = nextRows.size();
    // Usually the same tasks come back in the same order: then row i stays row i.
    bool sameRows = oldCount == newCount;
    for (qsizetype i = 0; sameRows && i < newCount; ++i)
        sameRows = m_tasks[m_rows[i]].id == next[nextRows[i]].id;

    // Where each shown row goes (-1: it leaves), and for each new row the index of the task it
    // was in the old list (-1: it is new).
    QList<int> targets;
    std::vector<int> keptFrom(static_cast<size_t>(newCount), -1);
    // The fast path: each row keeps its own task index, and no rows are removed, moved or
    // inserted; only changed roles are sent.
    if (sameRows) {
        for (qsizetype i = 0; i < newCount; ++i)
            keptFrom[static_cast<size_t>(i)] = m_rows[i];
    } else {
        // Otherwise rows are matched by key. Shown ids 1, 2, 3 becoming 3, 1, 4 give targets 1,
        // -1, 0, and keptFrom holds the old indices of 3 and 1, then -1 for the new 4.
        const QList<RowKey> oldKeys = keysOf(m_tasks, m_rows);
        const QList<RowKey> newKeys = keysOf(next, nextRows);
        QHash<RowKey, int> newPlace;
        newPlace.reserve(newCount);
        for (qsizetype i = 0; i < newCount; ++i)
            newPlace.insert(newKeys[i], static_cast<int>(i));
        targets.resize(oldCount);
        for (qsizetype r = 0; r < oldCount; ++r) {
            targets[r] = newPlace.value(oldKeys[r], -1);
            if (targets[r] >= 0)
                keptFrom[static_cast<size_t>(targets[r])] = m_rows[r];
        }
    }

    // The old tasks are kept so that changed rows can be compared once m_tasks is replaced.
    const QList<DownloadTask> previous = m_tasks;
    if (!sameRows) {
        // Inserted rows read m_incoming while kept rows still read m_tasks, so a view asking for
        // data during the insert signals sees both kinds.
        m_incoming = next;

        // Removals, from the end so that earlier row numbers stay valid.
        for (qsizetype r = oldCount - 1; r >= 0;) {
            if (targets[r] >= 0) {
                --r;
                continue;
            }
            qsizetype first = r;
            // Joins a run of leaving rows into one removal. targets shrinks together with m_rows
            // so that their indices keep matching; in the example row 1 goes, which leaves targets
            // 1, 0.
            while (first > 0 && targets[first - 1] < 0)
                --first;
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(r));
            m_rows.remove(first, r - first + 1);
            targets.remove(first, r - first + 1);
            endRemoveRows();
            r = first - 1;
        }

        reorder(targets);

        // Insertions: the rows now match the new order except for the rows that are new.
        for (qsizetype i = 0; i < newCount;) {
            // After the removals and moves, the kept rows stand in the new order, so each new row
            // is inserted at its own new index; in the example the 4 goes in at row 2.
            if (keptFrom[static_cast<size_t>(i)] >= 0) {
                ++i;
                continue;
            }
            qsizetype last = i;
            while (last + 1 < newCount && keptFrom[static_cast<size_t>(last + 1)] < 0)
                ++last;
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(last));
            QList<int> fresh;
            fresh.reserve(last - i + 1);
            for (qsizetype k = i; k <= last; ++k)
                fresh.append(~nextRows[k]);
            // Room is made first and then filled with the complement entries for m_incoming.
            m_rows.insert(i, fresh.size(), 0);
            std::copy(fresh.cbegin(), fresh.cend(), m_rows.begin() + i);
            endInsertRows();
            i = last + 1;
        }
    }

    // Both lists are replaced together, which turns every entry back into a plain index into the
    // new m_tasks, so m_incoming can be emptied.
    m_tasks = std::move(next);
    m_rows = std::move(nextRows);
    m_incoming.clear();

    // Each kept row whose task differs gets dataChanged with just its changed roles.
    for (qsizetype i = 0; i < newCount; ++i) {
        const int from = keptFrom[static_cast<size_t>(i)];
        if (from < 0)
            continue;
        const DownloadTask &before = previous[from];
        const DownloadTask &after = m_tasks[m_rows[i]];
        if (before == after)
            continue;
        const QList<int> roles = changedRoles(before, after, m_ownerLower.value_or(QString()));
        if (!roles.isEmpty())
            emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), roles);
    }
    // countChanged follows only a change of count: a list that loses one task and gains another
    // sends none.
    if (oldCount != newCount)
        emit countChanged();
}

// Brings the remaining rows into the order of `targets` (their places in the new list): the
// longest run already in order stays, every other row moves once to just after the row that
// precedes it in the new order.
void TaskListModel::reorder(QList<int> &targets)
{
    // The rows in one longest increasing run of targets stay. Here every target is non-negative
    // and distinct, because removals already ran and keys are unique.
    const std::vector<bool> stays = longestIncreasing(targets);
    const qsizetype moves = std::count(stays.cbegin(), stays.cend(), false);
    if (moves == 0)
        return;

    // Past MoveLimit moves, one layout change replaces the moves: the rows are sorted by target,
    // and each persistent index is carried to its row's new place through newRowOf.
    if (moves > MoveLimit) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        QList<qsizetype> order;
        order.reserve(targets.size());
        for (qsizetype i = 0; i < targets.size(); ++i)
            order.append(i);
        std::sort(order.begin(), order.end(),
                  [&](qsizetype a, qsizetype b) { return targets[a] < targets[b]; });
        QList<int> rows;
        QList<int> sortedTargets;
        rows.reserve(order.size());
        sortedTargets.reserve(order.size());
        std::vector<qsizetype> newRowOf(static_cast<size_t>(order.size()));
        for (qsizetype i = 0; i < order.size(); ++i) {
            rows.append(m_rows[order[i]]);
            sortedTargets.append(targets[order[i]]);
            newRowOf[static_cast<size_t>(order[i])] = i;
        }
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &old : std::as_const(from))
            to.append(index(static_cast<int>(newRowOf[static_cast<size_t>(old.row())]), old.column()));
        m_rows = std::move(rows);
        targets = std::move(sortedTargets);
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    QList<int> moving;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        if (!stays[static_cast<size_t>(i)])
            moving.append(targets[i]);
    }
    std::sort(moving.begin(), moving.end());
    // Rows move in ascending target order, so each one lands after a row that is already in place.
    // Each move scans targets again.
    for (const int target : std::as_const(moving)) {
        const qsizetype from = targets.indexOf(target);
        // Just after the row with the greatest smaller target, or first.
        qsizetype after = -1;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            if (targets[i] < target && (after < 0 || targets[i] > targets[after]))
                after = i;
        }
        const qsizetype dest = after + 1;
        // beginMoveRows refuses a destination equal to the row or just after it; both would leave
        // the row where it is.
        if (dest == from || dest == from + 1)
            continue;
        beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(dest));
        // The destination counts rows before the move, so a row moving down ends at dest - 1. With
        // targets 1, 0 the row with target 1 has dest 2 and ends at row 1, giving targets 0, 1.
        const qsizetype to = from < dest ? dest - 1 : dest;
        m_rows.move(from, to);
        targets.move(from, to);
        endMoveRows();
    }
}
