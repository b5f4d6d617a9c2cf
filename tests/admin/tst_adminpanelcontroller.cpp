// AdminPanelController against a local server that answers each request when the test says
// so: the load sequence and its failures, overlapping loads, the settings body, every
// command's success and failure, and replies that arrive after the page was closed.

#include "admin/admin_panel_controller.h"
#include "admin/admin_panel_users_model.h"
#include "net/api_service.h"
#include "state/notices.h"
#include "test_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Response = TestServer::Response;

// Every request waits until the test answers it (TestServer::answer), unless a route of the
// test answers it at once.
using Route = std::function<std::optional<Response>(const TestServer::Request &)>;

// Statistics reply for the first load step. Its tasks value of 3 is what the tests expect to
// survive a failed later load. Its max_queue_len 40 and download_ttl_hours 12 fill the two number
// inputs only when the settings reply lacks them, as in the "numbers from the statistics" row.
const QByteArray InfoJson = R"({"queued":1,"running":2,"tasks":3,"users":2,"max_queue_len":40,)"
                            R"("rate_limit_per_ip":10,"rate_limit_window_min":60,"download_ttl_hours":12,)"
                            R"("tomato_addr":"http://tomato:1"})";
// Settings reply for the second load step. Its 30 and 6 take precedence over the statistics' 40
// and 12, so a full load shows 30 and 6. It also sets disabled to true, which lets the tests see a
// later load overwrite a flag.
const QByteArray SettingsJson = R"({"site_title":"书站","site_owner":"老王","site_notice":"公告",)"
                                R"("site_version":"2.1","max_queue_len":30,"download_ttl_hours":6,)"
                                R"("disabled":true,"maintenance":false})";
// Users reply for the third step. It holds two rows: admin (an admin) and bob (no flags and no
// title). Row 0 and row 1 of this list are the targets of the dialog and command tests.
const QByteArray UsersJson = R"({"items":[{"username":"admin","is_admin":true},{"username":"bob"}]})";
// Success body for commands. The save test shows that a 2xx status without "ok" also counts as
// success.
const QByteArray Ok = R"({"ok":true})";

// Reduces the model to its usernames in row order, so row contents and order can be compared as a
// single string list.
QStringList names(const AdminPanelUsersModel &model)
{
    QStringList out;
    for (const User &user : model.users())
        out << user.username;
    return out;
}

// Collects the six text inputs in a fixed order: title, owner, notice, version, queue limit,
// download hours. Every expected list in this file follows that order.
QStringList inputs(const AdminPanelController &page)
{
    return {page.siteTitleInput(),   page.siteOwnerInput(),   page.siteNoticeInput(),
            page.siteVersionInput(), page.maxQueueLenInput(), page.downloadTtlHoursInput()};
}

} // namespace

// Each test gets a new server, API and page from init. By default the server holds every request
// until the test answers it by index, so the test decides exactly when, and in what order, each
// reply arrives.
class AdminPanelControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Built from the listening server's base URL. The page keeps a reference to it, so the page
    // must be destroyed first.
    std::unique_ptr<ApiService> m_api;
    // Holds a reference to *m_api from construction. Cleanup therefore resets it before the API it
    // refers to.
    std::unique_ptr<AdminPanelController> m_page;
    // Spies on the process-wide Notices object. It is recreated in every init, so each test starts
    // with no recorded notices even though the source object is shared.
    std::unique_ptr<QSignalSpy> m_notices;

    // Returns the first argument of each Notices::requested emission as text, in emission order.
    QStringList notices() const
    {
        QStringList out;
        for (const QList<QVariant> &call : *m_notices)
            out << call.at(0).toString();
        return out;
    }

    // Answers the three requests of a load that starts at request `first`.
    void answerLoad(qsizetype first, const QByteArray &info = InfoJson,
                    const QByteArray &settings = SettingsJson, const QByteArray &users = UsersJson)
    {
        // Bodies are indexed by step, in the order the page requests them: statistics, settings,
        // users.
        const QByteArray bodies[] = {info, settings, users};
        // Load steps go out one at a time, so each one is awaited and answered before the next can
        // exist. For example, answerLoad(3) waits for a fourth request and answers index 3, then
        // does the same for indices 4 and 5.
        for (int step = 0; step < 3; ++step) {
            // As everywhere in this file, the count passed to waitFor is one more than the index
            // answered next.
            QVERIFY(m_server->waitFor(first + step + 1));
            m_server->answer(first + step, Response::json(200, bodies[step]));
        }
    }

    // A page that has finished one successful load (three requests).
    void loadedPage()
    {
        // Uses requests 0 to 2. Tests that start with loadedPage therefore number their own
        // requests from 3.
        m_page->load();
        // Answers all three steps with the default bodies, so the page shows InfoJson,
        // SettingsJson and UsersJson.
        answerLoad(0);
        QTRY_VERIFY(!m_page->loading());
        // Guards the setup itself: a test built on a failed first load would check the wrong
        // state.
        QVERIFY(!m_page->hasError());
    }

    // Serves a whole load at once, for the tests about what follows it.
    void routeLoads()
    {
        setRoute([](const TestServer::Request &r) -> std::optional<Response> {
            if (r.target == "/api/admin/info")
                return Response::json(200, InfoJson);
            if (r.target == "/api/admin/settings" && r.method == "GET")
                return Response::json(200, SettingsJson);
            if (r.target == "/api/admin/users")
                return Response::json(200, UsersJson);
            return std::nullopt;
        });
    }

    // Requests the route does not answer wait for the test.
    void setRoute(Route route)
    {
        // The route is moved into the handler, which then owns it for as long as the server keeps
        // the handler.
        m_server->setHandler([route = std::move(route)](const TestServer::Request &r) {
            // An empty std::function, as set by init, is false. In that case no route is consulted
            // and every request falls through to being deferred.
            if (route)
                if (std::optional<Response> now = route(r))
                    return *now;
            // Deferred requests stay open until the test calls answer with their index.
            return Response::deferred();
        });
    }

private slots:
    // Runs before every test function and before every data row, so no server state or notice
    // carries over between rows.
    void init()
    {
        // A new server per test restarts request indices at 0. The index arithmetic in the tests
        // relies on this.
        m_server = std::make_unique<TestServer>();
        // No route, so every request waits for an explicit answer.
        setRoute({});
        // The server must be listening before its base URL is handed to the API.
        QVERIFY(m_server->listen());
        m_api = ApiService::createForTesting(m_server->baseUrl());
        // The page is built only now, so its initial loading state is checked on a fresh instance.
        m_page = std::make_unique<AdminPanelController>(*m_api);
        m_notices = std::make_unique<QSignalSpy>(&Notices::shared(), &Notices::requested);
    }

    // Tears down in reverse order of dependence: the page refers to the API, and the API talks to
    // the server. The notice spy is left alone until the next init replaces it.
    void cleanup()
    {
        m_page.reset();
        m_api.reset();
        m_server.reset();
    }

    // A load sends the statistics request first, sends the settings request only after that reply,
    // and sends the users request only after the settings reply. It stays loading until the last
    // reply.
    void loadRunsThreeRequestsInSequence()
    {
        QVERIFY(m_page->loading()); // the page opens loading
        m_page->load();
        QVERIFY(m_server->waitFor(1));
        // The wait gives a premature second request time to arrive. A single recorded target
        // afterwards shows that the page waits for the reply.
        QTest::qWait(50);
        QCOMPARE(m_server->targets(), QList<QByteArray>{"GET /api/admin/info"});
        m_server->answer(0, Response::json(200, InfoJson));
        QVERIFY(m_server->waitFor(2));
        QTest::qWait(50);
        // Again, exactly two requests after a pause means the users request has not been sent
        // early.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().at(1).target, "/api/admin/settings");
        m_server->answer(1, Response::json(200, SettingsJson));
        QVERIFY(m_server->waitFor(3));
        QCOMPARE(m_server->requests().at(2).target, "/api/admin/users");
        // Two of three replies in, the page must still report loading.
        QVERIFY(m_page->loading());
        m_server->answer(2, Response::json(200, UsersJson));

        QTRY_VERIFY(!m_page->loading());
        QVERIFY(!m_page->hasError());
        // The user list, statistics, inputs and flags all come from one completed load.
        QCOMPARE(names(*m_page->users()), (QStringList{u"admin"_s, u"bob"_s}));
        QCOMPARE(m_page->info()->tasks, 3);
        QCOMPARE(inputs(*m_page), (QStringList{u"书站"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"30"_s, u"6"_s}));
        QVERIFY(m_page->disabled());
        QVERIFY(!m_page->maintenance());
        // A successful load raises no notice.
        QVERIFY(notices().isEmpty());
    }

    // Each row gives the statistics and settings bodies of one load, and the six inputs and two
    // flags expected afterwards.
    void loadFillsInputs_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("maintenance");

        QTest::newRow("settings win")
            << InfoJson << SettingsJson
            << QStringList{u"书站"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"30"_s, u"6"_s} << true << false;
        // The settings body has no numbers, so the queue and download inputs take 40 and 12 from
        // the statistics. The missing text fields become empty strings.
        QTest::newRow("numbers from the statistics")
            << InfoJson << R"({"site_title":"T","maintenance":true})"_ba
            << QStringList{u"T"_s, QString(), QString(), QString(), u"40"_s, u"12"_s} << false << true;
        // With both bodies empty, the numbers fall back to 50 and 24, and both flags are false.
        QTest::newRow("defaults") << "{}"_ba
                                  << "{}"_ba
                                  << QStringList{QString(), QString(), QString(), QString(), u"50"_s, u"24"_s}
                                  << false << false;
        // A JSON null is treated like a missing key, including in the statistics fallback.
        // max_queue_len null in both bodies gives the default 50.
        QTest::newRow("nulls are absent")
            << R"({"max_queue_len":null})"_ba
            << R"({"site_title":null,"max_queue_len":null,"download_ttl_hours":null,"disabled":null})"_ba
            << QStringList{QString(), QString(), QString(), QString(), u"50"_s, u"24"_s} << false << false;
        // Zero in the settings is kept rather than replaced by the statistics' 40. The value -2.9
        // is truncated toward zero, to -2, not rounded to -3.
        QTest::newRow("zero is present, fractions truncated")
            << InfoJson << R"({"max_queue_len":0,"download_ttl_hours":-2.9})"_ba
            << QStringList{QString(), QString(), QString(), QString(), u"0"_s, u"-2"_s} << false << false;
    }

    void loadFillsInputs()
    {
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, expected);
        QFETCH(bool, disabled);
        QFETCH(bool, maintenance);
        // Edits and flags from before are overwritten by every successful load.
        m_page->setInputs(u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s);
        m_page->setFlags(!disabled, !maintenance);

        m_page->load();
        // Uses the default users body, since only the first two steps vary per row.
        answerLoad(0, info, settings);
        QTRY_VERIFY(!m_page->loading());

        QCOMPARE(inputs(*m_page), expected);
        QCOMPARE(m_page->disabled(), disabled);
        QCOMPARE(m_page->maintenance(), maintenance);
    }

    // failingStep is the index of the load step that fails (0 for statistics, 1 for settings, 2
    // for users). An empty error column means only that some non-empty message must appear.
    void loadFailureStopsTheSequence_data()
    {
        QTest::addColumn<int>("failingStep");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        QTest::newRow("statistics refused (403)")
            << 0 << 403 << R"({"error":"需要管理员权限"})"_ba << u"需要管理员权限"_s;
        QTest::newRow("settings fail") << 1 << 500 << R"({"error":"服务器出错"})"_ba << u"服务器出错"_s;
        QTest::newRow("users fail") << 2 << 502 << R"({"error":"网关错误"})"_ba << u"网关错误"_s;
        // A 200 reply still fails the load when a number field holds a string.
        QTest::newRow("settings mistyped") << 1 << 200 << R"({"max_queue_len":"30"})"_ba << QString();
        // A user list whose items are not objects also fails the load, despite the 200 status.
        QTest::newRow("users not a list") << 2 << 200 << R"({"items":[1]})"_ba << QString();
    }

    void loadFailureStopsTheSequence()
    {
        QFETCH(int, failingStep);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // The first load takes requests 0 to 2, so the failing load starts at index 3.
        loadedPage();
        // An unsaved title edit. It must survive the failed load, which applies nothing.
        m_page->setInputs(u"edited"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"30"_s, u"6"_s);
        QSignalSpy infoChanged(m_page.get(), &AdminPanelController::infoChanged);

        // The failing load's good replies carry other values: none of them may show.
        m_page->load();
        // Starting a new load sets loading and clears any error at once, before any reply.
        QVERIFY(m_page->loading());
        QVERIFY(!m_page->hasError());
        // These replies carry values that differ from the first load (99 tasks, title 新, no
        // users). If any of them showed up, the page would have applied a step before the whole
        // load succeeded.
        const QByteArray other[] = {R"({"tasks":99})", R"({"site_title":"新"})", R"({"items":[]})"};
        // Answers the steps before the failing one with good replies. For failingStep 2, requests
        // 3 and 4 get good replies and request 5 gets the 502.
        for (int step = 0; step < failingStep; ++step) {
            QVERIFY(m_server->waitFor(3 + step + 1));
            m_server->answer(3 + step, Response::json(200, other[step]));
        }
        QVERIFY(m_server->waitFor(3 + failingStep + 1));
        m_server->answer(3 + failingStep, Response::json(status, body));

        QTRY_VERIFY(!m_page->loading());
        QVERIFY(m_page->hasError());
        // Known error texts must match exactly. For malformed 200 replies, any message is
        // accepted.
        if (!error.isEmpty())
            QCOMPARE(m_page->error(), error);
        else
            QVERIFY(!m_page->error().isEmpty());
        QTest::qWait(100);
        // For failingStep 2 that is 6 requests: three for the first load and three for this one. A
        // further request would mean the sequence went on after the failure.
        QCOMPARE(m_server->requests().size(), 3 + failingStep + 1); // nothing after the failure
        // No statistics update is announced for a failed load, even when its statistics step
        // succeeded.
        QCOMPARE(infoChanged.count(), 0);
        QCOMPARE(m_page->info()->tasks, 3);
        QCOMPARE(names(*m_page->users()), (QStringList{u"admin"_s, u"bob"_s}));
        QCOMPARE(m_page->siteTitleInput(), u"edited"_s);
        // Load failures are shown by the page's own error state, not through Notices.
        QVERIFY(notices().isEmpty());

        // The retry fills everything and removes the banner.
        m_page->load();
        // Retrying clears the banner immediately, before any reply.
        QVERIFY(!m_page->hasError());
        // The retry's first request comes right after the failed one. For failingStep 0, that is
        // index 4.
        answerLoad(3 + failingStep + 1, R"({"tasks":7})", R"({"site_title":"新"})", R"({"items":[]})");
        QTRY_VERIFY(!m_page->loading());
        QVERIFY(!m_page->hasError());
        QCOMPARE(m_page->info()->tasks, 7);
        QCOMPARE(m_page->siteTitleInput(), u"新"_s);
        // The empty list from the retry replaces the two earlier users.
        QCOMPARE(m_page->users()->count(), 0);
    }

    void transportFailureShowsBanner()
    {
        // Points at port 1 on the loopback address, where no test server listens, so the load
        // fails at the connection rather than with an HTTP status.
        auto api = ApiService::createForTesting(u"http://127.0.0.1:1"_s);
        AdminPanelController page(*api);
        page.load();
        // A transport failure can take longer than the default QTRY wait, hence the ten-second
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(!page.loading(), 10000);
        QVERIFY(page.hasError());
        QVERIFY(!page.error().isEmpty());
    }

    void newestLoadWins_data()
    {
        QTest::addColumn<bool>("olderFinishesFirst");
        QTest::newRow("older reply arrives after the newer load ended") << false;
        QTest::newRow("older reply arrives while the newer load waits") << true;
    }

    // Two loads overlap. The older one sent request 0, and the newer one sends requests 1 to 3.
    // Only the newer load's values may end up on the page, whatever order the replies arrive in.
    void newestLoadWins()
    {
        QFETCH(bool, olderFinishesFirst);
        m_page->load(); // older: request 0
        QVERIFY(m_server->waitFor(1));
        m_page->load(); // newer: request 1
        QVERIFY(m_server->waitFor(2));
        const QByteArray newUsers = R"({"items":[{"username":"new"}]})";

        if (olderFinishesFirst) {
            // The older load's reply arrives while the newer one waits: it is dropped, the
            // older load sends nothing more and the page keeps loading.
            m_server->answer(0, Response::json(200, R"({"tasks":1})"));
            QTest::qWait(100);
            // Still two requests: the older load did not go on to its settings step after its
            // reply was dropped.
            QCOMPARE(m_server->requests().size(), 2);
            // The dropped reply must not end the newer load's loading state.
            QVERIFY(m_page->loading());
            m_server->answer(1, Response::json(200, R"({"tasks":2})"));
            QVERIFY(m_server->waitFor(3));
            m_server->answer(2, Response::json(200, R"({"site_title":"新"})"));
            QVERIFY(m_server->waitFor(4));
            m_server->answer(3, Response::json(200, newUsers));
        } else {
            m_server->answer(1, Response::json(200, R"({"tasks":2})"));
            QVERIFY(m_server->waitFor(3));
            m_server->answer(2, Response::json(200, R"({"site_title":"新"})"));
            QVERIFY(m_server->waitFor(4));
            QVERIFY(m_page->loading());
            m_server->answer(3, Response::json(200, newUsers));
            QTRY_VERIFY(!m_page->loading());
            // The older statistics reply arrives only after the newer load has finished. It must
            // not replace the tasks value of 2.
            m_server->answer(0, Response::json(200, R"({"tasks":1})"));
        }

        QTRY_VERIFY(!m_page->loading());
        QTest::qWait(100);
        QCOMPARE(m_page->info()->tasks, 2);
        QCOMPARE(m_page->siteTitleInput(), u"新"_s);
        QCOMPARE(names(*m_page->users()), QStringList{u"new"_s});
        // One request from the older load plus three from the newer load.
        QCOMPARE(m_server->requests().size(), 4); // the superseded load sent nothing more
    }

    // The older load (request 0) fails only after the newer load (requests 1 to 3) has completed.
    // Its error must not set the banner or restart loading.
    void supersededFailureIsDropped()
    {
        m_page->load();
        QVERIFY(m_server->waitFor(1));
        m_page->load();
        answerLoad(1);
        QTRY_VERIFY(!m_page->loading());
        m_server->answer(0, Response::json(500, R"({"error":"旧的失败"})"));
        QTest::qWait(100);
        QVERIFY(!m_page->hasError());
        QVERIFY(!m_page->loading());
    }

    // Each row gives a statistics body and the expected value column of the overview, in the label
    // order that overviewRows checks.
    void overviewRows_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QStringList>("values");

        QTest::newRow("full") << InfoJson << QStringList{u"3"_s,       u"1"_s,
                                                         u"2"_s,       u"2"_s,
                                                         u"40"_s,      u"10 次/60 分钟"_s,
                                                         u"12 小时"_s, u"http://tomato:1"_s};
        // Missing numbers show as "-", also inside the rate-limit and download-hours texts.
        // Without tomato_addr, the eighth row is left out.
        QTest::newRow("empty: dashes, no tomato row")
            << "{}"_ba << QStringList{u"-"_s, u"-"_s, u"-"_s, u"-"_s, u"-"_s, u"- 次/- 分钟"_s, u"- 小时"_s};
        // Each half of the rate limit falls back on its own. An empty tomato address still gives a
        // row, with an empty value. A tasks value of 0 shows as "0", not as a dash.
        QTest::newRow("one rate limit, empty tomato address")
            << R"({"rate_limit_window_min":5,"tomato_addr":"","tasks":0})"_ba
            << QStringList{u"0"_s, u"-"_s, u"-"_s, u"-"_s, u"-"_s, u"- 次/5 分钟"_s, u"- 小时"_s, QString()};
        // A negative count is shown as a number. The large tasks value is expected as all of its
        // digits.
        QTest::newRow("negative and large")
            << R"({"queued":-1,"tasks":9007199254740992})"_ba
            << QStringList{u"9007199254740992"_s, u"-1"_s,    u"-"_s, u"-"_s, u"-"_s,
                           u"- 次/- 分钟"_s,      u"- 小时"_s};
    }

    void overviewRows()
    {
        QFETCH(QByteArray, info);
        QFETCH(QStringList, values);
        // Static call on a freshly parsed AdminInfo, so no page or server is involved.
        const auto rows =
            AdminPanelController::overviewRows(AdminInfo::fromJson(QJsonDocument::fromJson(info).object()));
        const QStringList labels{u"任务总数"_s, u"排队中"_s, u"下载中"_s,   u"用户数"_s,
                                 u"队列上限"_s, u"限流"_s,   u"下载保留"_s, u"番茄地址"_s};
        // Comparing sizes first makes a missing or extra row fail on its own, rather than as an
        // out-of-range label.
        QCOMPARE(rows.size(), values.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).first, labels.at(i));
            QCOMPARE(rows.at(i).second, values.at(i));
        }
    }

    // Each row gives the raw queue and download inputs and the numeric part of the save body.
    // Anything that is not a whole integer in signed 64-bit range, in decimal or 0x/0X hex with an
    // optional single sign, is sent as 50 and 24 instead.
    void settingsBody_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("ttl");
        QTest::addColumn<QByteArray>("numbers");

        // Surrounding whitespace, including tabs and newlines, is trimmed before parsing.
        QTest::newRow("spaces around")
            << u" 12 "_s << u"\t6\n"_s << R"("max_queue_len":12,"download_ttl_hours":6)"_ba;
        QTest::newRow("letters") << u"abc"_s << u"x1"_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        QTest::newRow("decimal point")
            << u"1.5"_s << u"2."_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        QTest::newRow("empty") << QString() << u"   "_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        QTest::newRow("negative and zero")
            << u"-3"_s << u"0"_s << R"("max_queue_len":-3,"download_ttl_hours":0)"_ba;
        QTest::newRow("hex") << u"0x10"_s << u"+0X1f"_s << R"("max_queue_len":16,"download_ttl_hours":31)"_ba;
        // Leading zeros are read as decimal, so 007 gives 7, and a sign may precede a hex prefix:
        // -0xA gives -10.
        QTest::newRow("negative hex, leading zeros")
            << u"-0xA"_s << u"007"_s << R"("max_queue_len":-10,"download_ttl_hours":7)"_ba;
        QTest::newRow("signed 64-bit limits")
            << u"9223372036854775807"_s << u"-9223372036854775808"_s
            << R"("max_queue_len":9223372036854775807,"download_ttl_hours":-9223372036854775808)"_ba;
        // One past either end of the signed 64-bit range is rejected rather than wrapped.
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_s << u"-9223372036854775809"_s
                                        << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        // Hex reaches the same limits, with the minimum accepted only as a negated hex value.
        QTest::newRow("hex limits")
            << u"0x7fffffffffffffff"_s << u"-0x8000000000000000"_s
            << R"("max_queue_len":9223372036854775807,"download_ttl_hours":-9223372036854775808)"_ba;
        // Hex beyond the signed maximum is rejected, including a value with more than 64 bits.
        QTest::newRow("hex beyond 64 bits") << u"0x8000000000000000"_s << u"0x1ffffffffffffffff"_s
                                            << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        QTest::newRow("space inside, bare prefix, bare sign")
            << u"1 2"_s << u"0x"_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        QTest::newRow("sign only, double sign")
            << u"+"_s << u"--1"_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
        // Only ASCII digits count; full-width and Arabic-Indic digits fall back to the defaults.
        QTest::newRow("full-width digits")
            << u"１２"_s << u"٣"_s << R"("max_queue_len":50,"download_ttl_hours":24)"_ba;
    }

    void settingsBody()
    {
        QFETCH(QString, queue);
        QFETCH(QString, ttl);
        QFETCH(QByteArray, numbers);
        // Text inputs with surrounding spaces and a null notice check trimming and the
        // empty-string output in the body.
        m_page->setInputs(u"  书站 "_s, u"\t老王"_s, QString(), u" 2.1\n"_s, queue, ttl);
        m_page->setFlags(true, false);

        m_page->saveSettings();
        // Saving and its label change at once, before the request is answered.
        QVERIFY(m_page->saving());
        QCOMPARE(m_page->saveLabel(), u"保存中…"_s);
        QVERIFY(m_server->waitFor(1));

        const TestServer::Request &request = m_server->requests().at(0);
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/api/admin/settings");
        // The body is compared as raw bytes, so key order and the absence of spaces are part of
        // what is checked. Trimmed texts, the null notice sent as "", and the flags from setFlags
        // all appear here.
        QCOMPARE(request.body,
                 R"({"site_title":"书站","site_owner":"老王","site_notice":"","site_version":"2.1",)"_ba
                     + numbers + R"(,"disabled":true,"maintenance":false})");
        // The reply only lets the save finish before cleanup; its failure is not examined here.
        m_server->answer(0, Response::json(500, R"({"error":"x"})"));
        QTRY_VERIFY(!m_page->saving());
    }

    void saveSucceedsThenReloads()
    {
        // Loading first puts the save at request index 3.
        loadedPage();
        m_page->setInputs(u"编辑中"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"99"_s, u"6"_s);
        m_page->setFlags(false, true);

        m_page->saveSettings();
        QVERIFY(m_server->waitFor(4));
        // "ok": true or absent, and even a body without "ok": a 2xx status is a success.
        m_server->answer(3, Response::json(200, "{}"));
        QTRY_VERIFY(!m_page->saving());
        QCOMPARE(notices(), QStringList{u"设置已保存"_s});
        QCOMPARE(m_page->saveLabel(), u"保存设置"_s);
        // Loading starts as soon as the save succeeds, before saving has been observed to end any
        // further.
        QVERIFY(m_page->loading());

        // The reload uses requests 4 to 6.
        answerLoad(4);
        QTRY_VERIFY(!m_page->loading());
        // The reload replaces the saved edits with the server's values, such as the queue input 99
        // becoming 30 from SettingsJson.
        QCOMPARE(inputs(*m_page), (QStringList{u"书站"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"30"_s, u"6"_s}));
        // The flags also come back from the server, overriding the disabled false set before
        // saving.
        QVERIFY(m_page->disabled());
    }

    // Each row gives a save reply and the single notice it must produce, which is the "保存失败: "
    // prefix followed by the reply's error, or the parse failure with the status code.
    void saveFailureKeepsEdits_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("notice");

        QTest::newRow("refused") << 400 << R"({"error":"队列上限无效"})"_ba << u"保存失败: 队列上限无效"_s;
        QTest::newRow("2xx with ok false")
            << 200 << R"({"ok":false,"error":"只读模式"})"_ba << u"保存失败: 只读模式"_s;
        QTest::newRow("not JSON") << 200 << "<html>"_ba << u"保存失败: 响应解析失败 (200)"_s;
    }

    void saveFailureKeepsEdits()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, notice);
        loadedPage();
        // The invalid "abc" queue input is sent as the default. The edits are kept exactly as
        // typed.
        m_page->setInputs(u"编辑中"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"abc"_s, u"6"_s);

        m_page->saveSettings();
        QVERIFY(m_server->waitFor(4));
        m_server->answer(3, Response::json(status, body));
        QTRY_VERIFY(!m_page->saving());

        QCOMPARE(notices(), QStringList{notice});
        // A failed save starts no reload.
        QVERIFY(!m_page->loading());
        QCOMPARE(inputs(*m_page),
                 (QStringList{u"编辑中"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"abc"_s, u"6"_s}));
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 4); // no reload
    }

    // The second saveSettings call comes while the first is still outstanding and must send
    // nothing.
    void saveIsNeverSentTwice()
    {
        m_page->saveSettings();
        m_page->saveSettings();
        QVERIFY(m_server->waitFor(1));
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 1);
        // The answer lets the pending save finish before cleanup.
        m_server->answer(0, Response::json(200, Ok));
        QTRY_VERIFY(!m_page->saving());
    }

    void dialogsAreRequested()
    {
        // The dialog calls look rows up in the loaded list: row 0 is admin and row 1 is bob.
        loadedPage();
        QSignalSpy title(m_page.get(), &AdminPanelController::titleDialogRequested);
        QSignalSpy password(m_page.get(), &AdminPanelController::passwordDialogRequested);
        QSignalSpy remove(m_page.get(), &AdminPanelController::deleteDialogRequested);
        QSignalSpy clear(m_page.get(), &AdminPanelController::clearDialogRequested);

        m_page->setTitle(1);
        m_page->resetPassword(0);
        m_page->deleteUser(1);
        m_page->clearRecords();
        // Row 2 is past the end of the two-user list and row -1 is negative. Both calls are
        // ignored without a dialog.
        m_page->setTitle(2); // no such row
        m_page->deleteUser(-1);

        QCOMPARE(title.count(), 1);
        // bob has no title, so the title dialog receives a null current title.
        QCOMPARE(title.at(0), (QList<QVariant>{u"bob"_s, QString()}));
        QCOMPARE(password.count(), 1);
        QCOMPARE(password.at(0).at(0).toString(), u"admin"_s);
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.at(0).at(0).toString(), u"bob"_s);
        QCOMPARE(clear.count(), 1);
        // Asking is all: nothing is sent until the dialog answers.
        QTest::qWait(50);
        // Three requests, all from the initial load.
        QCOMPARE(m_server->requests().size(), 3);
    }

    // Each row names a command, the path and body it must post, the reply to give, the notices
    // expected, and whether the page reloads afterwards. A reload always happens after success,
    // except for a password reset.
    void commands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("reloads");

        const QByteArray refused = R"({"error":"不允许"})";
        const QByteArray notOk = R"({"ok":false,"error":"用户已存在"})";
        // The username sent is trimmed to "erin", while the password keeps its spaces.
        const QByteArray createBody = R"({"username":"erin","password":" pw "})";
        QTest::newRow("create ok") << u"create"_s << "/api/admin/create-user"_ba << createBody << 200 << Ok
                                   << QStringList{u"已创建用户 \u2068erin\u2069"_s} << true;
        QTest::newRow("create refused") << u"create"_s << "/api/admin/create-user"_ba << createBody << 400
                                        << refused << QStringList{u"创建失败: 不允许"_s} << false;
        QTest::newRow("create 2xx ok false")
            << u"create"_s << "/api/admin/create-user"_ba << createBody << 200 << notOk
            << QStringList{u"创建失败: 用户已存在"_s} << false;
        QTest::newRow("create 2xx ok false without text")
            << u"create"_s << "/api/admin/create-user"_ba << createBody << 200 << R"({"ok":false})"_ba
            << QStringList{u"创建失败: 操作失败"_s} << false;

        const QByteArray titleBody = R"({"username":"bob","title":"资深"})";
        QTest::newRow("title ok") << u"title"_s << "/api/admin/set-title"_ba << titleBody << 200 << Ok
                                  << QStringList() << true;
        QTest::newRow("title refused") << u"title"_s << "/api/admin/set-title"_ba << titleBody << 400
                                       << refused << QStringList{u"设置失败: 不允许"_s} << false;
        QTest::newRow("title 2xx ok false") << u"title"_s << "/api/admin/set-title"_ba << titleBody << 200
                                            << notOk << QStringList{u"设置失败: 用户已存在"_s} << false;
        // A title made only of spaces is sent as an empty title, and succeeds like any other.
        QTest::newRow("title spaces only: empty title")
            << u"title-blank"_s << "/api/admin/set-title"_ba
            << R"({"username":"bob","title":""})"_ba << 200 << Ok << QStringList() << true;

        // Passwords are sent untrimmed here too.
        const QByteArray passwordBody = R"({"username":"bob","password":" new pw "})";
        QTest::newRow("password ok") << u"password"_s << "/api/admin/set-password"_ba << passwordBody << 200
                                     << Ok << QStringList{u"密码已重置"_s} << false;
        QTest::newRow("password refused") << u"password"_s << "/api/admin/set-password"_ba << passwordBody
                                          << 404 << refused << QStringList{u"重置失败: 不允许"_s} << false;
        QTest::newRow("password 2xx ok false")
            << u"password"_s << "/api/admin/set-password"_ba << passwordBody << 200 << notOk
            << QStringList{u"重置失败: 用户已存在"_s} << false;

        const QByteArray deleteBody = R"({"username":"bob"})";
        QTest::newRow("delete ok") << u"delete"_s << "/api/admin/delete-user"_ba << deleteBody << 200 << Ok
                                   << QStringList() << true;
        QTest::newRow("delete refused") << u"delete"_s << "/api/admin/delete-user"_ba << deleteBody << 400
                                        << refused << QStringList{u"删除失败: 不允许"_s} << false;
        QTest::newRow("delete 2xx ok false")
            << u"delete"_s << "/api/admin/delete-user"_ba << deleteBody << 200 << notOk
            << QStringList{u"删除失败: 用户已存在"_s} << false;

        QTest::newRow("clear ok") << u"clear"_s << "/api/admin/clear"_ba
                                  << "{}"_ba << 200 << R"({"ok":true,"cleared":4})"_ba << QStringList()
                                  << true;
        QTest::newRow("clear refused") << u"clear"_s << "/api/admin/clear"_ba
                                       << "{}"_ba << 403 << R"({"error":"需要管理员权限"})"_ba
                                       << QStringList{u"清空失败: 需要管理员权限"_s} << false;
        QTest::newRow("clear 2xx ok false")
            << u"clear"_s << "/api/admin/clear"_ba
            << "{}"_ba << 200 << notOk << QStringList{u"清空失败: 用户已存在"_s} << false;
        // A 204 with no body counts as a failure, because there is nothing to parse.
        QTest::newRow("clear empty 204")
            << u"clear"_s << "/api/admin/clear"_ba
            << "{}"_ba << 204 << QByteArray() << QStringList{u"清空失败: 响应解析失败 (204)"_s} << false;
    }

    void commands()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, notices);
        QFETCH(bool, reloads);
        // After loadedPage, the command is request index 3.
        loadedPage();
        // Spaced inputs show that a failed or non-create command leaves the form exactly as typed.
        m_page->setNewUser(u"  erin "_s, u" pw "_s);
        // An unsaved title edit. Only a reload after success may replace it.
        m_page->setInputs(u"未保存"_s, u"老王"_s, u"公告"_s, u"2.1"_s, u"30"_s, u"6"_s);

        if (command == u"create")
            m_page->createUser();
        else if (command == u"title")
            m_page->submitTitle(u"bob"_s, u"  资深 "_s);
        else if (command == u"title-blank")
            m_page->submitTitle(u"bob"_s, u"   "_s);
        else if (command == u"password")
            m_page->submitPassword(u"bob"_s, u" new pw "_s);
        else if (command == u"delete")
            m_page->confirmDelete(u"bob"_s);
        else
            m_page->confirmClear();

        QVERIFY(m_server->waitFor(4));
        QCOMPARE(m_server->requests().at(3).method, "POST");
        QCOMPARE(m_server->requests().at(3).target, path);
        QCOMPARE(m_server->requests().at(3).body, body);
        m_server->answer(3, Response::json(status, reply));

        if (reloads) {
            // The reload's first request is index 4, and the page is already loading when it
            // arrives.
            QVERIFY(m_server->waitFor(5));
            QVERIFY(m_page->loading());
            answerLoad(4);
            QTRY_VERIFY(!m_page->loading());
            // The reload overwrites an unsaved settings edit.
            QCOMPARE(m_page->siteTitleInput(), u"书站"_s);
        } else {
            // Notices come after the reply is handled, hence the retrying comparison.
            QTRY_COMPARE(this->notices(), notices);
            QTest::qWait(100);
            // Failure sends nothing more: the count stays at loadedPage's three requests plus the
            // command.
            QCOMPARE(m_server->requests().size(), 4);
            QVERIFY(!m_page->loading());
            QCOMPARE(m_page->siteTitleInput(), u"未保存"_s);
        }
        QCOMPARE(this->notices(), notices);
        // Command failures use notices and never set the page's load error.
        QVERIFY(!m_page->hasError());
        // Only a successful creation empties the form.
        const bool created = command == u"create" && reloads;
        // A failed creation keeps the form, spaces included.
        QCOMPARE(m_page->newUsernameInput(), created ? QString() : u"  erin "_s);
        QCOMPARE(m_page->newPasswordInput(), created ? QString() : u" pw "_s);
    }

    // Each row gives inputs that must stop creation before any request is sent.
    void createNeedsNameAndPassword_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << QString() << QString();
        // A username of spaces counts as empty, because it is trimmed before the check.
        QTest::newRow("name of spaces") << u"   "_s << u"pw"_s;
        QTest::newRow("no password") << u"erin"_s << QString();
    }

    void createNeedsNameAndPassword()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        m_page->setNewUser(username, password);
        m_page->createUser();
        // The notice is raised synchronously, within createUser.
        QCOMPARE(notices(), QStringList{u"请输入用户名和密码"_s});
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
        // The form is left as entered.
        QCOMPARE(m_page->newUsernameInput(), username);
    }

    // An empty new password is dropped silently, unlike an incomplete creation, which raises a
    // notice.
    void emptyNewPasswordIsIgnored()
    {
        m_page->submitPassword(u"bob"_s, QString());
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(notices().isEmpty());
    }

    // Seven operations, each with a successful and a failing reply, give fourteen rows.
    void pageClosedMidRequest_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("fails");
        for (const QString &op :
             {u"load"_s, u"save"_s, u"create"_s, u"title"_s, u"password"_s, u"delete"_s, u"clear"_s}) {
            QTest::newRow(qPrintable(op + u" succeeds"_s)) << op << false;
            QTest::newRow(qPrintable(op + u" fails"_s)) << op << true;
        }
    }

    void pageClosedMidRequest()
    {
        QFETCH(QString, operation);
        QFETCH(bool, fails);
        // A valid new user lets the create row pass validation and actually send a request.
        m_page->setNewUser(u"erin"_s, u"pw"_s);
        if (operation == u"load")
            m_page->load();
        else if (operation == u"save")
            m_page->saveSettings();
        else if (operation == u"create")
            m_page->createUser();
        else if (operation == u"title")
            m_page->submitTitle(u"bob"_s, u"t"_s);
        else if (operation == u"password")
            m_page->submitPassword(u"bob"_s, u"pw"_s);
        else if (operation == u"delete")
            m_page->confirmDelete(u"bob"_s);
        else
            m_page->confirmClear();
        // Each operation has sent exactly its first request, index 0.
        QVERIFY(m_server->waitFor(1));

        // The page is destroyed while its request is open, so the reply arrives with no page to
        // update.
        m_page.reset();
        // A load receives a valid statistics body. A live page would then send its settings
        // request, which the count below would catch.
        m_server->answer(0,
                         Response::json(fails ? 500 : 200, fails ? R"({"error":"x"})"_ba
                                                                 : (operation == u"load" ? InfoJson : Ok)));
        QTest::qWait(150);
        QVERIFY(notices().isEmpty());
        // There is no reload after a command, no next load step, and no notice from the dead page.
        QCOMPARE(m_server->requests().size(), 1); // no reload, no next load step
    }
};

// The user rows: letter, subtitle and in-place updates of the list.
class AdminPanelUsersModelTest : public QObject {
    Q_OBJECT

    static QList<User> usersNamed(const QStringList &names)
    {
        // Builds users with only a username set; every other field keeps its default.
        QList<User> users;
        for (const QString &name : names) {
            User user;
            user.username = name;
            users << user;
        }
        return users;
    }

private slots:
    // Each row gives one user object and the avatar letter and subtitle its row must show.
    void rowTexts_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("subtitle");

        // The letter is the name's first character, upper-cased.
        QTest::newRow("alice") << R"({"username":"alice"})"_ba << u"A"_s << QString();
        // An empty name shows "?".
        QTest::newRow("empty name") << R"({"username":""})"_ba << u"?"_s << QString();
        // Title, admin and high rank are joined with " · ", with only the title wrapped in isolate
        // marks.
        QTest::newRow("title, admin, high rank")
            << R"({"username":"boss","title":"站长","is_admin":true,"high_rank":true})"_ba << u"B"_s
            << u"\u2068站长\u2069 · 管理员 · 高权限"_s;
        QTest::newRow("admin only") << R"({"username":"ann","is_admin":true})"_ba << u"A"_s << u"管理员"_s;
        // An empty title is left out of the subtitle.
        QTest::newRow("high rank, empty title")
            << R"({"username":"hal","high_rank":true,"title":""})"_ba << u"H"_s << u"高权限"_s;
        QTest::newRow("title only, chinese name")
            << R"({"username":"张三","title":"书友"})"_ba << u"张"_s << u"\u2068书友\u2069"_s;
        // The isolate marks keep a title's own direction override from reordering the rest of the
        // subtitle.
        QTest::newRow("right-to-left title stays in its place")
            << R"({"username":"eve","title":"\u202eكتب","is_admin":true})"_ba << u"E"_s
            << u"\u2068\u202eكتب\u2069 · 管理员"_s;
        // A character outside the BMP is kept whole as the letter, not split into half of a
        // surrogate pair.
        QTest::newRow("beyond the BMP") << R"({"username":"😀x"})"_ba << u"😀"_s << QString();
    }

    void rowTexts()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, letter);
        QFETCH(QString, subtitle);
        AdminPanelUsersModel model;
        // A one-row model is built from a parsed user, so row 0 is the user under test.
        model.setUsers({User::fromJson(QJsonDocument::fromJson(user).object())});
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, AdminPanelUsersModel::AvatarLetterRole).toString(), letter);
        QCOMPARE(model.data(row, AdminPanelUsersModel::SubtitleRole).toString(), subtitle);
    }

    void reloadUpdatesInPlace()
    {
        AdminPanelUsersModel model;
        model.setUsers(usersNamed({u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        // The spies record what views would be told, so the update must be made of row changes,
        // not a reset.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // One user deleted, one created, one titled.
        QList<User> next = usersNamed({u"a"_s, u"c"_s, u"d"_s, u"e"_s});
        next[1].title = u"站长"_s;
        model.setUsers(next);

        QCOMPARE(model.users(), next);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 1);
        // Argument 1 of rowsRemoved is the first row removed: b at row 1.
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.count(), 1);
        // e is inserted at row 3, after a, c and d.
        QCOMPARE(inserted.at(0).at(1).toInt(), 3);
        QCOMPARE(changed.count(), 1);
        // c's title change is reported at its new row 1, after b's removal.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    }

    // Random old and new lists: the model always ends equal to the new list, and the rows
    // it reported match what it holds at every step.
    void reloadMatchesAnyNewList()
    {
        // A fixed seed makes all 300 rounds repeatable.
        QRandomGenerator random(20240611);
        AdminPanelUsersModel model;
        // The model is not reset between rounds, so each round updates from the list of the round
        // before.
        for (int round = 0; round < 300; ++round) {
            QStringList pool;
            for (int i = 0; i < 12; ++i)
                pool << QString(QChar(u'a' + i));
            std::shuffle(pool.begin(), pool.end(), random);
            // bounded(13) excludes 13, so the new list has 0 to 12 users.
            QList<User> next = usersNamed(pool.mid(0, random.bounded(13)));
            for (User &user : next)
                user.isAdmin = random.bounded(2) == 1;
            // Holds the count as of the last reported change. Each signal must match it plus or
            // minus its own range.
            int rows = model.rowCount();
            auto tracking = [&] { rows = model.rowCount(); };
            QMetaObject::Connection c1 = connect(&model, &QAbstractItemModel::rowsInserted, this,
                                                 [&](const QModelIndex &, int first, int last) {
                                                     // An insertion of rows first to last adds last -
                                                     // first + 1 rows. For example, rows 2 to 4 add 3.
                                                     QCOMPARE(model.rowCount(), rows + last - first + 1);
                                                     tracking();
                                                 });
            QMetaObject::Connection c2 = connect(&model, &QAbstractItemModel::rowsRemoved, this,
                                                 [&](const QModelIndex &, int first, int last) {
                                                     QCOMPARE(model.rowCount(), rows - (last - first + 1));
                                                     tracking();
                                                 });
            model.setUsers(next);
            // Disconnects before the round ends, since the lambdas capture this round's local rows
            // by reference.
            disconnect(c1);
            disconnect(c2);
            QCOMPARE(model.users(), next);
            QCOMPARE(model.count(), next.size());
        }
    }

    // A reorder of more rows than single moves are worth is one layout change; the rows keep
    // their users (a persistent index follows its user) and nothing is removed or reset.
    void largeReorderIsOneLayoutChange()
    {
        QStringList pool;
        // Three times MoveLimit rows, so a full reversal needs more moves than the limit allows.
        for (int i = 0; i < 3 * AdminPanelUsersModel::MoveLimit; ++i)
            pool << u"u%1"_s.arg(i);
        AdminPanelUsersModel model;
        model.setUsers(usersNamed(pool));
        // A persistent index on u0 must follow u0 through the layout change.
        const QPersistentModelIndex first(model.index(0));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QStringList reversed = pool;
        std::reverse(reversed.begin(), reversed.end());
        model.setUsers(usersNamed(reversed));
        QCOMPARE(names(model), reversed);
        QCOMPARE(layout.count(), 1);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 0);
        // After the reversal u0 is the last row, and the persistent index moved with it.
        QCOMPARE(first.row(), pool.size() - 1);
        QCOMPARE(first.data(AdminPanelUsersModel::UsernameRole).toString(), u"u0"_s);

        // A few rows moved: single moves, no layout change.
        std::swap(reversed[3], reversed[10]);
        model.setUsers(usersNamed(reversed));
        QCOMPARE(names(model), reversed);
        QCOMPARE(layout.count(), 1);
        // Moves are reported individually this time, and the layout change count stays at one.
        QVERIFY(moved.count() >= 1 && moved.count() <= 10);
    }

    // Every other user gone (and as many new ones between the rest): past the limit of runs
    // the list is swapped whole, one reset instead of thousands of removals.
    void scatteredChangesAreOneReset()
    {
        QStringList pool;
        // Four times MoveLimit rows make the changes scattered enough to pass the limit.
        for (int i = 0; i < 4 * AdminPanelUsersModel::MoveLimit; ++i)
            pool << u"u%1"_s.arg(i);
        AdminPanelUsersModel model;
        model.setUsers(usersNamed(pool));
        QStringList next;
        // Keeps every even-indexed user and adds a new one after each. For example, u0 u1 u2 u3
        // becomes u0 new0 u2 new2.
        for (int i = 0; i < pool.size(); i += 2)
            next << pool.at(i) << u"new%1"_s.arg(i);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.setUsers(usersNamed(next));
        QCOMPARE(names(model), next);
        // The whole list is swapped with a single reset, and no removals are reported.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(removed.count(), 0);
    }

    void duplicateNamesStillShowTheReply()
    {
        AdminPanelUsersModel model;
        model.setUsers(usersNamed({u"a"_s, u"b"_s}));
        // The reply names b twice; the model must hold it as given.
        const QList<User> next = usersNamed({u"b"_s, u"b"_s, u"a"_s});
        model.setUsers(next);
        QCOMPARE(model.users(), next);
        // After a list with duplicates, a further update must still end equal to the reply.
        model.setUsers(usersNamed({u"c"_s}));
        QCOMPARE(names(model), QStringList{u"c"_s});
    }
};

int main(int argc, char **argv)
{
    // Both test classes run under one QCoreApplication, with no GUI.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // Each test object is destroyed in its own scope before the next one runs.
        AdminPanelControllerTest test;
        // Any non-zero result is kept by or-ing, so the exit status is non-zero if either class
        // fails.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        AdminPanelUsersModelTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_adminpanelcontroller.moc"
