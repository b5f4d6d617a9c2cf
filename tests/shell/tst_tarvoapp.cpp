// TarvoApp's start-up sequence on the shared state: the site configuration, a failed site
// request, preferences that cannot be read, the theme taken over when ready, and a window
// closed before the sequence ends.

#include "common/errors.h"
#include "memory_secret_store.h"
#include "shell/tarvo_app.h"
#include "state/app_state.h"
#include "state/theme.h"
#include "test_server.h"

#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// A preference store that throws StorageError on every read and write, so start-up meets a storage
// failure the first time it touches a preference.
class BrokenPreferenceStore : public PreferenceStore {
public:
    std::optional<bool> readBool(const QString &) override { throw StorageError(u"偏好设置不可用"_s); }
    void writeBool(const QString &, bool) override { throw StorageError(u"偏好设置不可用"_s); }
};

} // namespace

class TarvoAppTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    TestServer m_server;
    // Backing of the in-memory secret store; each useStores call makes a new one, so no secret
    // carries over from one function to the next.
    std::shared_ptr<MemorySecretStore::Shared> m_secrets;
    QString m_iniPath;

    // Installs the given preference store and a new, empty in-memory secret store on the
    // process-wide AppState; a function that needs another preference store calls it again after
    // init has run.
    void useStores(std::unique_ptr<PreferenceStore> prefs)
    {
        m_secrets = std::make_shared<MemorySecretStore::Shared>();
        AppState::shared().setStores(std::move(prefs), std::make_unique<MemorySecretStore>(m_secrets));
    }

    // Starts the sequence as the window does when its root component is complete.
    static std::unique_ptr<TarvoApp> startApp()
    {
        auto app = std::make_unique<TarvoApp>();
        app->classBegin();
        app->componentComplete();
        return app;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Set once, before any TarvoApp is created, so every function's requests go to the local
        // test server.
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
    }

    void init()
    {
        // One INI file per function, named after it in the temporary directory, so a value stored
        // by one function is never read by another; for example siteConfigurationIsLoaded.ini.
        m_iniPath = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u".ini"_s);
        useStores(std::make_unique<SettingsPreferenceStore>(m_iniPath));
        // AppState outlives each function, so a configuration stored by an earlier function is
        // cleared first; otherwise hasSiteConfig checks would pass without a new request.
        AppState::shared().setSiteConfig(std::nullopt);
        // Recorded requests start empty for each function, so the single-request count below
        // counts only this start-up.
        m_server.clearRequests();
    }

    void siteConfigurationIsLoaded()
    {
        m_server.enqueue(Response::json(200, R"({"site_title":"书站","maintenance":true})"));
        auto app = startApp();
        // Readiness is still false right after componentComplete; it turns true only once the
        // event loop runs, which QTRY_VERIFY allows by retrying.
        QVERIFY(!app->ready());

        QTRY_VERIFY(app->ready());

        QVERIFY(AppState::shared().hasSiteConfig());
        QCOMPARE(AppState::shared().siteConfig()->siteTitle, std::optional(u"书站"_s));
        QVERIFY(AppState::shared().siteConfig()->maintenance);
        // Start-up makes exactly one request to the service, and it goes to the site path.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().at(0).target, "/api/site"_ba);
    }

    void failedSiteRequestStillEndsStartUp()
    {
        // A server error with an error body: start-up must still become ready and leave no
        // configuration stored.
        m_server.enqueue(Response::json(500, R"({"error":"坏了"})"));
        auto app = startApp();

        QTRY_VERIFY(app->ready());

        QVERIFY(!AppState::shared().hasSiteConfig());
    }

    void unreadablePreferencesStillEndStartUp()
    {
        // Replaces the settings store that init installed with one that throws on every access.
        useStores(std::make_unique<BrokenPreferenceStore>());
        m_server.enqueue(Response::json(200, "{}"));
        auto app = startApp();

        QTRY_VERIFY(app->ready());

        // The failed read leaves both AppState and the theme in night mode, and the site request
        // is not affected by it.
        QVERIFY(!AppState::shared().dayMode());
        QVERIFY(!AppTheme::shared().dayMode());
        QVERIFY(AppState::shared().hasSiteConfig());
    }

    void storedDayModeReachesTheThemeWhenReady()
    {
        // Writes the day mode straight into the INI file that init's SettingsPreferenceStore
        // reads, before start-up.
        QSettings(m_iniPath, QSettings::IniFormat).setValue(AppState::DayModeKey, true);
        m_server.enqueue(Response::json(200, "{}"));
        // The theme starts in night mode, so the checks after ready show that start-up passed the
        // stored value on.
        QVERIFY(!AppTheme::shared().dayMode());
        auto app = startApp();

        QTRY_VERIFY(app->ready());

        QVERIFY(AppState::shared().dayMode());
        QVERIFY(AppTheme::shared().dayMode());
        // The page background may follow the mode after a delay, so it is compared with retries
        // against the day palette value.
        QTRY_COMPARE(AppTheme::shared().pageBackground().rgba(), Palette::PageBackground.day);

        // Leave the night theme for the next function.
        QSettings(m_iniPath, QSettings::IniFormat).setValue(AppState::DayModeKey, false);
        // The theme is process-wide and init does not reset it, so it is set back directly.
        AppTheme::shared().setDayMode(false);
    }

    void closedBeforeTheEndTouchesNothing()
    {
        m_server.enqueue(Response::json(200, R"({"site_title":"书站"})"));
        auto app = startApp();
        // The QPointer turns null once the TarvoApp is deleted, which shows that the reset really
        // destroyed the component mid-sequence.
        QPointer<TarvoApp> guard(app.get());
        // Deletes the component right after componentComplete, before the site response has been
        // handled.
        app.reset();

        // The sequence goes on without its component and still stores the configuration.
        QTRY_VERIFY(AppState::shared().hasSiteConfig());
        QVERIFY(guard.isNull());
    }
};

// Generates main, which creates the application object and runs the private slots in declaration
// order.
QTEST_MAIN(TarvoAppTest)
#include "tst_tarvoapp.moc"
