// The real OS secret store through QtKeychain: write, read back, overwrite, delete.
// scripts/test runs this inside a D-Bus session with an unlocked GNOME keyring and sets
// TARVO_REQUIRE_KEYCHAIN=1, so a missing keyring fails the run instead of skipping.

#include "common/errors.h"
#include "coro_test.h"
#include "state/app_state.h"
#include "state/stores.h"

#include <QTest>

using namespace Qt::StringLiterals;

class KeychainTest : public QObject {
    Q_OBJECT

    const QString m_service = u"tarvo_novel_test"_s;
    const QString m_key = u"tarvo_cookies"_s;

private slots:
    void initTestCase()
    {
        KeychainSecretStore store(m_service);
        try {
            runSync(store.remove(m_key));
        } catch (const StorageError &e) {
            if (qEnvironmentVariableIntValue("TARVO_REQUIRE_KEYCHAIN") == 1)
                QFAIL(qPrintable(u"the secret store is required but unavailable: "_s + e.text()));
            QSKIP("no secret store on this machine (run through scripts/test for a keyring)");
        }
    }

    void testRoundTrip()
    {
        KeychainSecretStore store(m_service);
        QCOMPARE(runSync(store.read(m_key)), std::nullopt);

        const QString jar = uR"({"sid":"abc","名":"值"})"_s;
        runSync(store.write(m_key, jar));
        QCOMPARE(runSync(store.read(m_key)), std::optional<QString>(jar));

        runSync(store.write(m_key, u"{}"_s));
        QCOMPARE(runSync(store.read(m_key)), std::optional<QString>(u"{}"_s));

        runSync(store.remove(m_key));
        QCOMPARE(runSync(store.read(m_key)), std::nullopt);
        // Deleting what is not there is not a failure.
        runSync(store.remove(m_key));
    }

    void testStoresAreSeparatedByService()
    {
        KeychainSecretStore mine(m_service);
        KeychainSecretStore other(m_service + u"_other"_s);
        runSync(mine.write(m_key, u"mine"_s));
        QCOMPARE(runSync(other.read(m_key)), std::nullopt);
        runSync(mine.remove(m_key));
    }
};

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
