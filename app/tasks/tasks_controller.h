#pragma once

#include "net/models.h"
#include "state/screen_controller.h"
#include "tasks/file_download.h"
#include "tasks/finished_watch.h"
#include "tasks/tasks_model.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AppState;
class QNetworkReply;

// One pending answer of the save dialog: the chosen file, nothing (cancelled), or the screen
// went away while the dialog was open.
class SaveDialogAnswer : public QObject {
    Q_OBJECT

public:
    std::optional<QString> path;
    bool screenGone = false;
    bool done = false; // answered, perhaps before anyone waited for it

signals:
    void answered();
};

// The task list: loads the service's tasks at creation and every five seconds for as long as
// it exists, shows the own or all tasks, cancels waiting and running tasks, saves finished
// files and opens them in the reader. The header's counters live in AppState.
class TasksController : public ScreenController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString countsText READ countsText NOTIFY countsTextChanged)
    Q_PROPERTY(TaskListModel *tasks READ tasks CONSTANT)
    // The list is what the user looks at (the destination shown): finished tasks are seen.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    // Own tasks finished since the list was last on screen (the navigation's badge).
    Q_PROPERTY(int unseenFinished READ unseenFinished NOTIFY unseenFinishedChanged)

public:
    // How often the list reloads while the screen exists.
    static constexpr std::chrono::milliseconds RefreshInterval{5000};
    static constexpr int InactivityTimeoutMs = 30'000;

    explicit TasksController(QObject *parent = nullptr);
    // Tests: a screen working on its own state instance (and its service client).
    explicit TasksController(AppState &state, QObject *parent = nullptr);
    ~TasksController() override;

    void classBegin() override {}
    void componentComplete() override { start(); }

    // What creation does: the first load at once, then the periodic refresh.
    void start();

    // "运行 N · 排队 M" while signed in, "未登录" otherwise.
    static QString countsText(bool loggedIn, qint64 running, qint64 queued);

    int tab() const { return m_tab; }
    bool refreshing() const { return m_refreshing; }
    // A task whose file is being saved (the smallest id when several are), if any. Each
    // card reads its own state from the model's `downloading` role.
    std::optional<qint64> downloadingId() const;
    QString countsText() const;
    TaskListModel *tasks() { return &m_model; }
    const TaskListModel &model() const { return m_model; }

    bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);
    int unseenFinished() const { return m_unseenFinished; }

    // Tab buttons: select the tab (also the selected one) and load.
    Q_INVOKABLE void selectTab(int index);
    // Starts a list call unless one is under way.
    Q_INVOKABLE void load();
    QCoro::Task<> loadAsync();
    // Pull-to-refresh: `refreshing` stays on until the call it started ends (a call already
    // under way starts none, and it goes off at once).
    Q_INVOKABLE void pullToRefresh();

    // Asks for confirmation (cancelRequested); confirmCancel is the dialog's yes.
    Q_INVOKABLE void cancel(int row);
    // The dialog's yes, with the task's id as a decimal text (QML numbers cannot hold every id).
    Q_INVOKABLE void confirmCancelKey(const QString &taskKey);
    void confirmCancel(qint64 id) { confirmCancelAsync(id); }
    QCoro::Task<> confirmCancelAsync(qint64 id);

    Q_INVOKABLE void openReader(int row);
    static void openReader(const DownloadTask &task);

    // Saves the file of the task in `row`: fetch, ask where (saveDialogRequested, answered by
    // answerSaveDialog), write, tell.
    // One save per task at a time; saves of different tasks run side by side.
    Q_INVOKABLE void download(int row);
    QCoro::Task<> saveFileAsync(DownloadTask task);
    // Stops the running transfer of the task in `row` (no notice).
    Q_INVOKABLE void cancelDownload(int row);
    void cancelDownloadOf(qint64 id);
    // The save dialog's answer for the oldest open request; an empty address is a cancel. A
    // bare file name or a relative path (typed into the dialog) lies in `folder`. When the
    // chosen file exists, replaceRequested asks first and answerReplace finishes the answer.
    Q_INVOKABLE void answerSaveDialog(const QUrl &file, const QUrl &folder = QUrl());
    // The file a save dialog's answer names: a file address, a path, or a name or relative
    // path typed into the dialog (in `folder`, the dialog's folder).
    static QString resolveSavePath(const QUrl &file, const QString &folder);
    // The answer to replaceRequested: true replaces the file, false writes nothing.
    Q_INVOKABLE void answerReplace(bool replace);
    // Submits the book and format of the failed or canceled own task in `row` again.
    Q_INVOKABLE void retry(int row);
    QCoro::Task<> retryAsync(DownloadTask task);

    void setRefreshIntervalForTesting(std::chrono::milliseconds interval)
    {
        m_refreshTimer.setInterval(interval);
    }
    bool isRefreshing() const { return m_refreshTimer.isActive(); }
    void setInactivityTimeoutForTesting(int ms) { m_inactivityMs = ms; }

signals:
    void tabChanged();
    void refreshingChanged();
    void downloadingIdChanged();
    void onScreenChanged();
    void unseenFinishedChanged();
    // The chosen file exists: ask "「name」已存在，要替换它吗？" (answerReplace).
    void replaceRequested(const QString &message);
    void countsTextChanged();
    void cancelRequested(const QString &taskKey, const QString &message);
    // suggestedFile: the suggested name in `folder` (the user's Downloads folder) as a full
    // file address; folder: where the dialog starts.
    void saveDialogRequested(const QString &suggestedName, const QUrl &suggestedFile,
                             const QString &nameFilter, const QString &extension, const QString &mimeType,
                             const QUrl &folder);

private:
    void setRefreshing(bool refreshing);
    void setDownloading(qint64 id, bool downloading);
    // Fetch, ask, write; the path written, or nothing when the user declined or the screen went.
    QCoro::Task<std::optional<QString>> fetchAndWriteAsync(DownloadTask task);
    void applyFilter();
    QCoro::Task<std::optional<QString>> askSavePath(const DownloadTask &task);
    void requestNextSaveDialog();
    void finishSaveDialog(const std::optional<QString> &path);
    void announceFinished(const QList<DownloadTask> &tasks);
    // The desktop notification's text of a finished task.
    static QString finishedText(const FinishedTask &task);
    // Where a save dialog opens: the folder last saved to (this profile's), else Downloads.
    QString saveFolder() const;

    AppState &m_state;
    TaskListModel m_model;
    int m_tab = 0;
    bool m_refreshing = false;
    QHash<qint64, QPointer<QNetworkReply>> m_transfers; // running file transfers by task
    QSet<qint64> m_canceledDownloads;
    QSet<qint64> m_downloading; // tasks whose save is running
    QTimer m_refreshTimer;
    int m_inactivityMs = InactivityTimeoutMs;
    // Open save dialogs, oldest first; the dialog shows the oldest.
    struct PendingSave {
        QPointer<SaveDialogAnswer> answer;
        SaveDialogOptions options;
    };
    QList<PendingSave> m_saveQueue;
    std::optional<QString> m_replacePath; // the existing file the head of the queue asks about
    bool m_reloadWanted = false; // a load was asked for while one ran
    QSet<qint64> m_retrying;
    FinishedTasksWatch m_finishedWatch;
    bool m_onScreen = false;
    int m_unseenFinished = 0;
};
