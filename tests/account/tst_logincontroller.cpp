// LoginController's submit against the scripted server: input checks, both modes, refusals,
// failures, success with the session saved, and a page closed while its request is out.

#include "account/login_controller.h"
#include "common/errors.h"
#include "coro_test.h"
#include "memory_secret_store.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "test_server.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
// Registers Response with the meta-type system so it can be the type of a QTest data column, as
// the `_data` functions below use it.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// Reply body of a successful sign-in: ok is true and a user object for bob is present. Its
// high_rank is true so successSignsInSavesAndCloses can check that the parsed flag reaches
// AppState.
const QByteArray SignedIn = R"({"ok":true,"user":{"username":"bob","is_admin":false,"high_rank":true}})";

} // namespace

// None of the m_ members used here are declared in this class, so they come from SessionFixture.
// init builds them fresh before each test function and cleanup releases them, so no queued reply,
// cookie or stored entry carries over between rows.
class LoginControllerTest : public QObject, protected SessionFixture {
    Q_OBJECT

    std::unique_ptr<LoginController> makeView(const QString &username, const QString &password)
    {
        // Returned as a unique_ptr so that pageClosedWhileRequestIsOut can destroy the page while
        // its request is still out.
        auto view = std::make_unique<LoginController>(*m_state);
        view->setUsername(username);
        view->setPassword(password);
        return view;
    }

private slots:
    // QVERIFY inside init aborts the current test function when the fixture cannot be set up.
    void init() { QVERIFY(setUpSession()); }

    void cleanup() { tearDownSession(); }

    void inputIsChecked_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("sentBody"); // empty: nothing may be sent

        QTest::newRow("both empty") << u""_s << u""_s << QByteArray();
        QTest::newRow("no user name") << u""_s << u"pw"_s << QByteArray();
        // A user name of only whitespace counts as empty, so no request is sent.
        QTest::newRow("user name of spaces") << u"  \t "_s << u"pw"_s << QByteArray();
        QTest::newRow("no password") << u"bob"_s << u""_s << QByteArray();
        // A password is never trimmed: three spaces are a valid password and are sent unchanged.
        QTest::newRow("password of spaces is kept")
            << u"bob"_s << u"   "_s << QByteArray(R"({"username":"bob","password":"   "})");
        // Expected JSON: the name is trimmed from "  bob " to "bob". The password keeps its outer
        // spaces, and its quote is escaped as \" in the body.
        QTest::newRow("user name trimmed, password as typed")
            << u"  bob "_s << u" p\"w "_s << QByteArray("{\"username\":\"bob\",\"password\":\" p\\\"w \"}");
    }

    void inputIsChecked()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, sentBody);
        // A reply is queued even for rows that must send nothing, so a stray request would be
        // answered and show up in requests() instead of hanging.
        m_server->enqueue(Response::json(200, SignedIn));
        auto view = makeView(username, password);
        // Counts loading changes; rejected input must not toggle busy even once.
        QSignalSpy busy(view.get(), &LoginController::loadingChanged);

        runSync(view->submitAsync());

        // For the rejected rows, the check happens before any network call: a fixed error text is
        // shown and the state stays signed out.
        if (sentBody.isEmpty()) {
            QVERIFY(m_server->requests().isEmpty());
            QCOMPARE(view->error(), u"请输入用户名和密码"_s);
            QVERIFY(view->hasError());
            QCOMPARE(busy.count(), 0);
            QVERIFY(!m_state->isLoggedIn());
        } else {
            QCOMPARE(m_server->requests().size(), 1);
            QCOMPARE(m_server->requests().at(0).body, sentBody);
            QVERIFY(m_state->isLoggedIn());
        }
    }

    void modeDecidesPathAndLabels_data()
    {
        QTest::addColumn<bool>("registerMode");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("submitLabel");
        QTest::addColumn<QString>("switchLabel");

        // In login mode the title and the submit label share one text; register mode uses a longer
        // submit label than its title.
        QTest::newRow("login") << false << "/api/login"_ba << u"登录"_s << u"登录"_s << u"没有账号？去注册"_s;
        QTest::newRow("register") << true << "/api/register"_ba << u"注册"_s << u"注册并登录"_s
                                  << u"已有账号？去登录"_s;
    }

    void modeDecidesPathAndLabels()
    {
        QFETCH(bool, registerMode);
        QFETCH(QByteArray, target);
        QFETCH(QString, title);
        QFETCH(QString, submitLabel);
        QFETCH(QString, switchLabel);
        m_server->enqueue(Response::json(200, SignedIn));
        auto view = makeView(u"bob"_s, u"pw"_s);
        // The controller starts in login mode; one toggle switches it to register mode.
        if (registerMode)
            view->toggleMode();

        QCOMPARE(view->registerMode(), registerMode);
        QCOMPARE(view->title(), title);
        QCOMPARE(view->submitLabel(), submitLabel);
        QCOMPARE(view->switchLabel(), switchLabel);

        // The task is held rather than run at once, so busy and the waiting label can be seen
        // between starting the submit and its completion.
        auto task = view->submitAsync();
        QVERIFY(view->busy());
        QCOMPARE(view->submitLabel(), u"请稍候…"_s);
        runSync(std::move(task));

        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().at(0).method, "POST"_ba);
        QCOMPARE(m_server->requests().at(0).target, target);
        // The body is the same in both modes; only the target path depends on the mode.
        QCOMPARE(m_server->requests().at(0).body, R"({"username":"bob","password":"pw"})"_ba);
    }

    void switchingModeKeepsFieldsAndDropsError()
    {
        // An empty password yields the input error without any request, giving the toggle an error
        // to clear.
        auto view = makeView(u"bob"_s, u""_s);
        runSync(view->submitAsync());
        QVERIFY(view->hasError());

        view->toggleMode();

        QVERIFY(!view->hasError());
        QCOMPARE(view->username(), u"bob"_s);
        QCOMPARE(view->password(), QString());
        QVERIFY(view->registerMode());
    }

    void replyWithoutUser_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        QTest::newRow("ok false with error")
            << R"({"ok":false,"error":"用户名已存在"})"_ba << u"用户名已存在"_s;
        // An error key with empty text is shown as that empty text, yet hasError is still true.
        QTest::newRow("empty error text") << R"({"error":""})"_ba << u""_s;
        // A reply with neither a user object nor an error falls back to the generic failure text.
        QTest::newRow("no error") << R"({"ok":true})"_ba << u"操作失败"_s;
        QTest::newRow("user null") << R"({"user":null})"_ba << u"操作失败"_s;
        QTest::newRow("user not an object") << R"({"user":"bob"})"_ba << u"操作失败"_s;
    }

    void replyWithoutUser()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_server->enqueue(Response::json(200, body));
        auto view = makeView(u"bob"_s, u"pw"_s);
        // Register mode is used to show that a reply without a user leaves the mode unchanged.
        view->toggleMode();
        QSignalSpy closed(view.get(), &LoginController::closeRequested);

        runSync(view->submitAsync());

        QVERIFY(view->hasError());
        QCOMPARE(view->error(), error);
        QVERIFY(!view->busy());
        QVERIFY(view->registerMode());
        QCOMPARE(closed.count(), 0);
        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(!m_secrets->entries.contains(AppState::CookiesKey));
    }

    void failureShowsItsText_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("error"); // empty: any non-empty text

        QTest::newRow("refused with text") << Response::json(400, R"({"error":"密码错误"})") << u"密码错误"_s;
        // A 401 always shows the expiry text, whatever error the body carries.
        QTest::newRow("401") << Response::json(401, R"({"error":"x"})") << u"未登录或登录已过期"_s;
        // A body that is not JSON is reported with its HTTP status.
        QTest::newRow("500 html") << Response::json(500, "<html></html>") << u"响应解析失败 (500)"_s;
        QTest::newRow("500 without text") << Response::json(500, "{}") << u"服务器错误 (500)"_s;
        QTest::newRow("list body") << Response::json(200, "[]") << u"响应格式错误"_s;
        // For these two rows the exact wording is not fixed; any non-empty text passes.
        QTest::newRow("mistyped field") << Response::json(200, R"({"token":5})") << QString();
        QTest::newRow("no answer in time") << Response::hung() << QString();
    }

    void failureShowsItsText()
    {
        QFETCH(Response, response);
        QFETCH(QString, error);
        m_server->enqueue(response);
        // A short transfer timeout makes the hung row end in a failure quickly instead of waiting
        // for the default.
        m_api->setTransferTimeoutForTesting(300);
        auto view = makeView(u"bob"_s, u"pw"_s);
        QSignalSpy closed(view.get(), &LoginController::closeRequested);

        runSync(view->submitAsync());

        QVERIFY(view->hasError());
        if (error.isEmpty())
            QVERIFY(!view->error().isEmpty());
        else
            QCOMPARE(view->error(), error);
        // Whatever the failure, the error text must never echo the password.
        QVERIFY(!view->error().contains(u"pw"_s));
        QVERIFY(!view->busy());
        QCOMPARE(closed.count(), 0);
        // Both fields survive a failure so the user can retry without retyping.
        QCOMPARE(view->username(), u"bob"_s);
        QCOMPARE(view->password(), u"pw"_s);
        QVERIFY(!m_state->isLoggedIn());
    }

    void successSignsInSavesAndCloses()
    {
        m_server->enqueue(Response::json(200, SignedIn, {"Set-Cookie: sid=abc; Path=/; HttpOnly"}));
        auto view = makeView(u"bob"_s, u"pw"_s);
        QSignalSpy closed(view.get(), &LoginController::closeRequested);
        QSignalSpy changed(m_state.get(), &AppState::userChanged);

        runSync(view->submitAsync());

        QVERIFY(m_state->isLoggedIn());
        QCOMPARE(m_state->user()->username, u"bob"_s);
        QVERIFY(m_state->user()->highRank);
        // Exactly one userChanged, so the sign-in sets the user once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_secrets->entries.value(AppState::CookiesKey), uR"({"sid":"abc"})"_s);
        QSettings prefs(m_iniPath, QSettings::IniFormat);
        // Success also writes the day-mode preference to the ini file.
        QVERIFY(prefs.contains(AppState::DayModeKey));
        QCOMPARE(closed.count(), 1);
        QVERIFY(!view->hasError());
    }

    void failedSaveKeepsUserAndShowsFailure()
    {
        // Rebuilds the state with a preference store whose writes fail.
        makeState(std::make_unique<BrokenPreferenceStore>());
        m_server->enqueue(Response::json(200, SignedIn, {"Set-Cookie: sid=abc"}));
        auto view = makeView(u"bob"_s, u"pw"_s);
        QSignalSpy closed(view.get(), &LoginController::closeRequested);

        runSync(view->submitAsync());

        QVERIFY(m_state->isLoggedIn());
        // The preference failure is shown on the page, and the page stays open, although the user
        // is signed in.
        QCOMPARE(view->error(), u"偏好设置不可用"_s);
        QVERIFY(!view->busy());
        QCOMPARE(closed.count(), 0);
        // The session itself is still saved: only the flag could not be written.
        QCOMPARE(m_secrets->entries.value(AppState::CookiesKey), u"{\"sid\":\"abc\"}"_s);
    }

    // A second submit while the first is out is not blocked: both requests go out. Busy clears
    // only after both finish.
    void secondSubmitWhileBusyRunsAlongside()
    {
        m_server->enqueue(Response::json(200, R"({"error":"第一次"})"));
        m_server->enqueue(Response::json(200, R"({"error":"第二次"})"));
        auto view = makeView(u"bob"_s, u"pw"_s);

        auto first = view->submitAsync();
        QVERIFY(view->busy());
        auto second = view->submitAsync();
        runSync(std::move(first));
        runSync(std::move(second));

        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(!view->busy());
        // Either reply may be the one left showing; the order in which the two tasks finish is not
        // fixed.
        QVERIFY(view->error() == u"第一次"_s || view->error() == u"第二次"_s);
    }

    void pageClosedWhileRequestIsOut_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("signedIn");

        QTest::newRow("success") << Response::json(200, SignedIn, {"Set-Cookie: sid=abc"}) << true;
        QTest::newRow("no user") << Response::json(200, R"({"error":"不行"})") << false;
        QTest::newRow("failure") << Response::json(500, "{}") << false;
    }

    void pageClosedWhileRequestIsOut()
    {
        QFETCH(Response, response);
        QFETCH(bool, signedIn);
        m_server->enqueue(response);
        auto view = makeView(u"bob"_s, u"pw"_s);
        // A QPointer becomes null when its object is destroyed; the check at 481 proves the reset
        // destroyed the controller.
        QPointer<LoginController> guard(view.get());

        auto task = view->submitAsync();
        view.reset(); // the back action destroys the page
        // The orphaned task still runs to completion. The account state and the stored cookie must
        // follow the reply even though the page is gone.
        runSync(std::move(task));

        QVERIFY(guard.isNull());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_state->isLoggedIn(), signedIn);
        QCOMPARE(m_secrets->entries.contains(AppState::CookiesKey), signedIn);
    }
};

// Runs the test object with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(LoginControllerTest)
#include "tst_logincontroller.moc"
