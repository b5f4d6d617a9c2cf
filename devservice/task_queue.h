#pragma once

#include "book_files.h"

#include <QFutureWatcher>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace devservice {

struct Book;
class FileStore;
class StateStore;

enum class TaskState { Queued, Running, Done, Failed, Canceled };

struct Task {
    qint64 id = 0;
    QString bookId;
    QString title;
    QString author;
    QString format; // "txt", "epub" or "pdf"
    QString username; // shown in the list; who may cancel is decided by ownerId
    qint64 ownerId = 0; // the submitting account; 0 when unknown (kept from older versions)
    TaskState state = TaskState::Queued;
    QString phase;
    int savedChapters = 0;
    int chapterTotal = 0; // 0 until the table of contents has been read
    QString error;
    qint64 createdAt = 0; // seconds since the epoch
    qint64 finishedAtMs = 0; // ms since the epoch, for done tasks
    QString fileName; // in the FileStore while the file is offered
    bool expired = false;

    bool isActive() const { return state == TaskState::Queued || state == TaskState::Running; }
};

// The download queue: tasks wait in submission order, up to `workers` run at once, each
// fetching one chapter every `chapterMs` and then building its file on a worker thread.
// Every task lives in the StateStore; the queue keeps the live copy. Changes asked for by a
// request (submit, cancel, clear) are stored and committed before memory changes, and throw
// ApiError when they cannot be stored; the progress of running work is stored as it happens.
class TaskQueue : public QObject {
    Q_OBJECT
public:
    struct Config {
        int chapterMs = 300;
        int workers = 3;
        qint64 hourMs = 3600 * 1000; // length of one hour of download_ttl_hours
    };
    using CoverSource = std::function<QByteArray(const Book &)>;

    TaskQueue(Config config, FileStore &files, StateStore &store, CoverSource covers,
              QObject *parent = nullptr);
    ~TaskQueue() override;

    void load(); // the stored tasks; work interrupted by the last run continues
    const Task &submit(const Book &book, const QString &format, const QString &username, qint64 ownerId);
    const Task *find(qint64 id) const;
    QList<const Task *> list(const QString &bookId = {}) const; // newest first
    int queuedCount() const;
    int runningCount() const;
    int total() const { return static_cast<int>(m_tasks.size()); }
    int positionOf(qint64 id) const; // 1-based place among waiting tasks, 0 if not waiting

    bool cancel(qint64 id, const QString &note);
    int clear();
    void expireFinished(int ttlHours);

    QJsonObject toJson(const Task &task, int position = 0) const;
    // The body of GET /api/tasks (all tasks, or those of one book), newest first. Kept until
    // the queue changes: asking again for an unchanged list costs a copy, not a rebuild. Each
    // finished task's JSON is kept too, so a change rebuilds only what changed.
    QByteArray listBody(const QString &bookId = {});

private:
    void changed(qint64 id); // a task's state, progress or file changed
    void changedAll();
    QByteArray fragment(const Task &task, int position);
    void persist(const Task &task); // progress: a failure is logged, the work goes on
    void pump();
    void advance(qint64 id);
    void startBuild(Task &task);
    void finishBuild(qint64 id, const QByteArray &data);
    void fail(Task &task, const QString &message);
    void stopWork(qint64 id);

    Config m_config;
    FileStore &m_files;
    StateStore &m_store;
    CoverSource m_covers;
    QMap<qint64, Task> m_tasks;
    QHash<qint64, QTimer *> m_timers;
    QHash<qint64, QFutureWatcher<QByteArray> *> m_builds;

    // Serialised JSON, dropped as tasks change (see listBody).
    QHash<qint64, QByteArray> m_fragments; // finished tasks only
    QHash<QString, QByteArray> m_lists; // by book ID, "" for all
    // The earliest finish time among offered files: nothing expires before it.
    qint64 m_oldestOfferedMs = -1; // -1: to be worked out
};

QString stateName(TaskState state);
TaskState stateFromName(const QString &name);
// A task in the form of the old state file (its "tasks" / "items" entries).
Task taskFromStorage(const QJsonObject &stored);

} // namespace devservice
