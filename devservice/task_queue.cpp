#include "task_queue.h"

#include "catalogue.h"
#include "file_store.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

const QString kPhaseToc = u"获取目录"_s;
const QString kPhaseChapters = u"下载章节"_s;
const QString kPhaseDone = u"已完成"_s;

QString buildPhase(const QString &format) { return u"生成 %1 文件"_s.arg(format.toUpper()); }

QString randomName(const QString &format)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int i = 0; i < 24; ++i)
        name += QChar::fromLatin1(alphabet[QRandomGenerator::system()->bounded(36)]);
    return name + u'.' + format;
}

TaskState stateFromName(const QString &name)
{
    for (TaskState s :
         {TaskState::Queued, TaskState::Running, TaskState::Done, TaskState::Failed, TaskState::Canceled}) {
        if (stateName(s) == name)
            return s;
    }
    return TaskState::Failed;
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
    return u"failed"_s;
}

TaskQueue::TaskQueue(Config config, FileStore &files, CoverSource covers, QObject *parent)
    : QObject(parent),
      m_config(config),
      m_files(files),
      m_covers(std::move(covers))
{
}

TaskQueue::~TaskQueue()
{
    for (QFutureWatcher<QByteArray> *watcher : std::as_const(m_builds)) {
        watcher->disconnect(this);
        watcher->waitForFinished();
    }
}

const Task &TaskQueue::submit(const Book &book, const QString &format, const QString &username)
{
    Task task;
    task.id = m_nextId++;
    task.bookId = book.id;
    task.title = book.title;
    task.author = book.author;
    task.format = format;
    task.username = username;
    task.createdAt = QDateTime::currentSecsSinceEpoch();
    const qint64 id = task.id;
    m_tasks.insert(id, task);
    // Start on the next turn of the event loop, so that the reply to the submission still
    // reports the task as waiting with its place in the queue.
    QTimer::singleShot(0, this, &TaskQueue::pump);
    Q_EMIT changed();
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
        task.phase = task.chapterTotal > 0 ? kPhaseChapters : kPhaseToc;
        ++running;
        auto *timer = new QTimer(this);
        timer->setInterval(m_config.chapterMs);
        const qint64 id = task.id;
        connect(timer, &QTimer::timeout, this, [this, id] { advance(id); });
        m_timers.insert(id, timer);
        timer->start();
    }
    Q_EMIT changed();
}

void TaskQueue::advance(qint64 id)
{
    const auto it = m_tasks.find(id);
    const Book *book = it == m_tasks.end() ? nullptr : Catalogue::instance().find(it->bookId);
    if (!book || it->state != TaskState::Running) {
        stopWork(id);
        return;
    }
    Task &task = *it;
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
    if (task.savedChapters >= task.chapterTotal) {
        stopWork(id);
        startBuild(task);
    }
    Q_EMIT changed();
}

void TaskQueue::startBuild(Task &task)
{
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
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, id, watcher] {
        m_builds.remove(id);
        watcher->deleteLater();
        finishBuild(id, watcher->result());
    });
    m_builds.insert(id, watcher);
    const QString format = task.format;
    watcher->setFuture(QtConcurrent::run([content, format] { return buildBookFile(content, format); }));
}

void TaskQueue::finishBuild(qint64 id, const QByteArray &data)
{
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end() || it->state != TaskState::Running)
        return; // cancelled or cleared while the file was being built
    const QString name = randomName(it->format);
    if (data.isEmpty() || !m_files.put(name, data)) {
        fail(*it, u"生成文件失败"_s);
        return;
    }
    it->state = TaskState::Done;
    it->phase = kPhaseDone;
    it->fileName = name;
    it->finishedAtMs = QDateTime::currentMSecsSinceEpoch();
    pump();
}

void TaskQueue::fail(Task &task, const QString &message)
{
    stopWork(task.id);
    task.state = TaskState::Failed;
    task.phase = u"失败"_s;
    task.error = message;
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
    if (it == m_tasks.end() || !it->isActive())
        return false;
    stopWork(id);
    it->state = TaskState::Canceled;
    it->phase = u"已取消"_s;
    it->error = note;
    QTimer::singleShot(0, this, &TaskQueue::pump);
    Q_EMIT changed();
    return true;
}

int TaskQueue::clear()
{
    const int count = total();
    for (const Task &task : std::as_const(m_tasks)) {
        stopWork(task.id);
        if (!task.fileName.isEmpty())
            m_files.remove(task.fileName);
    }
    m_tasks.clear(); // builds still under way find no task and are dropped
    Q_EMIT changed();
    return count;
}

void TaskQueue::expireFinished(int ttlHours)
{
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - ttlHours * m_config.hourMs;
    bool any = false;
    for (Task &task : m_tasks) {
        if (task.state == TaskState::Done && !task.expired && task.finishedAtMs <= cutoff) {
            m_files.remove(task.fileName);
            task.fileName.clear();
            task.expired = true;
            any = true;
        }
    }
    if (any)
        Q_EMIT changed();
}

QJsonObject TaskQueue::toJson(const Task &task) const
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
        o.insert(u"position"_s, positionOf(task.id));
    } else {
        QJsonObject progress{{u"phase"_s, task.phase}, {u"saved_chapters"_s, task.savedChapters}};
        if (task.chapterTotal > 0)
            progress.insert(u"chapter_total"_s, task.chapterTotal);
        o.insert(u"progress"_s, progress);
    }
    if (task.state == TaskState::Done) {
        o.insert(u"expired"_s, task.expired);
        if (!task.expired)
            o.insert(u"download_url"_s, QString(u"/files/"_s + task.fileName));
    }
    if (!task.error.isEmpty())
        o.insert(u"error"_s, task.error);
    return o;
}

QJsonObject TaskQueue::toStorage() const
{
    QJsonArray items;
    for (const Task &t : m_tasks) {
        QJsonObject o = toJson(t);
        o.insert(u"phase"_s, t.phase);
        o.insert(u"saved_chapters"_s, t.savedChapters);
        o.insert(u"chapter_total"_s, t.chapterTotal);
        o.insert(u"finished_at_ms"_s, static_cast<double>(t.finishedAtMs));
        o.insert(u"file_name"_s, t.fileName);
        items.append(o);
    }
    return {{u"next_id"_s, static_cast<double>(m_nextId)}, {u"items"_s, items}};
}

void TaskQueue::restore(const QJsonObject &stored)
{
    m_tasks.clear();
    m_nextId = qMax<qint64>(1, static_cast<qint64>(stored.value(u"next_id"_s).toDouble()));
    for (const QJsonValue &v : stored.value(u"items"_s).toArray()) {
        const QJsonObject o = v.toObject();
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
        if (t.id <= 0 || !Catalogue::instance().find(t.bookId))
            continue;
        // Work interrupted by the last shutdown continues where it stopped.
        if (t.state == TaskState::Running)
            t.state = TaskState::Queued;
        if (t.state == TaskState::Queued && t.savedChapters >= t.chapterTotal && t.chapterTotal > 0)
            t.savedChapters = t.chapterTotal - 1;
        m_tasks.insert(t.id, t);
        m_nextId = qMax(m_nextId, t.id + 1);
    }
    QTimer::singleShot(0, this, &TaskQueue::pump);
}

} // namespace devservice
