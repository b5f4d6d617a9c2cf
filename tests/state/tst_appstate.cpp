// AppState start-up restore and session saving, against an in-memory secret store, a
// temporary preferences file and a scripted service.

#include "coro_test.h"
#include "memory_secret_store.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "test_server.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The fixture supplies the state, both stores, the scripted server and the service. Qt's test
// runner calls init before and cleanup after every test function.
class AppStateTest : public QObject, protected SessionFixture {
    Q_OBJECT

    void writePref(const QString &key, const QVariant &value)
    {
        // This opens the same ini file the state reads. QSettings writes the value out when s is
        // destroyed, which happens before the test calls init.
        QSettings s(m_iniPath, QSettings::IniFormat);
        s.setValue(key, value);
    }

    // value returns an empty string for a missing key. The separate presence check is needed
    // because one row below stores an empty string on purpose.
    QString storedCookies() const { return m_secrets->entries.value(AppState::CookiesKey); }
    bool hasStoredCookies() const { return m_secrets->entries.contains(AppState::CookiesKey); }

private slots:
    void init() { QVERIFY(setUpSession()); }

    void cleanup() { tearDownSession(); }

    // With no stored cookies, no session check is sent. Neither signal fires, because the restored
    // values equal the starting ones.
    void testFirstStartWithEmptyStores()
    {
        QSignalSpy userChanged(m_state.get(), &AppState::userChanged);
        QSignalSpy dayModeChanged(m_state.get(), &AppState::dayModeChanged);
        runSync(m_state->init());
        QVERIFY(!m_state->dayMode());
        QVERIFY(!m_state->user());
        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(userChanged.count(), 0);
        QCOMPARE(dayModeChanged.count(), 0);
    }

    void testStoredDayMode()
    {
        writePref(AppState::DayModeKey, true);
        runSync(m_state->init());
        QVERIFY(m_state->dayMode());
    }

    void testUnreadableDayModeFallsBackToNight()
    {
        // A value that is not a boolean leaves night mode on instead of failing the start.
        writePref(AppState::DayModeKey, u"sometimes"_s);
        runSync(m_state->init());
        QVERIFY(!m_state->dayMode());
    }

    // Stored entries that are not a saved jar: nothing is sent, the entry stays.
    void testUnusableStoredJar_data()
    {
        // The rows are an empty entry, a JSON array, plain cookie text, cut-off JSON and a JSON
        // string; none of them is an object of cookie names.
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty text") << QString();
        QTest::newRow("list") << u"[]"_s;
        QTest::newRow("not json") << u"sid=abc"_s;
        QTest::newRow("truncated") << u"{\"sid\":"_s;
        QTest::newRow("scalar") << u"\"sid\""_s;
    }
    void testUnusableStoredJar()
    {
        QFETCH(QString, stored);
        m_secrets->entries.insert(AppState::CookiesKey, stored);
        runSync(m_state->init());
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!m_state->isLoggedIn());
        // The entry survives unchanged and no removal is logged, so an entry that cannot be read
        // is still not deleted.
        QCOMPARE(storedCookies(), stored);
        QVERIFY(hasStoredCookies());
        QVERIFY(!m_secrets->log.contains(u"remove tarvo_cookies"_s));
    }

    void testAcceptedSessionRestoresUserAndJarOrder()
    {
        // The keys are out of alphabetical order and one value is a number. The Cookie header
        // below shows the stored order kept and 5 sent as n=5.
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"zz":"1","sid":"abc","n":5})"_s);
        m_server->enqueue(
            TestServer::Response::json(200, R"({"user":{"username":"alice","is_admin":true}})"));
        QSignalSpy changed(m_state.get(), &AppState::userChanged);

        runSync(m_state->init());

        // A restore sends exactly one request, the /api/me check, carrying the restored cookies.
        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().first();
        QCOMPARE(request.target, QByteArray("/api/me"));
        QCOMPARE(request.header("Cookie"), QByteArray("zz=1; sid=abc; n=5"));
        QVERIFY(m_state->isLoggedIn());
        QCOMPARE(m_state->user()->username, u"alice"_s);
        QVERIFY(m_state->user()->isAdmin);
        // userChanged fires once, for the restored user. An accepted session keeps the stored
        // entry.
        QCOMPARE(changed.count(), 1);
        QVERIFY(hasStoredCookies());
    }

    // A refusal (401, or no user) deletes the stored entry; the jar in memory keeps the
    // restored cookies.
    void testRefusedSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"no"})");
        QTest::newRow("user null") << 200 << QByteArray(R"({"user":null})");
        QTest::newRow("no user key") << 200 << QByteArray("{}");
    }
    void testRefusedSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        // The handler gives this row's reply to any request, however many the restore makes.
        m_server->setHandler([=](const auto &) { return TestServer::Response::json(status, body); });

        runSync(m_state->init());

        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(!hasStoredCookies());
        QVERIFY(!m_state->sessionCheckPending());
        // Refusal removes only the stored entry; the service's jar still holds sid=old.
        QCOMPARE(m_api->allCookies(), (CookieList{{u"sid"_s, u"old"_s}}));
    }

    // A check the service could not answer keeps the stored session and the restored
    // cookies; the user shows as signed out until a later check succeeds.
    void testUnansweredSessionCheckKeepsSession_data()
    {
        // In the dropped row, status and body are never used.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"boom"})") << false;
        QTest::newRow("502 html") << 502 << QByteArray("<html>") << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << false;
        // A user object with the wrong types and no username counts as unanswered, not as a
        // refusal.
        QTest::newRow("mistyped user") << 200 << QByteArray(R"({"user":{"is_admin":"y"}})") << false;
        QTest::newRow("connection dropped") << 0 << QByteArray() << true;
    }
    void testUnansweredSessionCheckKeepsSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        m_server->enqueue(drop ? TestServer::Response::dropped() : TestServer::Response::json(status, body));

        runSync(m_state->init());

        QVERIFY(!m_state->isLoggedIn());
        QCOMPARE(storedCookies(), uR"({"sid":"old"})"_s);
        QVERIFY(!m_secrets->log.contains(u"remove tarvo_cookies"_s));
        QCOMPARE(m_api->allCookies(), (CookieList{{u"sid"_s, u"old"_s}}));
        // The pending flag records that a session check is still owed.
        QVERIFY(m_state->sessionCheckPending());
    }

    // Once the service answers again, the check runs by itself and signs the user in.
    void testServiceBackSignsUserIn()
    {
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        const QString url = m_server->baseUrl();
        const quint16 port = m_server->port();
        // The state and server go first. Then a new service at the old URL and a new state over
        // the same ini file are built, so the start-up check finds nothing listening. The port is
        // kept so the service can come back on it.
        m_state.reset();
        m_server.reset(); // nothing listens there now
        m_api = ApiService::createForTesting(url);
        makeState(m_iniPath);
        QSignalSpy userChanged(m_state.get(), &AppState::userChanged);

        runSync(m_state->init());
        QVERIFY(!m_state->isLoggedIn());
        QCOMPARE(storedCookies(), uR"({"sid":"old"})"_s);

        // The service is back on the same port; the next successful request brings the check.
        m_server = std::make_unique<TestServer>();
        // Another process may have taken the port in the meantime; the test then skips instead of
        // failing.
        if (!m_server->listenOn(port))
            QSKIP("the service's port was taken meanwhile");
        // The handler tells the check apart from the site request by its target.
        m_server->setHandler([](const TestServer::Request &r) {
            if (r.target == "/api/me")
                return TestServer::Response::json(200, R"({"user":{"username":"alice"}})");
            return TestServer::Response::json(200, R"({"site_title":"t"})");
        });
        // This successful request is what sets off the owed check. The check follows later, hence
        // QTRY_VERIFY.
        runSync(m_api->fetchSiteConfig());
        QTRY_VERIFY(m_state->isLoggedIn());
        QCOMPARE(m_state->user()->username, u"alice"_s);
        QCOMPARE(userChanged.count(), 1);
        QCOMPARE(m_server->requests().last().target, QByteArray("/api/me"));
        QCOMPARE(m_server->requests().last().header("Cookie"), QByteArray("sid=old"));
        QVERIFY(!m_state->sessionCheckPending());

        // Nothing more is owed: further requests bring no further checks.
        runSync(m_api->fetchSiteConfig());
        QTest::qWait(50);
        // On the new server the requests are the site request, the check and the second site
        // request: three in all. The start-up check reached no one.
        QCOMPARE(m_server->requests().size(), 3);
    }

    // A later check that is refused deletes the entry then; one that fails again stays owed
    // and is not repeated by its own failing reply.
    void testLaterCheckRefusedOrFailingAgain()
    {
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        // Requests so far: the start-up check, answered 503. Next come the site request (2) and
        // the owed check (3), answered 500.
        m_server->enqueue(TestServer::Response::json(503, "{}"));
        runSync(m_state->init());
        QVERIFY(m_state->sessionCheckPending());

        m_server->enqueue(TestServer::Response::json(200, "{}")); // site
        m_server->enqueue(TestServer::Response::json(500, R"({"error":"x"})")); // me again
        runSync(m_api->fetchSiteConfig());
        QTRY_COMPARE(m_server->requests().size(), 3);
        QTRY_VERIFY(m_state->sessionCheckPending());
        QTest::qWait(50);
        // After a pause the count is still three, so the failing check's own reply did not start
        // another check.
        QCOMPARE(m_server->requests().size(), 3);
        QVERIFY(hasStoredCookies());

        m_server->enqueue(TestServer::Response::json(200, "{}")); // site
        m_server->enqueue(TestServer::Response::json(401, R"({"error":"no"})")); // me: refused
        runSync(m_api->fetchSiteConfig());
        // Requests 4 and 5 are the site request and a check answered 401. That refusal removes the
        // entry and settles what was owed.
        QTRY_VERIFY(!hasStoredCookies());
        QVERIFY(!m_state->sessionCheckPending());
        QVERIFY(!m_state->isLoggedIn());
    }

    // A sign-in while an owed check is out decides: the check's late refusal deletes nothing.
    void testSignInDuringCheckWins()
    {
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        m_server->enqueue(TestServer::Response::json(503, "{}"));
        runSync(m_state->init());

        m_server->enqueue(TestServer::Response::json(200, "{}"));
        m_server->enqueue(TestServer::Response::hung()); // the owed check hangs
        runSync(m_api->fetchSiteConfig());
        // Three requests are out: the start-up check, the site request and the owed check, which
        // is still open.
        QTRY_COMPARE(m_server->requests().size(), 3);
        // Setting a user while the check is open clears the owed state at once. The test ends
        // without the check ever answering.
        m_state->setUser(User{u"bob"_s, false, false, std::nullopt});
        QVERIFY(!m_state->sessionCheckPending());
        QVERIFY(m_state->isLoggedIn());
    }

    // Unreadable preferences cost the theme only: the session is still restored.
    void testUnreadablePreferencesStillRestoreSession()
    {
        // This state reads preferences from a store that cannot be read. Day mode falls back to
        // off, yet the stored cookies are still sent.
        makeState(std::make_unique<BrokenPreferenceStore>());
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"abc"})"_s);
        m_server->enqueue(TestServer::Response::json(200, R"({"user":{"username":"alice"}})"));

        runSync(m_state->init());

        QVERIFY(!m_state->dayMode());
        QVERIFY(m_state->isLoggedIn());
        QCOMPARE(m_server->requests().first().header("Cookie"), QByteArray("sid=abc"));
        QVERIFY(hasStoredCookies());
    }

    void testSecretStoreFailureIsSwallowed()
    {
        // Reading the secret store fails. init absorbs the failure: no request is sent and the
        // user stays signed out.
        m_secrets->failReads = true;
        runSync(m_state->init());
        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(m_server->requests().isEmpty());
    }

    void testPersistWritesFlagAndJarInOrder()
    {
        // b comes before a, and one value holds a quote. The stored JSON keeps insertion order and
        // escapes the quote.
        m_api->restoreCookies({{u"b"_s, u"2"_s}, {u"a"_s, u"x\"y"_s}});
        runSync(m_state->persistSession());
        // (no raw string here: moc misreads a backslash inside one)
        QCOMPARE(storedCookies(), u"{\"b\":\"2\",\"a\":\"x\\\"y\"}"_s);
        // persistSession also writes the day-mode flag, which the ini file holds as the text
        // false.
        QSettings s(m_iniPath, QSettings::IniFormat);
        QCOMPARE(s.value(AppState::DayModeKey).toString(), u"false"_s);

        // The saved jar comes back in the same order at the next start.
        m_server->enqueue(TestServer::Response::json(200, R"({"user":{"username":"u"}})"));
        auto api2 = ApiService::createForTesting(m_server->baseUrl());
        // A second service and state over the same ini file and the same secret entries act as the
        // next start.
        auto state2 = AppState::createForTesting(std::make_unique<SettingsPreferenceStore>(m_iniPath),
                                                 std::make_unique<MemorySecretStore>(m_secrets), api2.get());
        runSync(state2->init());
        // Equal jars show that the cookie order survives a save and a restore.
        QCOMPARE(api2->allCookies(), m_api->allCookies());
        QVERIFY(state2->isLoggedIn());
    }

    void testPersistWithEmptyJarDeletesEntry()
    {
        m_secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"old"})"_s);
        // Nothing was restored into the jar, so persisting removes the stale stored entry.
        runSync(m_state->persistSession());
        QVERIFY(!hasStoredCookies());
    }

    void testPersistSwallowsSecretStoreFailure()
    {
        // The secret write fails, yet persistSession returns normally and no entry appears.
        m_secrets->failWrites = true;
        m_api->restoreCookies({{u"sid"_s, u"v"_s}});
        runSync(m_state->persistSession());
        QVERIFY(!hasStoredCookies());
    }

    // The failure still reaches the caller, but the secret store follows the jar anyway:
    // a sign-out must not leave the old session stored.
    void testPreferencesWriteFailureReachesCallerAfterCookieStep()
    {
        // A path below a regular file can never be created.
        const QString blocker = m_dir.filePath(u"blocker"_s);
        // A regular file named blocker makes blocker/sub impossible to create, so the preferences
        // write fails with StorageError.
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        makeState(blocker + u"/sub/prefs.ini"_s);

        m_api->restoreCookies({{u"sid"_s, u"v"_s}});
        QVERIFY_THROWS_EXCEPTION(StorageError, runSync(m_state->persistSession()));
        // The cookie entry was written before the throw.
        QCOMPARE(storedCookies(), u"{\"sid\":\"v\"}"_s);

        m_api->clearCookies(); // signed out
        QVERIFY_THROWS_EXCEPTION(StorageError, runSync(m_state->persistSession()));
        // After the jar is cleared, persisting throws again but still removes the entry.
        QVERIFY(!hasStoredCookies());
    }

    void testToggleDayModeTwice()
    {
        // The first toggle persists a jar that holds cookies. The second toggle, after clearing,
        // removes it, and the log at the end shows exactly that write and that removal.
        m_api->restoreCookies({{u"sid"_s, u"v"_s}});
        QSignalSpy changed(m_state.get(), &AppState::dayModeChanged);
        QSignalSpy others(m_state.get(), &AppState::userChanged);
        bool flagWhenNotified = false;
        // The handler reads dayMode inside the signal, proving the flag is set before
        // dayModeChanged is emitted.
        connect(m_state.get(), &AppState::dayModeChanged, this,
                [&] { flagWhenNotified = m_state->dayMode(); });

        runSync(m_state->toggleDayMode());
        QVERIFY(m_state->dayMode());
        QVERIFY(flagWhenNotified);
        QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value(AppState::DayModeKey).toString(),
                 u"true"_s);

        m_api->clearCookies();
        runSync(m_state->toggleDayMode());
        QVERIFY(!m_state->dayMode());
        QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value(AppState::DayModeKey).toString(),
                 u"false"_s);
        QCOMPARE(changed.count(), 2);
        // Toggling never emits userChanged.
        QCOMPARE(others.count(), 0);
        QCOMPARE(m_secrets->log, (QStringList{u"write tarvo_cookies"_s, u"remove tarvo_cookies"_s}));
    }

    void testSetUserAndCountsAlwaysNotify()
    {
        QSignalSpy counts(m_state.get(), &AppState::countsChanged);
        QSignalSpy changed(m_state.get(), &AppState::userChanged);
        m_state->updateCounts(2, 3);
        // Repeating the same counts still emits, giving two notifications.
        m_state->updateCounts(2, 3);
        QCOMPARE(counts.count(), 2);
        QCOMPARE(changed.count(), 0); // a counter update leaves the user's bindings alone
        QCOMPARE(m_state->runningCount(), 2);
        QCOMPARE(m_state->queuedCount(), 3);

        // Clearing the user when no one is signed in still emits userChanged.
        m_state->setUser(std::nullopt);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(counts.count(), 2);
        m_state->setUser(User{u"bob"_s, false, true, std::nullopt});
        QVERIFY(m_state->isLoggedIn());
        QCOMPARE(m_state->userValue().username, u"bob"_s);
        m_state->setUser(std::nullopt);
        QVERIFY(!m_state->isLoggedIn());
        QCOMPARE(m_state->runningCount(), 2); // sign-out leaves the counters
    }
};

// The GUI-less main is enough here: it needs only QCoreApplication, since no test in this file
// opens a window.
QTEST_GUILESS_MAIN(AppStateTest)
#include "tst_appstate.moc"
