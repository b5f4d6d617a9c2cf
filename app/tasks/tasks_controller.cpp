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
    return u"运行 %1 · 排队 %2"_s.arg(running).arg(queued);
}

QString TasksController::countsText() const
{
    return countsText(m_state.isLoggedIn(), m_state.runningCount(), m_state.queuedCount());
}

QVariant TasksController::downloadingIdValue() const
{
    return m_downloadingId ? QVariant::fromValue(*m_downloadingId) : QVariant();
}

void TasksController::setRefreshing(bool refreshing)
{
    if (m_refreshing == refreshing)
        return;
    m_refreshing = refreshing;
    emit refreshingChanged();
}

void TasksController::setDownloadingId(std::optional<qint64> id)
{
    if (m_downloadingId == id)
        return;
    m_downloadingId = id;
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
    emit cancelRequested(task->id, u"确定取消「"_s + bidiIsolate(taskName(*task)) + u"」吗？"_s);
}

void TasksController::confirmCancel(qint64 id) { confirmCancelAsync(id); }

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
    QVariantMap properties{{u"taskId"_s, QVariant::fromValue(task.id)}};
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
    const QString address = task.downloadUrl.value_or(QString());
    if (address.isEmpty())
        co_return;

    QPointer<TasksController> self(this);
    setDownloadingId(task.id);
    QString failure;
    try {
        const QUrl url = serviceUrl(m_state.api().baseUrl(), address);
        if (url.isEmpty())
            throw SaveError(u"下载地址无效"_s);
        const std::unique_ptr<QTemporaryFile> file = co_await fetchToTemporaryFile(url, m_inactivityMs);
        if (!self)
            co_return;
        const std::optional<QString> path = co_await self->askSavePath(task);
        if (!self)
            co_return;
        if (!path) {
            setDownloadingId(std::nullopt);
            co_return;
        }
        writeFileAtomically(*file, *path);
        Notices::shared().show(u"已保存到 "_s + QDir::toNativeSeparators(*path));
        setDownloadingId(std::nullopt);
        co_return;
    } catch (const std::exception &e) {
        failure = ::errorText(e);
    }
    if (!self)
        co_return;
    Notices::shared().show(u"下载失败: "_s + failure);
    setDownloadingId(std::nullopt);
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
    emit saveDialogRequested(options.suggestedName, QUrl::fromLocalFile(options.suggestedName),
                             options.nameFilter(), options.extension, options.mimeType);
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
