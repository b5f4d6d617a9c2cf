// TasksController against the scripted server: loading (the guard, success, failures that
// keep the cards and counters, a reply after the screen is gone), tabs, the periodic refresh,
// pull-to-refresh, cancelling and opening the reader.

#include "coro_test.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "state/notices.h"
#include "tasks/tasks_controller.h"
#include "test_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = TestServer::Response;
// Registers Response with Qt's meta-type system, which QTest needs before addColumn<Response> can
// hold it as a data column in the _data functions below.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// One list with counters of 1 running and 2 queued. Task 2 is bob's and has a title; task 1 is
// amy's and has none. For bob the own tab shows only 2, while the all tab shows 2 then 1 in reply
// order.
const QByteArray TwoTasks = R"({"running":1,"queued":2,"items":[
    {"id":2,"title":"山海笔记","state":"queued","position":1,"username":"bob"},
    {"id":1,"state":"running","username":"amy","progress":{"saved_chapters":3}}]})";

// Collects the ids that the current tab lets through, in display order. This is different from
// model().tasks(), which is the whole list the last load received.
QList<qint64> shownIds(const TasksController &view)
{
    QList<qint64> ids;
    for (const DownloadTask &task : view.model().visibleTasks())
        ids << task.id;
    return ids;
}

// Counts recorded requests whose method and target both match exactly; each match adds a bool
// converted to 1. For example, one GET /api/tasks and one DELETE /api/tasks/42 give a count of 1
// for GET /api/tasks.
int countRequests(const TestServer &server, const QByteArray &method, const QByteArray &target)
{
    int n = 0;
    for (const auto &request : server.requests())
        n += request.method == method && request.target == target;
    return n;
}

} // namespace

class TasksControllerTest : public QObject, protected SessionFixture {
    Q_OBJECT

    void signIn(const QString &name)
    {
        // A user with only a name set is enough for the own-tab filter. Later tests show the
        // filter ignores case, with Bob matching bob and AMY matching amy.
        User user;
        user.username = name;
        m_state->setUser(user);
    }

private slots:
    // Every test function starts from a fresh session from the fixture and fails at once if that
    // setup fails.
    void init() { QVERIFY(setUpSession()); }
    void cleanup() { tearDownSession(); }

    // A count outside the accepted range is dropped from the header text, and if both are out of
    // range the text is empty. The signed-out text replaces the counts whatever they are, and the
    // largest qint64 counts as out of range.
    void countsText_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<qint64>("running");
        QTest::addColumn<qint64>("queued");
        QTest::addColumn<QString>("text");
        QTest::newRow("signed in") << true << qint64(1) << qint64(3) << u"运行 1 · 排队 3"_s;
        QTest::newRow("zeros") << true << qint64(0) << qint64(0) << u"运行 0 · 排队 0"_s;
        QTest::newRow("signed out") << false << qint64(1) << qint64(3) << u"未登录"_s;
        QTest::newRow("negative running left out") << true << qint64(-7) << qint64(2) << u"排队 2"_s;
        QTest::newRow("absurd queued left out")
            << true << qint64(1) << std::numeric_limits<qint64>::max() << u"运行 1"_s;
        QTest::newRow("both out of range") << true << qint64(-1) << qint64(-1) << QString();
    }

    void countsText()
    {
        QFETCH(bool, loggedIn);
        QFETCH(qint64, running);
        QFETCH(qint64, queued);
        QFETCH(QString, text);
        // countsText is static here, so no controller or session is involved in these rows.
        QCOMPARE(TasksController::countsText(loggedIn, running, queued), text);
    }

    void loadShowsItemsAndSetsCounters()
    {
        signIn(u"Bob"_s);
        TasksController view(*m_state);
        QSignalSpy counts(m_state.get(), &AppState::countsChanged);
        QSignalSpy header(&view, &TasksController::countsTextChanged);
        m_server->enqueue(Response::json(200, TwoTasks));

        runSync(view.loadAsync());

        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].target, "/api/tasks"_ba);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(header.count(), 1);
        QCOMPARE(view.countsText(), u"运行 1 · 排队 2"_s);
        QCOMPARE(view.model().tasks().size(), 2);
        QCOMPARE(shownIds(view), QList<qint64>{2}); // own tab: bob's task only
        QVERIFY(!view.loading());
        QVERIFY(!view.hasError());

        // Without the counters the header reads zero; without items the list is empty.
        m_server->enqueue(Response::json(200, R"({"items":null})"));
        // The second load replaces both the counters and the list from the new reply.
        runSync(view.loadAsync());
        QCOMPARE(view.countsText(), u"运行 0 · 排队 0"_s);
        QCOMPARE(view.model().tasks().size(), 0);
    }

    // A submission elsewhere reloads the list at once; one made while a load runs reloads
    // right after it (that load may have been answered before the task existed).
    void submissionReloadsTheList()
    {
        TasksController view(*m_state);
        m_server->enqueue(Response::json(200, TwoTasks));
        // The announcement alone starts a load, without any call on the view; QTRY waits for it to
        // reach the server.
        m_state->announceTaskSubmitted();
        QTRY_COMPARE(countRequests(*m_server, "GET", "/api/tasks"), 1);
        QTRY_VERIFY(!view.loading());

        // A deferred reply is held until answer() releases it, so this load stays in flight while
        // the submissions below arrive.
        m_server->enqueue(Response::deferred());
        view.load();
        QTRY_COMPARE(countRequests(*m_server, "GET", "/api/tasks"), 2);
        m_state->announceTaskSubmitted();
        m_state->announceTaskSubmitted(); // two submissions, one more load
        QTest::qWait(100);
        QCOMPARE(countRequests(*m_server, "GET", "/api/tasks"), 2);
        m_server->enqueue(Response::json(200, TwoTasks));
        // Index 1 is the second GET, the one held open. Its empty list is applied, and then the
        // queued follow-up brings TwoTasks, so the model ends with two tasks.
        m_server->answer(1, Response::json(200, R"({"items":[]})"));
        QTRY_COMPARE(countRequests(*m_server, "GET", "/api/tasks"), 3);
        QTRY_COMPARE(view.model().tasks().size(), 2);
        // A short wait confirms that the two submissions made during the load produced only one
        // extra load.
        QTest::qWait(100);
        QCOMPARE(countRequests(*m_server, "GET", "/api/tasks"), 3);
    }

    // "重新提交" for the user's own failed or canceled task with a book ID: the same book and
    // format once more, with the submission's notice and a reload; no retry for others'
    // tasks, running ones or tasks without a book ID, and a double click sends one request.
    void retrySubmitsTheSameBookAndFormat()
    {
        signIn(u"bob"_s);
        TasksController view(*m_state);
        // Tab 1 shows every task, so all five rows are visible; selecting it also starts the load
        // that the next reply answers.
        view.selectTab(1);
        m_server->enqueue(Response::json(200, R"({"items":[
            {"id":1,"title":"山海笔记","book_id":"7351","format":"PDF","state":"failed","username":"Bob"},
            {"id":2,"title":"已取消","book_id":"88","state":"canceled","username":"bob"},
            {"id":3,"title":"无书号","state":"failed","username":"bob"},
            {"id":4,"title":"别人的","book_id":"9","state":"failed","username":"amy"},
            {"id":5,"title":"运行中","book_id":"10","state":"running","username":"bob"}]})"));
        QTRY_COMPARE(view.model().rowCount(), 5);
        QTRY_VERIFY(!view.loading());
        QList<bool> offered;
        for (int row = 0; row < 5; ++row)
            offered << view.model().data(view.model().index(row), TaskListModel::CanRetryRole).toBool();
        QCOMPARE(offered, (QList<bool>{true, true, false, false, false}));

        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        // Holding the POST open makes the second retry(0) arrive while the first is still in
        // flight; only one request may go out.
        m_server->enqueue(Response::deferred());
        view.retry(0);
        view.retry(0);
        QTRY_COMPARE(countRequests(*m_server, "POST", "/api/tasks"), 1);
        QTest::qWait(100);
        QCOMPARE(countRequests(*m_server, "POST", "/api/tasks"), 1);
        const auto posts = m_server->requests();
        // The request log mixes GETs and the POST, so the POST is looked up by method rather than
        // by position.
        const auto post =
            std::find_if(posts.cbegin(), posts.cend(), [](const auto &r) { return r.method == "POST"; });
        // The body carries the book ID and the format in lower case: "PDF" becomes "pdf".
        QCOMPARE(QJsonDocument::fromJson(post->body).object(),
                 (QJsonObject{{u"book_id"_s, u"7351"_s}, {u"format"_s, u"pdf"_s}}));

        const int listsBefore = countRequests(*m_server, "GET", "/api/tasks");
        m_server->enqueue(Response::json(200, R"({"items":[]})"));
        // The distance from the start of the log is the POST's index, which answer() uses to
        // release that request.
        m_server->answer(int(post - posts.cbegin()),
                         Response::json(200, R"({"ok":true,"task_id":6,"position":3})"));
        QTRY_COMPARE(notices.size(), 1);
        // The title sits between U+2068 and U+2069 isolation marks, and the queue position comes
        // from the reply's position field.
        QCOMPARE(notices[0][0].toString(), u"已提交：\u2068山海笔记\u2069（队列位置 #3）"_s);
        QTRY_COMPARE(countRequests(*m_server, "GET", "/api/tasks"), listsBefore + 1);

        // Others' tasks and running ones are not sent again whatever calls it.
        view.retry(3);
        view.retry(4);
        // Row 2 has no book ID, so it is refused like the rows above it.
        view.retry(2);
        QTest::qWait(100);
        QCOMPARE(countRequests(*m_server, "POST", "/api/tasks"), 1);
    }

    void loadWhileLoadingStartsNothing()
    {
        TasksController view(*m_state);
        QSignalSpy loading(&view, &TasksController::loadingChanged);
        // A hung reply never arrives, so the first load stays running for the rest of the test.
        m_server->enqueue(Response::hung());
        view.load();
        view.load();
        view.selectTab(1);
        view.pullToRefresh();
        // Two loads, a tab switch and a pull together produce exactly one request.
        QTRY_COMPARE(m_server->requests().size(), 1);
        QTest::qWait(200);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(view.loading());
        // loadingChanged fired once, when loading went true; it never went back to false.
        QCOMPARE(loading.count(), 1);
        QCOMPARE(view.tab(), 1); // the tab changed, only its load was dropped
        QVERIFY(!view.refreshing()); // a pull during a call ends at once
    }

    void failureKeepsCardsAndCounters_data()
    {
        // The Response column relies on the meta-type declaration at the top.
        QTest::addColumn<Response>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << Response::json(500, R"({"error":"服务器繁忙"})") << u"服务器繁忙"_s;
        QTest::newRow("signed out") << Response::json(401, R"({"error":"x"})") << u"未登录或登录已过期"_s;
        // A body that is not JSON fails even with status 200, and the message includes that
        // status.
        QTest::newRow("not JSON") << Response::json(200, "<html>") << u"响应解析失败 (200)"_s;
        // The field title holds a number. The error names the field, and the counters of 9 in this
        // reply must not be applied.
        QTest::newRow("mistyped field")
            << Response::json(200, R"({"running":9,"queued":9,"items":[{"id":3,"title":5}]})") << u"title"_s;
        QTest::newRow("connection dropped") << Response::dropped() << u"服务器提前关闭了连接"_s;
    }

    void failureKeepsCardsAndCounters()
    {
        QFETCH(Response, failure);
        QFETCH(QString, message);
        TasksController view(*m_state);
        // Selecting tab 1 starts the first load, which fills the all tab with both tasks from
        // TwoTasks.
        view.selectTab(1);
        m_server->enqueue(Response::json(200, TwoTasks));
        QTRY_VERIFY(!view.loading());
        QCOMPARE(shownIds(view), (QList<qint64>{2, 1}));
        QSignalSpy counts(m_state.get(), &AppState::countsChanged);
        // Any rowsRemoved signal would mean a failure cleared cards.
        QSignalSpy rows(view.tasks(), &QAbstractItemModel::rowsRemoved);

        // Always this failure (a dropped connection is tried a second time by the transport).
        m_server->setHandler([failure](const TestServer::Request &) { return failure; });
        // runSync drives the load coroutine until it ends, so the checks below see its final
        // state.
        runSync(view.loadAsync());

        QVERIFY(view.hasError());
        QVERIFY2(view.error().contains(message), qPrintable(view.error()));
        QCOMPARE(shownIds(view), (QList<qint64>{2, 1}));
        QCOMPARE(counts.count(), 0);
        // The counters still hold the values from TwoTasks, 1 running and 2 queued.
        QCOMPARE(m_state->runningCount(), 1);
        QCOMPARE(m_state->queuedCount(), 2);
        QCOMPARE(rows.count(), 0);

        // The banner goes when the next call starts and stays away when it succeeds.
        m_server->enqueue(Response::hung());
        view.load();
        // The banner clears inside load() itself, before any reply, since the hung request never
        // answers.
        QVERIFY(!view.hasError());
        QVERIFY(view.loading());
    }

    void replyAfterTheScreenIsGoneTouchesNothing_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::newRow("success") << Response::json(200, TwoTasks);
        QTest::newRow("failure") << Response::json(500, R"({"error":"x"})");
    }

    void replyAfterTheScreenIsGoneTouchesNothing()
    {
        QFETCH(Response, reply);
        QSignalSpy counts(m_state.get(), &AppState::countsChanged);
        QSignalSpy received(m_server.get(), &TestServer::requestReceived);
        m_server->enqueue(reply);
        {
            // The controller is destroyed at the end of this block while its request is still
            // outstanding.
            TasksController view(*m_state);
            view.load();
        }
        // Waiting for the request proves the load was really sent before the controller went away.
        QVERIFY(received.wait());
        QTest::qWait(100); // the reply arrives and resumes the load
        QCOMPARE(counts.count(), 0);
        // If the late reply had been applied, TwoTasks would have set runningCount to 1.
        QCOMPARE(m_state->runningCount(), 0);
    }

    void tabsFilterAndLoad()
    {
        signIn(u"bob"_s);
        // Every request gets TwoTasks, so each load a tab switch starts succeeds.
        m_server->setHandler([](const TestServer::Request &) { return Response::json(200, TwoTasks); });
        TasksController view(*m_state);
        QSignalSpy tab(&view, &TasksController::tabChanged);
        runSync(view.loadAsync());
        QCOMPARE(shownIds(view), QList<qint64>{2});

        view.selectTab(1);
        QCOMPARE(shownIds(view), (QList<qint64>{2, 1})); // at once, before the list arrives
        QTRY_COMPARE(m_server->requests().size(), 2);
        QTRY_VERIFY(!view.loading());
        view.selectTab(1); // the selected tab again still loads
        QTRY_COMPARE(m_server->requests().size(), 3);
        QTRY_VERIFY(!view.loading());
        // Only the first switch to tab 1 changed the tab; selecting it again loads but emits
        // nothing.
        QCOMPARE(tab.count(), 1);

        view.selectTab(0);
        QTRY_VERIFY(!view.loading());
        m_state->setUser(std::nullopt); // signing out empties the own tab without a load
        QCOMPARE(shownIds(view), QList<qint64>{});
        QCOMPARE(view.countsText(), u"未登录"_s);
        // AMY matches amy's task 1 despite the different case, and no load is needed to show it.
        signIn(u"AMY"_s);
        QCOMPARE(shownIds(view), QList<qint64>{1});
    }

    void startLoadsAndRefreshesPeriodically()
    {
        m_server->setHandler([](const TestServer::Request &) { return Response::json(200, TwoTasks); });
        TasksController view(*m_state);
        // A short interval fits several timer loads into QTRY's default timeout.
        view.setRefreshIntervalForTesting(100ms);
        view.start();
        // The sum covers both cases: the request may still be on its way while loading() is
        // already true.
        QCOMPARE(m_server->requests().size() + int(view.loading()), 1); // the first load is at once
        // At least four requests means the first load plus at least three loads started by the
        // timer.
        QTRY_VERIFY(m_server->requests().size() >= 4);
        QVERIFY(view.isRefreshing());
        for (const auto &request : m_server->requests())
            QCOMPARE(request.target, "/api/tasks"_ba);
    }

    void periodicRefreshNeverOverlaps()
    {
        // Only the first request hangs; the handler answers the rest. A timer load that overlapped
        // the first would therefore show up as a second request.
        m_server->enqueue(Response::hung());
        m_server->setHandler([](const TestServer::Request &) { return Response::json(200, TwoTasks); });
        TasksController view(*m_state);
        view.setRefreshIntervalForTesting(50ms);
        view.start();
        QTest::qWait(600); // a dozen firings while the first call hangs
        QCOMPARE(m_server->requests().size(), 1);
    }

    void disposingStopsTheTimer()
    {
        {
            TasksController view(*m_state);
            view.setRefreshIntervalForTesting(50ms);
            view.start();
            QVERIFY(view.isRefreshing());
        }
        QTest::qWait(200);
        // At most one request is allowed: the load started by start() may or may not reach the
        // server before the controller is destroyed.
        QVERIFY(m_server->requests().size() <= 1);
    }

    void anotherScreenGoingAwayLeavesTheRefreshRunning()
    {
        m_server->setHandler([](const TestServer::Request &) { return Response::json(200, TwoTasks); });
        TasksController kept(*m_state);
        kept.setRefreshIntervalForTesting(50ms);
        kept.start();
        {
            // Both controllers share one AppState; destroying this one must not stop the kept
            // controller's timer.
            TasksController gone(*m_state);
            gone.setRefreshIntervalForTesting(50ms);
            gone.start();
        }
        QTRY_VERIFY(!kept.loading());
        // The count is taken only after kept has finished a load, so the later growth comes from
        // its own timer.
        const qsizetype before = m_server->requests().size();
        QTRY_VERIFY(m_server->requests().size() >= before + 3); // the kept screen still reloads
        QVERIFY(kept.isRefreshing());
    }

    void pullToRefreshSpinsUntilItsCallEnds()
    {
        // refreshing() turns true as soon as the pull is made and false when its call ends,
        // whether that call succeeds or fails.
        TasksController view(*m_state);
        m_server->enqueue(Response::json(200, TwoTasks));
        view.pullToRefresh();
        QVERIFY(view.refreshing());
        QTRY_VERIFY(!view.loading());
        QVERIFY(!view.refreshing());

        // A failing pull still ends the spinner and leaves the error banner set.
        m_server->enqueue(Response::json(500, R"({"error":"x"})"));
        view.pullToRefresh();
        QVERIFY(view.refreshing());
        QTRY_VERIFY(!view.refreshing());
        QVERIFY(view.hasError());
    }

    void cancelAsksWithTheTaskName_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QString>("message");
        QTest::newRow("title") << R"({"id":42,"title":"山海笔记","state":"queued"})"_ba
                               << u"确定取消「\u2068山海笔记\u2069」吗？"_s;
        QTest::newRow("no title") << R"({"id":17,"state":"running"})"_ba
                                  << u"确定取消「\u2068任务 #17\u2069」吗？"_s;
    }

    void cancelAsksWithTheTaskName()
    {
        QFETCH(QByteArray, task);
        QFETCH(QString, message);
        TasksController view(*m_state);
        view.selectTab(1);
        // No user is signed in, so the own tab would be empty; selecting tab 1 loads this single
        // task into the all tab.
        m_server->enqueue(Response::json(200, R"({"items":[)" + task + "]}"));
        QTRY_COMPARE(view.model().count(), 1);
        QSignalSpy asked(&view, &TasksController::cancelRequested);

        // cancel only asks. It emits cancelRequested with the confirmation text as the signal's
        // second argument.
        view.cancel(0);

        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked[0][1].toString(), message);
        QCOMPARE(m_server->requests().size(), 1); // asking sends nothing
    }

    void confirmedCancelSendsDeleteThenLoads()
    {
        TasksController view(*m_state);
        m_server->enqueue(Response::json(404, R"({"error":"不存在"})")); // not looked at
        m_server->enqueue(Response::json(200, TwoTasks));

        // The confirmation sends DELETE for the id and then reloads the list, whatever status the
        // DELETE returns.
        runSync(view.confirmCancelAsync(42));

        QTRY_COMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests()[0].method, "DELETE"_ba);
        QCOMPARE(m_server->requests()[0].target, "/api/tasks/42"_ba);
        QCOMPARE(countRequests(*m_server, "GET", "/api/tasks"), 1);
        QTRY_VERIFY(!view.loading());
        QVERIFY(!view.hasError());
    }

    // An administrator's whole-site list: decoded off the UI thread, applied in place, and an
    // unchanged refresh of it signals nothing.
    void wholeSiteListOfFiftyThousand()
    {
        // Ids run from 50000 down to 1 while positions rise from 0, with counters of 3 running and
        // 49997 queued.
        QByteArray body = R"({"running":3,"queued":49997,"items":[)";
        for (int i = 0; i < 50'000; ++i) {
            body += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(50'000 - i)
                    + R"(,"title":"书","state":"queued","position":)" + QByteArray::number(i) + "}";
        }
        body += "]}";
        m_server->setHandler([body](const TestServer::Request &) { return Response::json(200, body); });
        TasksController view(*m_state);
        view.selectTab(1);
        // The long timeout leaves room to decode fifty thousand items.
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 20000);
        QCOMPARE(view.model().count(), 50'000);
        QCOMPARE(m_state->queuedCount(), 49'997);

        // These three spies together cover every way the model could report a change to its rows.
        QSignalSpy inserted(view.tasks(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(view.tasks(), &QAbstractItemModel::dataChanged);
        QSignalSpy layout(view.tasks(), &QAbstractItemModel::layoutChanged);
        runSync(view.loadAsync());
        QVERIFY(!view.hasError());
        QCOMPARE(inserted.count() + changed.count() + layout.count(), 0);
    }

    void openReader_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QVariantMap>("properties");
        // taskId is passed as a string, and title is present only when the task has one.
        QTest::newRow("with title") << R"({"id":42,"title":"山海笔记","state":"done"})"_ba
                                    << QVariantMap{{u"taskId"_s, u"42"_s}, {u"title"_s, u"山海笔记"_s}};
        QTest::newRow("without title")
            << R"({"id":7,"state":"done"})"_ba << QVariantMap{{u"taskId"_s, u"7"_s}};
    }

    void openReader()
    {
        QFETCH(QByteArray, task);
        QFETCH(QVariantMap, properties);
        QSignalSpy opened(&Navigator::shared(), &Navigator::openRequested);
        // openReader is static. It builds the task from JSON and asks Navigator to open ReaderView
        // with the task's properties.
        TasksController::openReader(DownloadTask::fromJson(QJsonDocument::fromJson(task).object()));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toString(), u"ReaderView"_s);
        QCOMPARE(opened[0][1].toMap(), properties);
    }
};

QTEST_GUILESS_MAIN(TasksControllerTest)
#include "tst_taskscontroller.moc"
