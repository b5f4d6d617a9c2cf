/*
 * Drives the task list screen. It loads the list at start, on each timer tick and after a
 * submission, and feeds every successful list to the finished-task watch for desktop notices and
 * an unseen count. It also handles cancel and retry. A file save runs as a chain: fetch into a
 * temporary file, then a queued save dialog (one shown at a time, with an optional replace
 * question), then a background write. The download flags, live replies and cancel marks are all
 * keyed by task id.
 */
#include "tasks/tasks_controller.h"

#include "common/bidi.h"
#include "common/desktop_notifier.h"

#include "common/errors.h"
#include "common/logging.h"
#include "net/api_service.h"
#include "net/service_url.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "state/notices.h"

#include <QDir>

#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

// Uses the shared application state.
TasksController::TasksController(QObject *parent) : TasksController(AppState::shared(), parent) {}

TasksController::TasksController(AppState &state, QObject *parent)
    : ScreenController(parent),
      m_state(state),
      m_model(this)
{
    m_refreshTimer.setInterval(RefreshInterval);
    // A tick during a running load does nothing, because loadAsync returns at once while loading,
    // so ticks never stack.
    connect(&m_refreshTimer, &QTimer::timeout, this, &TasksController::load);
    connect(&m_state, &AppState::countsChanged, this, &TasksController::countsTextChanged);
    // A new submission shows at once: now, or right after the load under way (which may
    // have been answered before the task existed).
    connect(&m_state, &AppState::taskSubmitted, this, [this] {
        // m_reloadWanted is consumed at the end of loadAsync, so a submission seen mid-load still
        // gets a fresh list.
        if (loading())
            m_reloadWanted = true;
        else
            load();
    });
    // The model's filter takes the user's name, so a change of user re-applies it with the current
    // tab.
    connect(&m_state, &AppState::userChanged, this, [this] {
        applyFilter();
        emit countsTextChanged();
    });
    applyFilter();
}

TasksController::~TasksController()
{
    // Saves waiting for the dialog end without touching this screen.
    for (const PendingSave &pending : std::as_const(m_saveQueue)) {
        // Entries whose answer is null are skipped; the others resume as if the dialog closed, and
        // askSavePath then gives no path.
        if (pending.answer) {
            pending.answer->screenGone = true;
            pending.answer->done = true;
            emit pending.answer->answered();
        }
    }
}

void TasksController::start()
{
    load();
    m_refreshTimer.start();
}

QString TasksController::countsText(bool loggedIn, qint64 running, qint64 queued)
{
    if (!loggedIn)
        return u"未登录"_s;
    // A counter out of range is left out rather than shown raw.
    QStringList parts;
    // If both counts pass saneCount, running 2 and queued 3 give "运行 2 · 排队 3"; if neither passes,
    // the text is empty.
    if (saneCount(running))
        parts << u"运行 %1"_s.arg(running);
    if (saneCount(queued))
        parts << u"排队 %1"_s.arg(queued);
    return parts.join(u" · "_s);
}

QString TasksController::countsText() const
{
    return countsText(m_state.isLoggedIn(), m_state.runningCount(), m_state.queuedCount());
}

std::optional<qint64> TasksController::downloadingId() const
{
    if (m_downloading.isEmpty())
        return std::nullopt;
    // Several files can download at once; the smallest id is reported, e.g. ids {7, 3} give 3.
    return *std::min_element(m_downloading.cbegin(), m_downloading.cend());
}

void TasksController::setRefreshing(bool refreshing)
{
    if (m_refreshing == refreshing)
        return;
    m_refreshing = refreshing;
    emit refreshingChanged();
}

void TasksController::setDownloading(qint64 id, bool downloading)
{
    // An unchanged flag neither touches the model nor emits.
    if (m_downloading.contains(id) == downloading)
        return;
    if (downloading)
        m_downloading.insert(id);
    else
        m_downloading.remove(id);
    m_model.setDownloading(id, downloading);
    emit downloadingIdChanged();
}

void TasksController::applyFilter()
{
    const auto &user = m_state.user();
    m_model.setFilter(m_tab == 0, user ? std::optional<QString>(user->username) : std::nullopt);
}

void TasksController::selectTab(int index)
{
    // Only tabs 0 and 1 exist; any other index is ignored without loading, while selecting the
    // current tab still reloads.
    if (index != 0 && index != 1)
        return;
    if (m_tab != index) {
        m_tab = index;
        applyFilter();
        emit tabChanged();
    }
    load();
}

void TasksController::load() { loadAsync(); }

QCoro::Task<> TasksController::loadAsync()
{
    // A call during a load is dropped here; callers that must not lose it set m_reloadWanted
    // instead.
    if (loading())
        co_return;
    setLoading(true);
    setError(std::nullopt);

    AppState &state = m_state;
    auto response = co_await run(state.api().fetchTasks());
    // A dropped response ends here, before either flag or the model is touched.
    if (response.dropped)
        co_return;
    if (response.ok()) {
        // Missing counts become zero and a missing list becomes empty, which the watch then
        // records as a list with no tasks.
        state.updateCounts(response->running.value_or(0), response->queued.value_or(0));
        QList<DownloadTask> tasks = std::move(response->items).value_or(QList<DownloadTask>());
        // The watch is fed only on success, so a failed load leaves its record of the previous
        // list as it was.
        announceFinished(tasks);
        m_model.setTasks(std::move(tasks));
    }
    setLoading(false);
    setRefreshing(false);
    // The flag is cleared before reloading, so a submission during that next load sets it again.
    if (std::exchange(m_reloadWanted, false))
        load();
}

void TasksController::announceFinished(const QList<DownloadTask> &tasks)
{
    // With no signed-in user the name is empty; the watch then announces nothing but still records
    // the list.
    const QList<FinishedTask> finished =
        m_finishedWatch.update(tasks, m_state.user() ? m_state.user()->username : QString());
    for (const FinishedTask &task : finished)
        DesktopNotifier::shared().notify(finishedText(task), QString());
    // The count grows only while the screen is not shown; setOnScreen clears it.
    if (!finished.isEmpty() && !m_onScreen) {
        m_unseenFinished += int(finished.size());
        emit unseenFinishedChanged();
    }
}

QString TasksController::finishedText(const FinishedTask &task)
{
    // bidiIsolate keeps the direction of the title and error from reordering the surrounding text.
    const QString title = u"《"_s + bidiIsolate(task.title) + u"》"_s;
    if (!task.failed)
        return title + u"已完成，可以下载了"_s;
    return title + u"失败："_s + bidiIsolate(task.error.isEmpty() ? u"未知错误"_s : task.error);
}

void TasksController::setOnScreen(bool onScreen)
{
    if (m_onScreen == onScreen)
        return;
    m_onScreen = onScreen;
    emit onScreenChanged();
    // Coming on screen counts every finished task as seen.
    if (m_onScreen && m_unseenFinished != 0) {
        m_unseenFinished = 0;
        emit unseenFinishedChanged();
    }
}

void TasksController::pullToRefresh()
{
    // A pull during a load clears the spinner at once; the running load's result stands.
    if (loading()) {
        setRefreshing(false);
        return;
    }
    setRefreshing(true);
    load();
}

void TasksController::cancel(int row)
{
    const std::optional<DownloadTask> task = m_model.taskAt(row);
    if (!task)
        return;
    // The id travels as a text key and comes back through confirmCancelKey, which ignores a key
    // that is not a number.
    emit cancelRequested(QString::number(task->id),
                         u"确定取消「"_s + bidiIsolate(taskName(*task)) + u"」吗？"_s);
}

void TasksController::confirmCancelKey(const QString &taskKey)
{
    bool ok = false;
    const qint64 id = taskKey.toLongLong(&ok);
    if (ok)
        confirmCancelAsync(id);
}

QCoro::Task<> TasksController::confirmCancelAsync(qint64 id)
{
    // cancelTask never fails: the next list shows whether it took effect. A list call under
    // way leaves that to the timer.
    auto canceled = co_await run(m_state.api().cancelTask(id), Failure::ToCaller);
    if (!canceled.dropped)
        load();
}

void TasksController::retry(int row)
{
    if (const std::optional<DownloadTask> task = m_model.taskAt(row))
        retryAsync(*task);
}

QCoro::Task<> TasksController::retryAsync(DownloadTask task)
{
    // m_retrying keeps a second tap from submitting the same task twice while the first submission
    // is awaited.
    if (!TaskListModel::canRetry(task, m_state.user() ? m_state.user()->username : QString())
        || m_retrying.contains(task.id))
        co_return;
    const qint64 id = task.id;
    m_retrying.insert(id);
    // The same book in the same format, as the search screen submits it.
    const QString format = task.format.value_or(u"txt"_s).toLower();
    auto response =
        co_await run(m_state.api().submitTask(*task.bookId, format), Failure::AsNotice, u"提交失败: "_s);
    if (response.dropped)
        co_return;
    m_retrying.remove(id);
    if (response.ok()) {
        Notices::shared().showSubmitted(taskName(task), response->position);
        // The submission signal comes back through the constructor's handler, which loads now or
        // after the current load.
        m_state.announceTaskSubmitted();
    }
}

void TasksController::openReader(int row)
{
    if (const std::optional<DownloadTask> task = m_model.taskAt(row))
        openReader(*task);
}

void TasksController::openReader(const DownloadTask &task)
{
    QVariantMap properties{{u"taskId"_s, QString::number(task.id)}};
    if (task.title)
        properties.insert(u"title"_s, *task.title);
    Navigator::shared().open(u"ReaderView"_s, properties);
}

void TasksController::download(int row)
{
    if (const std::optional<DownloadTask> task = m_model.taskAt(row))
        saveFileAsync(*task);
}

QCoro::Task<> TasksController::saveFileAsync(DownloadTask task)
{
    // Nothing happens without an address or while the same task is already downloading.
    if (task.downloadUrl.value_or(QString()).isEmpty() || m_downloading.contains(task.id))
        co_return;

    // The controller can be destroyed during the awaits; after that, no member is touched.
    QPointer<TasksController> self(this);
    const qint64 id = task.id;
    setDownloading(id, true);
    std::optional<QString> savedTo;
    QString failure;
    try {
        savedTo = co_await fetchAndWriteAsync(std::move(task));
    } catch (const std::exception &e) {
        failure = ::errorText(e);
    }
    if (!self)
        co_return;
    m_transfers.remove(id);
    setDownloading(id, false);
    // remove reports whether the user aborted this download, and clears that mark at the same
    // time.
    const bool canceled = m_canceledDownloads.remove(id);
    if (!failure.isNull()) {
        if (!canceled) // the user stopped it, and knows
            Notices::shared().show(u"下载失败: "_s + failure);
    } else if (savedTo) {
        Notices::shared().showSaved(u"已保存到 "_s + QDir::toNativeSeparators(*savedTo), *savedTo);
    }
}

QCoro::Task<std::optional<QString>> TasksController::fetchAndWriteAsync(DownloadTask task)
{
    QPointer<TasksController> self(this);
    const qint64 id = task.id;
    // The download address is resolved against the service base; an empty result is reported as an
    // invalid address.
    const QUrl url = serviceUrl(m_state.api().baseUrl(), task.downloadUrl.value_or(QString()));
    if (url.isEmpty())
        throw SaveError(u"下载地址无效"_s);
    // A named function, not a temporary inside the co_await: the compiler this builds with
    // destroys such temporaries twice.
    const std::function<void(QNetworkReply *)> started = [self, id](QNetworkReply *reply) {
        if (self)
            self->m_transfers.insert(id, reply);
    };
    // The temporary file is owned by this frame. It outlives the dialog and the background write,
    // and it is deleted when this coroutine ends.
    const std::unique_ptr<QTemporaryFile> file = co_await fetchToTemporaryFile(url, m_inactivityMs, started);
    if (!self)
        co_return std::nullopt;
    // From here on, cancelling finds no reply, so the transfer can no longer be aborted.
    m_transfers.remove(id);
    const std::optional<QString> path = co_await askSavePath(task);
    if (!self || !path)
        co_return std::nullopt;
    // Off the UI thread: a large file takes a while to copy.
    const QString failure = co_await writeFileInBackground(file.get(), *path);
    if (!failure.isNull())
        throw SaveError(failure);
    co_return path;
}

void TasksController::cancelDownload(int row)
{
    if (const std::optional<DownloadTask> task = m_model.taskAt(row))
        cancelDownloadOf(task->id);
}

void TasksController::cancelDownloadOf(qint64 id)
{
    // QPointer turns a reply already deleted into null; with no live transfer (for example while
    // the dialog is open), nothing happens.
    const QPointer<QNetworkReply> reply = m_transfers.value(id);
    if (!reply)
        return;
    // The mark is set before abort, so the failure that abort causes in saveFileAsync shows no
    // notice.
    m_canceledDownloads.insert(id);
    reply->abort();
}

QCoro::Task<std::optional<QString>> TasksController::askSavePath(const DownloadTask &task)
{
    // The queue holds a raw pointer to this answer; finishSaveDialog or the destructor sets it and
    // emits answered.
    const auto answer = std::make_unique<SaveDialogAnswer>();
    m_saveQueue.append({answer.get(), saveDialogOptions(task)});
    // Only the head of the queue has a dialog; later saves wait until finishSaveDialog asks for
    // the next one.
    if (m_saveQueue.size() == 1)
        requestNextSaveDialog();
    // A dialog answered at once (a test's) has answered before this waits.
    if (!answer->done)
        co_await qCoro(answer.get(), &SaveDialogAnswer::answered);
    if (answer->screenGone)
        co_return std::nullopt;
    co_return answer->path;
}

namespace {
const QString LastSaveFolderKey = u"tasks/lastSaveFolder"_s;
}

QString TasksController::saveFolder() const
{
    try {
        const QString last = m_state.preferences().readValue(LastSaveFolderKey).toString();
        // A remembered folder counts only while it still exists as a directory.
        if (!last.isEmpty() && QFileInfo(last).isDir())
            return last;
    } catch (const StorageError &e) {
        // Unreadable preferences cost the remembered folder only.
        qCDebug(lcState) << "last save folder not read:" << errorText(e);
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // If the platform gives no download folder, the home folder is used.
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

void TasksController::requestNextSaveDialog()
{
    if (m_saveQueue.isEmpty())
        return;
    const SaveDialogOptions &options = m_saveQueue.first().options;
    // The dialog starts in the folder last saved to, with the suggested name in it.
    const QString folder = saveFolder();
    emit saveDialogRequested(
        options.suggestedName, QUrl::fromLocalFile(QDir(folder).filePath(options.suggestedName)),
        options.nameFilter(), options.extension, options.mimeType, QUrl::fromLocalFile(folder));
}

void TasksController::answerSaveDialog(const QUrl &file, const QUrl &folder)
{
    // While a replace question is open, m_replacePath is set, and a dialog answer is ignored.
    if (m_saveQueue.isEmpty() || m_replacePath) {
        qCDebug(lcUi) << "save dialog answered with no save waiting; ignored";
        return;
    }
    // An empty file address means the dialog was cancelled.
    if (file.isEmpty()) {
        finishSaveDialog(std::nullopt);
        return;
    }
    // The dialog's own folder is used when it is a local one, and the remembered folder otherwise.
    const QString path = resolveSavePath(file, folder.isLocalFile() ? folder.toLocalFile() : saveFolder());
    if (const QFileInfo existing(path); existing.exists() && !existing.isDir()) {
        // Asked here, once, on every platform (the dialog's own question is off). A folder
        // is not replaced: writing to it fails and says so.
        m_replacePath = path;
        emit replaceRequested(u"「"_s + bidiIsolate(QFileInfo(path).fileName())
                              + u"」已存在，要替换它吗？"_s);
        return;
    }
    finishSaveDialog(path);
}

QString TasksController::resolveSavePath(const QUrl &file, const QString &folder)
{
    // A file address, or a bare path (the dialog forms its name field's text into a path
    // without a scheme, or leaves a typed relative name as it is).
    QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    // A full path typed into the name field lands after the folder, joined by a doubled
    // separator ("/home/u/Downloads//tmp/book.txt"): the typed path is meant.
    const QString folderPrefix = QDir::fromNativeSeparators(folder) + u"//"_s;
    // For example, folder "/home/u/Downloads" gives the 19-character prefix "/home/u/Downloads//";
    // from "/home/u/Downloads//tmp/book.txt", mid(18) is "/tmp/book.txt", which is absolute, so it
    // is kept.
    if (!folder.isEmpty() && path.startsWith(folderPrefix)
        && !QDir::isRelativePath(path.mid(folderPrefix.size() - 1)))
        path = path.mid(folderPrefix.size() - 1);
    // A bare name such as "book.txt" is joined to the folder; cleanPath then removes "." and ".."
    // segments.
    if (QDir::isRelativePath(path))
        path = QDir(folder).filePath(path);
    return QDir::cleanPath(path);
}

void TasksController::answerReplace(bool replace)
{
    if (!m_replacePath) {
        qCDebug(lcUi) << "replace question answered with none asked; ignored";
        return;
    }
    // The question is cleared first, so a second answer is ignored.
    const QString path = *std::exchange(m_replacePath, std::nullopt);
    finishSaveDialog(replace ? std::optional<QString>(path) : std::nullopt);
}

void TasksController::finishSaveDialog(const std::optional<QString> &path)
{
    // The head entry is the one whose dialog was shown.
    const PendingSave pending = m_saveQueue.takeFirst();
    if (path) { // the next dialog opens where this one saved
        try {
            // A failed write costs only the remembered folder; the save itself goes on.
            m_state.preferences().writeValue(LastSaveFolderKey, QFileInfo(*path).absolutePath());
        } catch (const StorageError &e) {
            qCDebug(lcState) << "last save folder not remembered:" << errorText(e);
        }
    }
    // A null answer has no waiting save to resume.
    if (pending.answer) {
        pending.answer->path = path;
        pending.answer->done = true;
        emit pending.answer->answered();
    }
    // Opens the next queued dialog, if there is one.
    requestNextSaveDialog();
}
