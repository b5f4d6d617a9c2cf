#pragma once

#include "net/models.h"
#include "state/stores.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiService;
class QQmlEngine;
class QJSEngine;

// The one shared, observable state: who is signed in, the site configuration, the theme
// flag and the queue counters; keeps the session across runs. Each property notifies on its
// own, so a counter update re-evaluates only what shows counters.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(User user READ userValue NOTIFY userChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY userChanged)
    Q_PROPERTY(bool dayMode READ dayMode NOTIFY dayModeChanged)
    Q_PROPERTY(qint64 runningCount READ runningCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 queuedCount READ queuedCount NOTIFY countsChanged)
    Q_PROPERTY(bool hasSiteConfig READ hasSiteConfig NOTIFY siteConfigChanged)

public:
    static inline const QString DayModeKey = QStringLiteral("tarvo_day_mode");
    static inline const QString CookiesKey = QStringLiteral("tarvo_cookies");

    static AppState &shared();
    static AppState *create(QQmlEngine *, QJSEngine *);

    // Test seams: an instance with its own stores and service client.
    static std::unique_ptr<AppState> createForTesting(std::unique_ptr<PreferenceStore> prefs,
                                                      std::unique_ptr<SecretStore> secrets, ApiService *api);
    // Replaces the stores of the shared instance (tests, and main() before start-up).
    void setStores(std::unique_ptr<PreferenceStore> prefs, std::unique_ptr<SecretStore> secrets);

    ~AppState() override;

    const std::optional<User> &user() const { return m_user; }
    User userValue() const { return m_user.value_or(User{}); }
    bool isLoggedIn() const { return m_isLoggedIn; }
    bool dayMode() const { return m_dayMode; }
    qint64 runningCount() const { return m_runningCount; }
    qint64 queuedCount() const { return m_queuedCount; }
    const std::optional<SiteConfig> &siteConfig() const { return m_siteConfig; }
    bool hasSiteConfig() const { return m_siteConfig.has_value(); }

    // Notifies only siteConfigChanged (start-up redraws right after).
    void setSiteConfig(std::optional<SiteConfig> config);

    // Restores the theme flag and the saved session. A session check that the service could
    // not answer (unreachable, 5xx) keeps the stored session and is repeated by itself after
    // the next successful request; only a refusal (401, or no user) deletes it.
    QCoro::Task<> init();
    void setUser(std::optional<User> user);
    QCoro::Task<> persistSession();
    QCoro::Task<> toggleDayMode();
    void updateCounts(qint64 running, qint64 queued);

    ApiService &api() const { return *m_api; }
    // The current profile's preferences store, for the screens' own small preferences.
    PreferenceStore &preferences() const { return *m_prefs; }
    // A session check is owed: the last one could not be answered.
    bool sessionCheckPending() const { return m_sessionCheckPending; }

    // Tells the screens that a task was submitted (the task list reloads at once).
    void announceTaskSubmitted() { emit taskSubmitted(); }

signals:
    // setUser: always, also when the user is unchanged (user and isLoggedIn).
    void userChanged();
    // toggleDayMode, before saving.
    void dayModeChanged();
    // updateCounts: always, also when both numbers are unchanged.
    void countsChanged();
    void siteConfigChanged();
    // announceTaskSubmitted: a screen submitted a task; the task list reloads.
    void taskSubmitted();

private:
    AppState(std::unique_ptr<PreferenceStore> prefs, std::unique_ptr<SecretStore> secrets, ApiService *api);
    QCoro::Task<> checkSession();
    void onRequestSucceeded();

    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SecretStore> m_secrets;
    ApiService *m_api;

    std::optional<User> m_user;
    std::optional<SiteConfig> m_siteConfig;
    bool m_isLoggedIn = false;
    bool m_dayMode = false;
    qint64 m_runningCount = 0;
    qint64 m_queuedCount = 0;
    bool m_sessionCheckPending = false;
    bool m_sessionCheckRunning = false;
    quint64 m_userGeneration = 0; // counts setUser calls
};
