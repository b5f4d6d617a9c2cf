/*
 * Runs the queue of book download tasks in memory, mirrored row by row in StateStore. submit()
 * stores and commits a task before pump() starts it: up to the configured number of workers, each
 * Running task has a QTimer that calls advance() every chapterMs, fetching the table of contents
 * and then one chapter per tick. When every chapter is saved, startBuild() builds the file on a
 * worker thread, and finishBuild() stores it through FileStore and marks the task Done. Every
 * change to a task passes through changed() or changedAll(), which drop the cached JSON fragments,
 * the cached list bodies and the oldest-offered marker that listBody() and expireFinished() rely
 * on.
 */
#include "task_queue.h"

#include "api_error.h"
#include "catalogue.h"
#include "file_store.h"
#include "log.h"
#include "state_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

const QString kPhaseToc = u"获取目录"_s;
const QString kPhaseChapters = u"下载章节"_s;
const QString kPhaseDone = u"已完成"_s;

QString buildPhase(const QString &format) { return u"生成 %1 文件"_s.arg(format.toUpper()); }

// Returns 24 characters, each drawn from the 36 letters and digits by the system generator, plus
// the extension; "epub" gives something like "k3…x9.epub".
QString randomName(const QString &format)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int i = 0; i < 24; ++i)
        name += QChar::fromLatin1(alphabet[QRandomGenerator::system()->bounded(36)]);
    return name + u'.' + format;
}

} // namespace

QString stateName(TaskState state)
{
    switch (state) {
    case TaskState::Queued: return u"queued"_s;
    case TaskState::Running: return u"running"_s;
    case TaskState::Done: return u"done"_s;
    case TaskState::Failed: return u"failed"_s;
    case TaskState::Canceled: return u"canceled"_s;
    }
    // Reached only for a value outside the enumerators; it falls back to the same state that
    // stateFromName() gives unknown names.
    return u"failed"_s;
}

TaskState stateFromName(const QString &name)
{
    for (TaskState s :
         {TaskState::Queued, TaskState::Running, TaskState::Done, TaskState::Failed, TaskState::Canceled}) {
        if (stateName(s) == name)
            return s;
    }
    // An unrecognised stored name loads as Failed, so the task is never restarted.
    return TaskState::Failed;
}

Task taskFromStorage(const QJsonObject &o)
{
    Task t;
    t.id = static_cast<qint64>(o.value(u"id"_s).toDouble());
    t.bookId = o.value(u"book_id"_s).toString();
    t.title = o.value(u"title"_s).toString();
    t.author = o.value(u"author"_s).toString();
    t.format = o.value(u"format"_s).toString();
    t.username = o.value(u"username"_s).toString();
    t.state = stateFromName(o.value(u"state"_s).toString());
    t.phase = o.value(u"phase"_s).toString();
    t.savedChapters = o.value(u"saved_chapters"_s).toInt();
    t.chapterTotal = o.value(u"chapter_total"_s).toInt();
    t.error = o.value(u"error"_s).toString();
    t.createdAt = static_cast<qint64>(o.value(u"created_at"_s).toDouble());
    t.finishedAtMs = static_cast<qint64>(o.value(u"finished_at_ms"_s).toDouble());
    t.fileName = o.value(u"file_name"_s).toString();
    t.expired = o.value(u"expired"_s).toBool();
    return t; // the owner's account is matched when the import is stored
}

TaskQueue::TaskQueue(Config config, FileStore &files, StateStore &store, CoverSource covers, QObject *parent)
    : QObject(parent),
      m_config(config),
      m_files(files),
      m_store(store),
      m_covers(std::move(covers))
{
}

void TaskQueue::load()
{
    m_tasks.clear();
    for (Task t : m_store.tasks()) {
        // Tasks whose book is no longer in the catalogue are not loaded; their rows stay in the
        // store.
        if (!Catalogue::instance().find(t.bookId))
            continue;
        // Work interrupted by the last shutdown continues where it stopped.
        if (t.state == TaskState::Running)
            t.state = TaskState::Queued;
        // A task cut off during its build has all its chapters saved but no build running.
        // Stepping back one chapter lets the next tick reach the total again and start the build:
        // total 5, saved 5 becomes 4, and the next tick makes it 5 and builds.
        if (t.state == TaskState::Queued && t.savedChapters >= t.chapterTotal && t.chapterTotal > 0)
            t.savedChapters = t.chapterTotal - 1;
        m_tasks.insert(t.id, t);
    }
    changedAll();
    QTimer::singleShot(0, this, &TaskQueue::pump);
}

void TaskQueue::persist(const Task &task)
{
    try {
        m_store.updateTask(task);
    } catch (const ApiError &e) {
        // Progress writes run from timers outside a request, so a failure is only logged; the task
        // in memory keeps its new state.
        logLine(u"警告：任务 %1 的进度未能保存：%2"_s.arg(task.id).arg(e.message));
    }
}

TaskQueue::~TaskQueue()
{
    for (QFutureWatcher<QByteArray> *watcher : std::as_const(m_builds)) {
        // Disconnecting first keeps the finished handler from running on a queue being destroyed.
        // Waiting then blocks until each running build has returned.
        watcher->disconnect(this);
        watcher->waitForFinished();
    }
}

const Task &TaskQueue::submit(const Book &book, const QString &format, const QString &username,
                              qint64 ownerId)
{
    Task task;
    task.bookId = book.id;
    task.title = book.title;
    task.author = book.author;
    task.format = format;
    task.username = username;
    task.ownerId = ownerId;
    task.createdAt = QDateTime::currentSecsSinceEpoch();
    task.id = m_store.insertTask(task);
    // The commit comes before the task enters m_tasks, so a failed commit throws before the queue
    // changes.
    m_store.commitPending();
    const qint64 id = task.id;
    m_tasks.insert(id, task);
    changed(id);
    // Start on the next turn of the event loop, so that the reply to the submission still
    // reports the task as waiting with its place in the queue.
    QTimer::singleShot(0, this, &TaskQueue::pump);
    return m_tasks[id];
}

const Task *TaskQueue::find(qint64 id) const
{
    const auto it = m_tasks.constFind(id);
    return it == m_tasks.constEnd() ? nullptr : &*it;
}

QList<const Task *> TaskQueue::list(const QString &bookId) const
{
    QList<const Task *> out;
    // Walks backwards, so the newest task comes first; an empty bookId lists every task.
    for (auto it = m_tasks.constEnd(); it != m_tasks.constBegin();) {
        --it;
        if (bookId.isEmpty() || it->bookId == bookId)
            out.append(&*it);
    }
    return out;
}

int TaskQueue::queuedCount() const
{
    return static_cast<int>(std::count_if(m_tasks.begin(), m_tasks.end(),
                                          [](const Task &t) { return t.state == TaskState::Queued; }));
}

int TaskQueue::runningCount() const
{
    return static_cast<int>(std::count_if(m_tasks.begin(), m_tasks.end(),
                                          [](const Task &t) { return t.state == TaskState::Running; }));
}

int TaskQueue::positionOf(qint64 id) const
{
    // Positions start at 1, in iteration order among Queued tasks only; 0 means the task is
    // unknown or not waiting.
    int position = 0;
    for (const Task &task : m_tasks) {
        if (task.state != TaskState::Queued)
            continue;
        ++position;
        if (task.id == id)
            return position;
    }
    return 0;
}

void TaskQueue::pump()
{
    int running = runningCount();
    for (Task &task : m_tasks) {
        if (running >= m_config.workers)
            break;
        if (task.state != TaskState::Queued)
            continue;
        task.state = TaskState::Running;
        // A task resumed after a restart already knows its chapter count and skips the table of
        // contents.
        task.phase = task.chapterTotal > 0 ? kPhaseChapters : kPhaseToc;
        ++running;
        auto *timer = new QTimer(this);
        timer->setInterval(m_config.chapterMs);
        const qint64 id = task.id;
        connect(timer, &QTimer::timeout, this, [this, id] { advance(id); });
        m_timers.insert(id, timer);
        timer->start();
        changed(id);
        persist(task);
    }
}

void TaskQueue::advance(qint64 id)
{
    const auto it = m_tasks.find(id);
    const Book *book = it == m_tasks.end() ? nullptr : Catalogue::instance().find(it->bookId);
    // The timer stops itself once the task is gone, its book has left the catalogue, or it was
    // canceled or failed.
    if (!book || it->state != TaskState::Running) {
        stopWork(id);
        return;
    }
    Task &task = *it;
    // The first tick fetches the table of contents: a failAtChapter of 0 fails here, otherwise
    // chapterTotal is set without saving a chapter. For chapterCount 3 with neither failure, ticks
    // 2 to 4 save chapters 1 to 3 and tick 4 starts the build. With failAtChapter 2, tick 4 fails
    // instead.
    if (task.chapterTotal == 0) {
        if (book->failAtChapter == 0)
            return fail(task, book->failMessage);
        task.chapterTotal = book->chapterCount;
        task.phase = kPhaseChapters;
    } else if (book->failAtChapter > 0 && task.savedChapters == book->failAtChapter) {
        return fail(task, book->failMessage);
    } else {
        ++task.savedChapters;
    }
    // A book with zero chapters reaches this point on its first tick and is built with no
    // chapters.
    if (task.savedChapters >= task.chapterTotal) {
        stopWork(id);
        // The new phase set here is recorded by the changed() and persist() calls below.
        startBuild(task);
    }
    changed(id);
    persist(task);
}

void TaskQueue::startBuild(Task &task)
{
    // advance() has just checked that the book exists.
    const Book *book = Catalogue::instance().find(task.bookId);
    BookContent content;
    content.id = book->id;
    content.title = book->title;
    content.author = book->author;
    content.intro = book->intro;
    if (book->hasCover && task.format == u"epub"_s)
        content.coverPng = m_covers(*book);
    for (int i = 0; i < task.chapterTotal; ++i) {
        content.chapterTitles << Catalogue::chapterTitle(*book, i);
        content.chapterTexts << Catalogue::chapterText(*book, i);
    }
    task.phase = buildPhase(task.format);
    const qint64 id = task.id;
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    // The handler runs on this object's thread. deleteLater() only defers deletion, so result()
    // can still be read afterwards.
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, id, watcher] {
        m_builds.remove(id);
        watcher->deleteLater();
        finishBuild(id, watcher->result());
    });
    m_builds.insert(id, watcher);
    const QString format = task.format;
    // The lambda holds its own copies of the content and format, so the worker thread never
    // touches the task or the queue.
    watcher->setFuture(QtConcurrent::run([content, format] { return buildBookFile(content, format); }));
}

void TaskQueue::finishBuild(qint64 id, const QByteArray &data)
{
    const auto it = m_tasks.find(id);
    // A canceled or cleared task leaves its finished build unused, and the built data is
    // discarded.
    if (it == m_tasks.end() || it->state != TaskState::Running)
        return; // cancelled or cleared while the file was being built
    // An empty result is how a failed build shows itself.
    if (data.isEmpty()) {
        fail(*it, u"生成文件失败"_s);
        return;
    }
    const QString name = randomName(it->format);
    if (const QString error = m_files.put(name, data); !error.isEmpty()) {
        fail(*it, error);
        return;
    }
    // Built on a copy so memory shows Done only after the store accepts it. If the store refuses,
    // the file is removed and the task fails.
    Task done = *it;
    done.state = TaskState::Done;
    done.phase = kPhaseDone;
    done.fileName = name;
    done.finishedAtMs = QDateTime::currentMSecsSinceEpoch();
    try {
        m_store.updateTask(done);
    } catch (const ApiError &e) {
        // A task is offered as finished only once that is stored.
        m_files.remove(name);
        fail(*it, e.message);
        return;
    }
    *it = done;
    changed(id);
    // This task no longer counts as running, so a waiting one can start.
    pump();
}

void TaskQueue::fail(Task &task, const QString &message)
{
    stopWork(task.id);
    task.state = TaskState::Failed;
    task.phase = u"失败"_s;
    task.error = message;
    changed(task.id);
    persist(task);
    // The failed task frees a worker slot for the next waiting one.
    pump();
}

void TaskQueue::stopWork(qint64 id)
{
    if (QTimer *timer = m_timers.take(id))
        timer->deleteLater();
}

bool TaskQueue::cancel(qint64 id, const QString &note)
{
    const auto it = m_tasks.find(id);
    // Only tasks that isActive() accepts can be canceled; for any other, the result is false and
    // nothing is written.
    if (it == m_tasks.end() || !it->isActive())
        return false;
    Task canceled = *it;
    canceled.state = TaskState::Canceled;
    canceled.phase = u"已取消"_s;
    canceled.error = note;
    // Stored and committed first; an ApiError reaches the caller before the timer stops or memory
    // changes. A build still under way is later dropped by finishBuild().
    m_store.updateTask(canceled);
    m_store.commitPending();
    stopWork(id);
    *it = canceled;
    changed(id);
    QTimer::singleShot(0, this, &TaskQueue::pump);
    return true;
}

int TaskQueue::clear()
{
    // Counted before anything is deleted, so the caller learns how many tasks were removed.
    const int count = total();
    m_store.deleteAllTasks();
    m_store.commitPending();
    for (const Task &task : std::as_const(m_tasks)) {
        stopWork(task.id);
        if (!task.fileName.isEmpty())
            m_files.remove(task.fileName);
    }
    m_tasks.clear(); // builds still under way find no task and are dropped
    changedAll();
    return count;
}

void TaskQueue::expireFinished(int ttlHours)
{
    // Asked on every list request: a look at one number when nothing is due.
    if (m_oldestOfferedMs < 0) {
        // The maximum value means no Done task still has a file; -1, set by changed(), means the
        // marker must be recomputed.
        m_oldestOfferedMs = std::numeric_limits<qint64>::max();
        for (const Task &task : std::as_const(m_tasks)) {
            if (task.state == TaskState::Done && !task.expired)
                m_oldestOfferedMs = qMin(m_oldestOfferedMs, task.finishedAtMs);
        }
    }
    // With ttlHours 24 and hourMs 3600000, the cutoff is 86,400,000 ms before now. Any file
    // finished at or before it expires.
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - ttlHours * m_config.hourMs;
    if (m_oldestOfferedMs > cutoff)
        return;
    for (Task &task : m_tasks) {
        if (task.state == TaskState::Done && !task.expired && task.finishedAtMs <= cutoff) {
            m_files.remove(task.fileName);
            task.fileName.clear();
            task.expired = true;
            changed(task.id);
            persist(task);
        }
    }
}

void TaskQueue::changed(qint64 id)
{
    // Only this task's fragment is stale, but every list may contain it, and its finish time may
    // move the oldest-offered marker.
    m_fragments.remove(id);
    m_lists.clear();
    m_oldestOfferedMs = -1;
}

void TaskQueue::changedAll()
{
    m_fragments.clear();
    m_lists.clear();
    m_oldestOfferedMs = -1;
}

QByteArray TaskQueue::fragment(const Task &task, int position)
{
    // A waiting task's place moves with the queue; the others change only through changed().
    if (task.state == TaskState::Queued)
        return QJsonDocument(toJson(task, position)).toJson(QJsonDocument::Compact);
    auto it = m_fragments.constFind(task.id);
    if (it == m_fragments.constEnd())
        it = m_fragments.insert(task.id, QJsonDocument(toJson(task)).toJson(QJsonDocument::Compact));
    return *it;
}

QByteArray TaskQueue::listBody(const QString &bookId)
{
    if (const auto it = m_lists.constFind(bookId); it != m_lists.constEnd())
        return *it;
    // Places in the queue, counted from the oldest waiting task.
    QHash<qint64, int> positions;
    int running = 0;
    for (const Task &task : std::as_const(m_tasks)) {
        if (task.state == TaskState::Queued)
            positions.insert(task.id, int(positions.size()) + 1);
        else if (task.state == TaskState::Running)
            ++running;
    }
    // The items are serialised already and only copied in; around them, the keys in the order
    // QJsonDocument writes them.
    QByteArray body;
    // The size reserved is only an estimate; squeeze() trims the spare capacity once the body is
    // complete.
    body.reserve(64 + qsizetype(m_tasks.size()) * 256);
    body += "{\"items\":[";
    bool first = true;
    for (auto it = m_tasks.constEnd(); it != m_tasks.constBegin();) {
        --it;
        if (!bookId.isEmpty() && it->bookId != bookId)
            continue;
        if (!first)
            body += ',';
        first = false;
        body += fragment(*it, positions.value(it->id));
    }
    body += "],\"queued\":" + QByteArray::number(positions.size())
            + ",\"running\":" + QByteArray::number(running) + '}';
    body.squeeze();
    // Only the lists of real books are kept: the book ID comes from the client.
    if (bookId.isEmpty() || Catalogue::instance().find(bookId))
        m_lists.insert(bookId, body);
    return body;
}

QJsonObject TaskQueue::toJson(const Task &task, int position) const
{
    QJsonObject o{
        {u"id"_s, static_cast<double>(task.id)},
        {u"book_id"_s, task.bookId},
        {u"title"_s, task.title},
        {u"author"_s, task.author},
        {u"format"_s, task.format},
        {u"state"_s, stateName(task.state)},
        {u"username"_s, task.username},
        {u"created_at"_s, static_cast<double>(task.createdAt)},
    };
    if (task.state == TaskState::Queued) {
        // A position of 0 from the caller means none was computed, so it is looked up here.
        o.insert(u"position"_s, position > 0 ? position : positionOf(task.id));
    } else {
        QJsonObject progress{{u"phase"_s, task.phase}, {u"saved_chapters"_s, task.savedChapters}};
        // chapter_total is left out until the table of contents has set it.
        if (task.chapterTotal > 0)
            progress.insert(u"chapter_total"_s, task.chapterTotal);
        o.insert(u"progress"_s, progress);
    }
    if (task.state == TaskState::Done) {
        o.insert(u"expired"_s, task.expired);
        // Once a task has expired, its file is gone and no download URL is given.
        if (!task.expired)
            o.insert(u"download_url"_s, QString(u"/files/"_s + task.fileName));
    }
    if (!task.error.isEmpty())
        o.insert(u"error"_s, task.error);
    return o;
}

} // namespace devservice
