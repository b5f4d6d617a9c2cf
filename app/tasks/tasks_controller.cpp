#include "tasks/tasks_controller.h"

#include "common/bidi.h"

#include "net/api_service.h"
#include "net/service_url.h"
#include "state/app_state.h"
#include "common/errors.h"
#include "common/logging.h"
#include "state/navigator.h"
#include "state/notices.h"

#include <QDir>

#include <algorithm>
#include <QStandardPaths>
#include <QNetworkReply>
#include <QFuture>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;


TasksController::TasksController(QObject *parent) : TasksController(AppState::shared(), parent) {}

TasksController::TasksController(AppState &state, QObject *parent)
    : ScreenController(parent), m_state(state), m_model(this)
{
    m_refreshTimer.setInterval(RefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TasksController::load);
    connect(&m_state, &AppState::countsChanged, this, &TasksController::countsTextChanged);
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
    if (loading())
        co_return;
    setLoading(true);
    setError(std::nullopt);

    AppState &state = m_state;
    auto response = co_await run(state.api().fetchTasks());
    if (response.dropped)
        co_return;
    if (response.ok()) {
        state.updateCounts(response->running.value_or(0), response->queued.value_or(0));
        m_model.setTasks(std::move(response->items).value_or(QList<DownloadTask>()));
    }
    setLoading(false);
    setRefreshing(false);
}

void TasksController::pullToRefresh()
{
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
    emit cancelRequested(QString::number(task->id), u"确定取消「"_s + bidiIsolate(taskName(*task)) + u"」吗？"_s);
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
    if (task.downloadUrl.value_or(QString()).isEmpty() || m_downloading.contains(task.id))
        co_return;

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
    const bool canceled = m_canceledDownloads.remove(id);
    if (!failure.isNull()) {
        if (!canceled) // the user stopped it, and knows
            Notices::shared().show(u"下载失败: "_s + failure);
    } else if (savedTo) {
        Notices::shared().show(u"已保存到 "_s + QDir::toNativeSeparators(*savedTo));
    }
}

QCoro::Task<std::optional<QString>> TasksController::fetchAndWriteAsync(DownloadTask task)
{
    QPointer<TasksController> self(this);
    const qint64 id = task.id;
    const QUrl url = serviceUrl(m_state.api().baseUrl(), task.downloadUrl.value_or(QString()));
    if (url.isEmpty())
        throw SaveError(u"下载地址无效"_s);
    // A named function, not a temporary inside the co_await: the compiler this builds with
    // destroys such temporaries twice.
    const std::function<void(QNetworkReply *)> started = [self, id](QNetworkReply *reply) {
        if (self)
            self->m_transfers.insert(id, reply);
    };
    const std::unique_ptr<QTemporaryFile> file = co_await fetchToTemporaryFile(url, m_inactivityMs, started);
    if (!self)
        co_return std::nullopt;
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
    const QPointer<QNetworkReply> reply = m_transfers.value(id);
    if (!reply)
        return;
    m_canceledDownloads.insert(id);
    reply->abort();
}

QCoro::Task<std::optional<QString>> TasksController::askSavePath(const DownloadTask &task)
{
    const auto answer = std::make_unique<SaveDialogAnswer>();
    m_saveQueue.append({answer.get(), saveDialogOptions(task)});
    if (m_saveQueue.size() == 1)
        requestNextSaveDialog();
    // A dialog answered at once (a test's) has answered before this waits.
    if (!answer->done)
        co_await qCoro(answer.get(), &SaveDialogAnswer::answered);
    if (answer->screenGone)
        co_return std::nullopt;
    co_return answer->path;
}

void TasksController::requestNextSaveDialog()
{
    if (m_saveQueue.isEmpty())
        return;
    const SaveDialogOptions &options = m_saveQueue.first().options;
    // The dialog starts in the user's Downloads folder, with the suggested name in it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    emit saveDialogRequested(options.suggestedName, QUrl::fromLocalFile(QDir(folder).filePath(options.suggestedName)),
                             options.nameFilter(), options.extension, options.mimeType,
                             QUrl::fromLocalFile(folder));
}

void TasksController::answerSaveDialog(const QUrl &file, const QUrl &folder)
{
    if (m_saveQueue.isEmpty()) {
        qCDebug(lcUi) << "save dialog answered with no save waiting; ignored";
        return;
    }
    const PendingSave pending = m_saveQueue.takeFirst();
    if (pending.answer) {
        if (!file.isEmpty()) {
            QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
            if (QDir::isRelativePath(path) && folder.isLocalFile())
                path = QDir(folder.toLocalFile()).filePath(path);
            pending.answer->path = path;
        }
        pending.answer->done = true;
        emit pending.answer->answered();
    }
    requestNextSaveDialog();
}
