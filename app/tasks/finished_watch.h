#pragma once

#include "net/models.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A task of the signed-in user that has just finished, as a desktop notification tells it.
struct FinishedTask {
    qint64 id;
    QString title;
    bool failed;
    QString error;
    bool operator==(const FinishedTask &) const = default;
};

// Compares each task list with the one before it and picks the user's own tasks that have
// finished (done or failed) in between, so that the user hears of a finished task once, when
// it happens, and never of what was already finished when the client started.
class FinishedTasksWatch {
public:
    // Feeds one task list as loaded; gives the signed-in user's own tasks that reached done
    // or failed since the previous list. The first list after construction or reset() only
    // records (tasks already finished at start are never announced). A task that appears
    // between two lists already done/failed is announced (it was submitted and finished in
    // between). Ownership: task.username equals `username` case-insensitively; no user
    // (empty username) → nothing is announced. Each task is announced at most once. A list
    // for another user than the previous one starts afresh, as after reset(): what finished
    // before is not that user's news.
    QList<FinishedTask> update(const QList<DownloadTask> &tasks, const QString &username);
    void reset(); // e.g. a new user signed in

private:
    struct Seen {
        std::optional<TaskStatus> state;
        bool announced = false;
    };
    // Only the tasks of the last list: a task that leaves the list is forgotten.
    QHash<qint64, Seen> m_seen;
    bool m_primed = false;
    QString m_owner; // the user of the previous list, lower case
};
