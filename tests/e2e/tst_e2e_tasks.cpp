// End to end: the task screen's controller against a running tarvo-devservice. Submit three
// books to a one-worker queue, watch a card go queued -> running -> done with the header
// counters following, cancel a waiting task, and save the finished file through the save
// dialog seam, byte for byte.
#include "coro_test.h"
#include "devservice_harness.h"

#include "memory_secret_store.h"
#include "net/api_service.h"
#include "net/service_url.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "tasks/tasks_controller.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Fetches the URL with an access manager of its own, outside the ApiService under test, so the
// saved file is compared with what the service hands out directly. The isFinished check comes
// first because a reply that has already finished never emits finished again. A reply that takes
// longer than 20 s gives an empty array, which makes the byte comparison fail instead of hanging.
QByteArray plainGet(const QUrl &url)
{
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000))
        return {};
    return reply->readAll();
}

// Finds the task with this id among the tasks the model currently shows. It gives nullopt when no
// refresh has listed the task yet or the model does not show it.
std::optional<DownloadTask> shown(const TasksController &view, qint64 id)
{
    for (const DownloadTask &task : view.model().visibleTasks()) {
        if (task.id == id)
            return task;
    }
    return std::nullopt;
}

// The row index that cancel() and download() take, counted over the same visibleTasks() list as
// shown(). It is -1 when the task is not shown.
int rowOf(const TasksController &view, qint64 id)
{
    const QList<DownloadTask> tasks = view.model().visibleTasks();
    for (int row = 0; row < tasks.size(); ++row) {
        if (tasks[row].id == id)
            return row;
    }
    return -1;
}

} // namespace

// Builds its own ApiService and AppState with createForTesting instead of the shared instances.
// m_dir holds this run's prefs.ini and the saved download.
class E2eTasksTest : public QObject {
    Q_OBJECT

    DevService m_service;
    QTemporaryDir m_dir;

private Q_SLOTS:
    // A single worker runs one task at a time, so the second and third submissions wait in the
    // queue. At 60 ms a chapter the watched task still finishes within the 30 s limit below.
    void initTestCase()
    {
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"60"_s, u"--workers"_s, u"1"_s}),
                 qPrintable(m_service.output()));
    }

    void submitWatchCancelAndSave()
    {
        auto api = ApiService::createForTesting(m_service.baseUrl().toString());
        auto state = AppState::createForTesting(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecretStore::Shared>()), api.get());
        const LoginResponse signedIn = runSync(api->registerUser(u"e2e_tasks"_s, u"tasks pw 1"_s));
        QVERIFY(signedIn.user);
        state->setUser(signedIn.user);

        // Refreshing every 100 ms lets the handler below see each state the watched task passes
        // through. start() has to come before the waits that expect refreshed tasks.
        TasksController view(*state);
        view.setRefreshIntervalForTesting(100ms);
        view.start();

        // value_or(-1) turns a submission that returned no id into a failed check on the next
        // line.
        const qint64 first = runSync(api->submitTask(kBookSnow, u"txt"_s)).id.value_or(-1);
        const qint64 watched = runSync(api->submitTask(kBookShanhai, u"txt"_s)).id.value_or(-1);
        const qint64 toCancel = runSync(api->submitTask(kBookSnow, u"epub"_s)).id.value_or(-1);
        QVERIFY(first > 0 && watched > 0 && toCancel > 0);

        // What the watched card and the header showed, in order, refresh after refresh.
        QStringList chips;
        QStringList positions;
        QList<QPair<qint64, qint64>> counters;
        // Records only when loading turns false, that is, once after each finished refresh. A chip
        // label is added only when it differs from the last one, so chips becomes the run of
        // distinct states, for example 排队中, 下载中, 已完成.
        connect(&view, &TasksController::loadingChanged, &view, [&] {
            if (view.loading())
                return;
            counters << qMakePair(state->runningCount(), state->queuedCount());
            if (auto task = shown(view, watched)) {
                const TaskCard card = buildTaskCard(*task);
                if (chips.isEmpty() || chips.last() != card.chip.label)
                    chips << card.chip.label;
                if (!card.positionLine.isEmpty())
                    positions << card.positionLine;
            }
        });

        // The last task waits behind the other two: cancel it from its card.
        QTRY_VERIFY_WITH_TIMEOUT(shown(view, toCancel) && shown(view, toCancel)->state == TaskStatus::Queued,
                                 10000);
        // cancel() only asks for confirmation. It emits cancelRequested with the task id and the
        // question, which quotes the title between Unicode isolate marks. The cancel request
        // itself starts only when confirmCancel() gets that id.
        QSignalSpy asked(&view, &TasksController::cancelRequested);
        view.cancel(rowOf(view, toCancel));
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked[0][1].toString(), u"确定取消「\u2068书店打烊以后\u2069」吗？"_s);
        view.confirmCancel(asked[0][0].toLongLong());
        QTRY_VERIFY_WITH_TIMEOUT(shown(view, toCancel)->state == TaskStatus::Canceled, 10000);
        QVERIFY(!buildTaskCard(*shown(view, toCancel)).canCancel);

        // The watched task is the second submission, so it runs only after the first one is done.
        QTRY_VERIFY_WITH_TIMEOUT(shown(view, watched)->state == TaskStatus::Done, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(state->runningCount() == 0 && state->queuedCount() == 0, 10000);

        // The card starts out queued, and from its first 下载中 chip on it goes straight to 已完成
        // without falling back.
        QCOMPARE(chips.first(), u"排队中"_s);
        QCOMPARE(chips.mid(chips.indexOf(u"下载中"_s)), (QStringList{u"下载中"_s, u"已完成"_s}));
        QVERIFY(positions.contains(u"队列位置 #1"_s));
        // Either pair may be what a refresh saw. Before the cancel the counts are 1 running and 2
        // queued; after it they are 1 and 1.
        QVERIFY2(counters.contains(qMakePair(qint64(1), qint64(1)))
                     || counters.contains(qMakePair(qint64(1), qint64(2))),
                 "the header never showed a running and a waiting task");
        QVERIFY(counters.contains(qMakePair(qint64(0), qint64(0))));

        // Save the finished file through the dialog seam.
        const DownloadTask done = *shown(view, watched);
        QVERIFY(buildTaskCard(done).canDownload);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        const QString path = m_dir.filePath(u"saved.txt"_s);
        // Answers the save dialog at once with a local file URL in place of a user's choice. The
        // suggested name is the title with the format as its extension.
        connect(&view, &TasksController::saveDialogRequested, &view, [&](const QString &name) {
            QCOMPARE(name, u"山海笔记.txt"_s);
            view.answerSaveDialog(QUrl::fromLocalFile(path));
        });
        view.download(rowOf(view, watched));
        // downloadingId is already set when download() returns. It is cleared by the time the
        // saved-notice has arrived.
        QCOMPARE(view.downloadingId(), std::optional<qint64>(watched));
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 20000);
        QCOMPARE(notices[0][0].toString(), u"已保存到 "_s + QDir::toNativeSeparators(path));
        QCOMPARE(view.downloadingId(), std::nullopt);

        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QVERIFY(bytes.size() > 1000);
        // The expected bytes come from the URL that serviceUrl builds from the API's base URL and
        // the task's downloadUrl.
        QCOMPARE(bytes, plainGet(serviceUrl(api->baseUrl(), *done.downloadUrl)));
        QVERIFY(QString::fromUtf8(bytes).contains(u"山海笔记"_s));
    }
};

// The controllers need no window, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(E2eTasksTest)
#include "tst_e2e_tasks.moc"
