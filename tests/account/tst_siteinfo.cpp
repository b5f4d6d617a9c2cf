// SiteInfo: the site configuration loaded into the state, the failed load the mine view's site
// line reports (a click retries), the reload by itself once the service answers again after it
// could not be reached, and a reload asked for while one runs.

#include "account/mine_controller.h"
#include "account/site_info.h"
#include "coro_test.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "test_server.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

const QByteArray SiteJson = R"({"site_title":"书站","site_owner":"老王"})";

QByteArray siteJson(const char *title) { return QByteArray(R"({"site_title":")") + title + R"("})"; }

} // namespace

class SiteInfoTest : public QObject, protected SessionFixture {
    Q_OBJECT

    int siteRequests() const { return int(m_server->targets().count("GET /api/site"_ba)); }

private slots:
    void init() { QVERIFY(setUpSession()); }
    void cleanup() { tearDownSession(); }

    void loadStoresTheConfiguration()
    {
        SiteInfo info(*m_state);
        MineController view(*m_state, &info);
        m_server->enqueue(Response::json(200, SiteJson));

        runSync(info.load());

        QVERIFY(!info.failed());
        QVERIFY(!info.loading());
        QVERIFY(m_state->hasSiteConfig());
        QCOMPARE(m_state->siteConfig()->siteTitle, u"书站"_s);
        QVERIFY(!view.siteInfoFailed());
        QCOMPARE(view.siteInfoText(), u"\u2068书站\u2069 · \u2068老王\u2069"_s);
    }

    // The client started while the service was down: the line says so instead of "加载中…"
    // for ever, and the next answer of the service (any request) brings the configuration.
    void unreachableThenAnsweringAgain()
    {
        SiteInfo info(*m_state);
        MineController view(*m_state, &info);
        QSignalSpy lineChanged(&view, &MineController::siteConfigChanged);
        // Down: every connection is dropped without an answer (the client's own retry too).
        bool up = false;
        m_server->setHandler([&up](const TestServer::Request &request) {
            if (!up)
                return Response::dropped();
            if (request.target == "/api/site")
                return Response::json(200, SiteJson);
            return Response::json(200, R"({"tasks":[]})");
        });

        runSync(info.load());

        QVERIFY(info.failed());
        QVERIFY(!m_state->hasSiteConfig());
        QVERIFY(view.siteInfoFailed());
        QCOMPARE(view.siteInfoText(), u"加载失败，点击重试"_s);
        QVERIFY(lineChanged.count() >= 1);
        const int triedWhileDown = siteRequests();

        // Some other request succeeds: the service is back.
        up = true;
        runSync(m_api->send("GET"_ba, u"/api/tasks"_s));

        QTRY_VERIFY(m_state->hasSiteConfig());
        QTRY_VERIFY(!info.loading());
        QVERIFY(!info.failed());
        QCOMPARE(view.siteInfoText(), u"\u2068书站\u2069 · \u2068老王\u2069"_s);
        QCOMPARE(siteRequests(), triedWhileDown + 1);

        // Loaded: later answers ask for nothing more.
        runSync(m_api->send("GET"_ba, u"/api/tasks"_s));
        QTest::qWait(50);
        QCOMPARE(siteRequests(), triedWhileDown + 1);
    }

    // A refusal is an answer: asking again at every other answer would not help. A click on
    // the failed line does it.
    void refusedLoadRetriesOnClickOnly()
    {
        SiteInfo info(*m_state);
        MineController view(*m_state, &info);
        m_server->enqueue(Response::json(500, R"({"error":"内部错误"})"));
        runSync(info.load());
        QVERIFY(view.siteInfoFailed());

        m_server->setHandler([](const TestServer::Request &request) {
            if (request.target == "/api/site")
                return Response::json(200, SiteJson);
            return Response::json(200, R"({"tasks":[]})");
        });
        runSync(m_api->send("GET"_ba, u"/api/tasks"_s));
        QTest::qWait(50);
        QCOMPARE(siteRequests(), 1);
        QVERIFY(!m_state->hasSiteConfig());

        QSignalSpy dialog(&view, &MineController::siteInfoRequested);
        view.showSiteInfo(); // the click on the failed line
        QTRY_VERIFY(m_state->hasSiteConfig());
        QCOMPARE(siteRequests(), 2);
        QCOMPARE(dialog.count(), 0); // a retry, not the dialog
        QTRY_VERIFY(!view.siteInfoFailed());
    }

    // Saved settings while a load is out: one more load follows it, and its answer is kept.
    void reloadWhileLoadingLoadsOnceMore()
    {
        SiteInfo info(*m_state);
        m_server->enqueue(Response::deferred());
        m_server->enqueue(Response::json(200, siteJson("新名字")));
        info.reload();
        QVERIFY(m_server->waitFor(1));
        QVERIFY(info.loading());
        info.reload();
        info.reload();

        m_server->answer(0, Response::json(200, siteJson("旧名字")));

        QTRY_VERIFY(!info.loading());
        QCOMPARE(siteRequests(), 2);
        QCOMPARE(m_state->siteConfig()->siteTitle, u"新名字"_s);
        QVERIFY(!info.failed());
    }

    // A failed reload keeps the configuration shown before, and the line shows it still.
    void failedReloadKeepsTheOldConfiguration()
    {
        SiteInfo info(*m_state);
        MineController view(*m_state, &info);
        m_server->enqueue(Response::json(200, SiteJson));
        m_server->enqueue(Response::dropped());
        runSync(info.load());
        runSync(info.load());

        QVERIFY(info.failed());
        QCOMPARE(m_state->siteConfig()->siteTitle, u"书站"_s);
        QCOMPARE(view.siteInfoText(), u"\u2068书站\u2069 · \u2068老王\u2069"_s);
        QSignalSpy dialog(&view, &MineController::siteInfoRequested);
        view.showSiteInfo();
        QCOMPARE(dialog.count(), 1);
    }
};

QTEST_MAIN(SiteInfoTest)
#include "tst_siteinfo.moc"
