// MineController: the site summary and dialog lines, the avatar letter and role line, the admin
// entry, and signing out (jar emptied, stored session deleted) against the scripted server.

#include "account/mine_controller.h"
#include "common/errors.h"
#include "coro_test.h"
#include "memory_secret_store.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "test_server.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
// Lets Response be used as the type of a QTest data column in logoutForgetsTheSession_data.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// A null JSON text stands for "no configuration".
std::optional<SiteConfig> siteConfigFrom(const QByteArray &json)
{
    // A default QByteArray is null while "{}" is not; the "absent" row depends on that difference.
    if (json.isNull())
        return std::nullopt;
    // Text that is not valid JSON gives an empty object here, not a failure.
    return SiteConfig::fromJson(QJsonDocument::fromJson(json).object());
}

// Builds a User from the object part of the JSON text. Unlike siteConfigFrom it has no null case,
// so it always yields a User.
User userFrom(const QByteArray &json) { return User::fromJson(QJsonDocument::fromJson(json).object()); }

} // namespace

// The fixture members come from SessionFixture and are rebuilt for each test function by init.
class MineControllerTest : public QObject, protected SessionFixture {
    Q_OBJECT

    // Signed in as bob with the session cookie in the jar and in the store.
    void signIn()
    {
        // Puts the session cookie into the jar, so the logout request carries Cookie: sid=abc
        // (checked at 700).
        m_api->restoreCookies({{u"sid"_s, u"abc"_s}});
        // The same session as a stored secret, so logout has an entry to delete.
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"abc"})"_s);
        m_state->setUser(userFrom(R"({"username":"bob"})"));
    }

private slots:
    void init() { QVERIFY(setUpSession()); }

    void cleanup() { tearDownSession(); }

    void siteInfo_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("lines");

        // The service's texts are bidi-isolated inside our lines (FSI … PDI).
        const auto i = [](const QString &text) -> QString { return u"\u2068"_s + text + u"\u2069"_s; };
        // With no configuration the summary shows a loading text and no dialog is requested.
        QTest::newRow("absent") << QByteArray() << u"加载中…"_s << QStringList();
        // An empty object falls back to the default site name, and the dialog has no lines.
        QTest::newRow("empty object") << "{}"_ba << u"Tarvo小说下载站"_s << QStringList();
        // The summary joins title, "v" plus version, and owner with " · ". Each text supplied by
        // the service is wrapped in FSI and PDI.
        QTest::newRow("title, version, owner")
            << R"({"site_title":"书站","site_version":"2.1","site_owner":"老王"})"_ba
            << i(u"书站"_s) + u" · v"_s + i(u"2.1"_s) + u" · "_s + i(u"老王"_s)
            << QStringList{u"名称："_s + i(u"书站"_s), u"版本："_s + i(u"2.1"_s), u"站长："_s + i(u"老王"_s)};
        QTest::newRow("version only") << R"({"site_version":"2.1"})"_ba << u"v"_s + i(u"2.1"_s)
                                      << QStringList{u"版本："_s + i(u"2.1"_s)};
        // The notice shows in the dialog lines but never in the summary.
        QTest::newRow("notice only is not in the summary")
            << R"({"site_notice":"今晚维护"})"_ba << u"Tarvo小说下载站"_s
            << QStringList{u"公告："_s + i(u"今晚维护"_s)};
        // Empty strings count as present and appear as empty isolated texts. Nulls (next row) are
        // treated as absent.
        QTest::newRow("empty texts are present")
            << R"({"site_title":"","site_owner":"","site_notice":""})"_ba << i({}) + u" · "_s + i({})
            << QStringList{u"名称："_s + i({}), u"站长："_s + i({}), u"公告："_s + i({})};
        QTest::newRow("null fields are absent")
            << R"({"site_title":null,"site_version":null,"site_owner":"老王"})"_ba << i(u"老王"_s)
            << QStringList{u"站长："_s + i(u"老王"_s)};
        // The disabled line comes before the maintenance line, whatever the key order in the JSON.
        QTest::newRow("both states, disabled first")
            << R"({"maintenance":true,"disabled":true,"site_title":"书站"})"_ba << i(u"书站"_s)
            << QStringList{u"名称："_s + i(u"书站"_s), u"状态：已禁用"_s, u"状态：维护中"_s};
        QTest::newRow("maintenance only")
            << R"({"maintenance":true})"_ba << u"Tarvo小说下载站"_s << QStringList{u"状态：维护中"_s};
        // A right-to-left title cannot pull the version and owner into its direction.
        QTest::newRow("right-to-left title")
            << R"({"site_title":"\u202eكتب","site_owner":"老王"})"_ba
            << i(u"\u202eكتب"_s) + u" · "_s + i(u"老王"_s)
            << QStringList{u"名称："_s + i(u"\u202eكتب"_s), u"站长："_s + i(u"老王"_s)};
    }

    void siteInfo()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, summary);
        QFETCH(QStringList, lines);
        MineController view(*m_state);
        QSignalSpy summaryChanged(&view, &MineController::siteConfigChanged);
        QSignalSpy dialog(&view, &MineController::siteInfoRequested);

        // Setting the configuration and then opening the dialog must emit siteConfigChanged
        // exactly once in total.
        m_state->setSiteConfig(siteConfigFrom(config));
        view.showSiteInfo();

        QCOMPARE(view.siteInfoText(), summary);
        QCOMPARE(summaryChanged.count(), 1);
        // A dialog is requested only when a configuration exists. Its single argument is the list
        // of lines.
        if (config.isNull()) {
            QCOMPARE(dialog.count(), 0);
        } else {
            QCOMPARE(dialog.count(), 1);
            QCOMPARE(dialog.at(0).at(0).toStringList(), lines);
        }
    }

    void userCard_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("adminButton");

        // The avatar letter is the first character of the name, upper-cased; an empty name shows
        // "?".
        QTest::newRow("plain user") << R"({"username":"bob"})"_ba << u"B"_s << u"普通用户"_s << QString()
                                    << false;
        QTest::newRow("empty name") << R"({"username":""})"_ba << u"?"_s << u"普通用户"_s << QString()
                                    << false;
        // Roles are joined with " · ", admin first. The admin button follows is_admin only.
        QTest::newRow("admin and high rank")
            << R"({"username":"alice","is_admin":true,"high_rank":true,"title":"站长"})"_ba << u"A"_s
            << u"管理员 · 高权限"_s << u"站长"_s << true;
        QTest::newRow("admin only") << R"({"username":"ann","is_admin":true})"_ba << u"A"_s << u"管理员"_s
                                    << QString() << true;
        // An empty title gives an empty userTitle, the same as no title.
        QTest::newRow("high rank only") << R"({"username":"hal","high_rank":true,"title":""})"_ba << u"H"_s
                                        << u"高权限"_s << QString() << false;
        QTest::newRow("chinese name")
            << R"({"username":"张三"})"_ba << u"张"_s << u"普通用户"_s << QString() << false;
        // Upper-casing also applies to accented letters: é becomes É.
        QTest::newRow("accented name")
            << R"({"username":"émile"})"_ba << u"É"_s << u"普通用户"_s << QString() << false;
        // A character outside the BMP is taken whole (a surrogate pair), not as a single UTF-16
        // unit.
        QTest::newRow("character beyond the BMP")
            << R"({"username":"😀x"})"_ba << u"😀"_s << u"普通用户"_s << QString() << false;
    }

    void userCard()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, letter);
        QFETCH(QString, roles);
        QFETCH(QString, title);
        QFETCH(bool, adminButton);
        MineController view(*m_state);
        QSignalSpy changed(&view, &MineController::userChanged);

        m_state->setUser(userFrom(user));

        // One setUser produces exactly one userChanged on the view.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(view.avatarLetter(), letter);
        QCOMPARE(view.roleLine(), roles);
        QCOMPARE(view.userTitle(), title);
        QCOMPARE(view.showAdminButton(), adminButton);
    }

    // The admin button tracks the current user: signing out hides it, even after an admin was
    // shown.
    void noAdminEntryWhenSignedOut()
    {
        MineController view(*m_state);
        m_state->setUser(userFrom(R"({"username":"alice","is_admin":true})"));
        QVERIFY(view.showAdminButton());
        m_state->setUser(std::nullopt);
        QVERIFY(!view.showAdminButton());
    }

    // Pages are opened by name through the shared Navigator, in call order.
    void pagesOpenThroughNavigator()
    {
        MineController view(*m_state);
        QSignalSpy opened(&Navigator::shared(), &Navigator::openRequested);

        view.showAdminPanel();
        view.openLogin();

        QCOMPARE(opened.count(), 2);
        QCOMPARE(opened.at(0).at(0).toString(), u"AdminPanel"_s);
        QCOMPARE(opened.at(1).at(0).toString(), u"LoginView"_s);
    }

    void logoutForgetsTheSession_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("reachable");
        // The logout reply sets a new cookie. The jar must still be empty afterwards (702).
        QTest::newRow("service answers")
            << Response::json(200, R"({"ok":true})", {"Set-Cookie: sid=new"}) << true;
        QTest::newRow("service refuses") << Response::json(500, "{}") << true;
        // A default Response is queued, but the server is destroyed before the request, so nothing
        // answers.
        QTest::newRow("service unreachable") << Response() << false;
    }

    void logoutForgetsTheSession()
    {
        QFETCH(Response, response);
        QFETCH(bool, reachable);
        m_server->enqueue(response);
        signIn();
        MineController view(*m_state);
        QSignalSpy changed(&view, &MineController::userChanged);
        if (!reachable)
            m_server.reset(); // the port is closed: the connection is refused

        runSync(view.logoutAsync());

        // After the reset m_server is gone, so the request is inspected only in the rows that had
        // a server.
        if (reachable) {
            QCOMPARE(m_server->requests().size(), 1);
            const auto &request = m_server->requests().at(0);
            QCOMPARE(request.method, "POST"_ba);
            QCOMPARE(request.target, "/api/logout"_ba);
            QCOMPARE(request.body, "{}"_ba);
            // Logout sends the old session cookie.
            QCOMPARE(request.header("Cookie"), "sid=abc"_ba);
        }
        // In every row, including refusal and no connection, the jar is emptied, the user is
        // cleared and the stored session is deleted.
        QVERIFY(m_api->allCookies().isEmpty());
        QVERIFY(!m_state->isLoggedIn());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_secrets->entries.contains(AppState::CookiesKey));
        // The store's log must record an explicit remove of the key, not just its absence.
        QVERIFY(m_secrets->log.contains(u"remove "_s + AppState::CookiesKey));
        QSettings prefs(m_iniPath, QSettings::IniFormat);
        // Signing out still writes the day-mode preference.
        QVERIFY(prefs.contains(AppState::DayModeKey));
    }

    void logoutWithUnwritablePreferencesStillSignsOut()
    {
        makeState(std::make_unique<BrokenPreferenceStore>());
        m_server->enqueue(Response::json(200, "{}"));
        signIn();
        m_secrets->entries.insert(AppState::CookiesKey, u"{\"sid\":\"abc\"}"_s);
        MineController view(*m_state);

        runSync(view.logoutAsync()); // must not fail

        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(m_api->allCookies().isEmpty());
        // Signed out for good: a restart must not find the old session.
        QVERIFY(!m_secrets->entries.contains(AppState::CookiesKey));
    }

    void dayModeSwitchFlipsAndSaves()
    {
        MineController view(*m_state);
        // A fresh state starts with day mode off.
        QVERIFY(!m_state->dayMode());

        runSync(view.toggleDayModeAsync());
        QVERIFY(m_state->dayMode());
        // Each toggle flips the flag and writes the new value to the ini file.
        QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value(AppState::DayModeKey).toBool(), true);

        runSync(view.toggleDayModeAsync());
        QVERIFY(!m_state->dayMode());
        QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value(AppState::DayModeKey).toBool(), false);
    }

    void dayModeSwitchWithUnwritablePreferences()
    {
        makeState(std::make_unique<BrokenPreferenceStore>());
        MineController view(*m_state);

        runSync(view.toggleDayModeAsync()); // the failed save is swallowed

        // The in-memory flag still flips even though the store could not save it.
        QVERIFY(m_state->dayMode());
    }
};

// Runs the test object with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(MineControllerTest)
#include "tst_minecontroller.moc"
