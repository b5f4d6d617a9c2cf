/*
 * Turns each loaded task list into the signed-in user's newly finished tasks by checking it
 * against the states kept from the previous list. update rebuilds that record on every call, so
 * only the last list's tasks are remembered. reset, or a list for another user, clears the record,
 * and the next list then only records.
 */
#include "tasks/finished_watch.h"

#include "tasks/tasks_model.h"

namespace {

bool isFinished(const std::optional<TaskStatus> &state)
{
    return state == TaskStatus::Done || state == TaskStatus::Failed;
}

} // namespace

QList<FinishedTask> FinishedTasksWatch::update(const QList<DownloadTask> &tasks, const QString &username)
{
    QList<FinishedTask> finished;
    QHash<qint64, Seen> seen;
    seen.reserve(tasks.size());
    const QString owner = username.toLower();
    if (owner != m_owner) {
        reset();
        m_owner = owner;
    }
    for (const DownloadTask &task : tasks) {
        if (seen.contains(task.id))
            continue; // a task listed twice is told once
        const auto before = m_seen.constFind(task.id);
        const bool known = before != m_seen.cend();
        // The announced flag carries over from the previous list, so a task that stays listed is
        // told only once.
        Seen now{task.state, known && before->announced};
        // A task unknown to the first list is not news; one unknown later was submitted since.
        const bool wasOpen = known ? !isFinished(before->state) : m_primed;
        if (isFinished(task.state) && wasOpen && !now.announced && !owner.isEmpty()
            && task.username.value_or(QString()).toLower() == owner) {
            const bool failed = task.state == TaskStatus::Failed;
            finished.append(
                {task.id, taskName(task), failed, failed ? task.error.value_or(QString()) : QString()});
            now.announced = true;
        }
        seen.insert(task.id, now);
    }
    // Replacing rather than merging forgets tasks that left the list; if such a task is listed
    // again, it counts as unknown after priming and, if finished, is announced again.
    m_seen = std::move(seen);
    m_primed = true;
    return finished;
}

void FinishedTasksWatch::reset()
{
    m_seen.clear();
    m_primed = false;
}
