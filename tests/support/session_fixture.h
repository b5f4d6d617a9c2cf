#pragma once

// What the tests of AppState and of the screens that sign in and out share: a scripted
// service, a service client pointed at it, an in-memory secret store and a preferences
// file of each test function's own, wired into a fresh AppState.

#include "common/errors.h"
#include "memory_secret_store.h"
#include "net/api_service.h"
#include "state/app_state.h"
#include "test_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A preferences store whose every access fails, like an unreadable registry key.
class BrokenPreferenceStore : public PreferenceStore {
public:
    std::optional<bool> readBool(const QString &) override
    {
        throw StorageError(QStringLiteral("偏好设置不可用"));
    }
    void writeBool(const QString &, bool) override { throw StorageError(QStringLiteral("偏好设置不可用")); }
};

class SessionFixture {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ApiService> m_api;
    std::shared_ptr<MemorySecretStore::Shared> m_secrets;
    std::unique_ptr<AppState> m_state;
    QString m_iniPath;

    // From the test class's init(): QVERIFY(setUpSession());
    bool setUpSession()
    {
        m_server = std::make_unique<TestServer>();
        if (!m_server->listen())
            return false;
        m_api = ApiService::createForTesting(m_server->baseUrl());
        m_secrets = std::make_shared<MemorySecretStore::Shared>();
        m_iniPath =
            m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".ini"));
        QFile::remove(m_iniPath);
        makeState(m_iniPath);
        return true;
    }

    // From cleanup(): the state goes before the client it points at.
    void tearDownSession()
    {
        m_state.reset();
        m_api.reset();
        m_server.reset();
    }

    void makeState(std::unique_ptr<PreferenceStore> prefs)
    {
        m_state = AppState::createForTesting(std::move(prefs), std::make_unique<MemorySecretStore>(m_secrets),
                                             m_api.get());
    }

    void makeState(const QString &iniPath) { makeState(std::make_unique<SettingsPreferenceStore>(iniPath)); }
};
