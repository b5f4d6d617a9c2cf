#include "state/app_state.h"

#include "common/errors.h"
#include "common/logging.h"
#include "net/api_service.h"
#include "net/json_fields.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

AppState::AppState(std::unique_ptr<PreferenceStore> prefs, std::unique_ptr<SecretStore> secrets,
                   ApiService *api)
    : m_prefs(std::move(prefs)),
      m_secrets(std::move(secrets)),
      m_api(api)
{
    connect(m_api, &ApiService::requestSucceeded, this, &AppState::onRequestSucceeded);
}

AppState::~AppState() = default;

AppState &AppState::shared()
{
    static AppState *instance = [] {
        ApiService &api = ApiService::shared();
        const ProfileNames names = profileNames(api.profileName());
        return new AppState(SettingsPreferenceStore::forApplication(names.settingsApplication),
                            std::make_unique<KeychainSecretStore>(names.keychainService), &api);
    }();
    return *instance;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    auto *s = &shared();
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

std::unique_ptr<AppState> AppState::createForTesting(std::unique_ptr<PreferenceStore> prefs,
                                                     std::unique_ptr<SecretStore> secrets, ApiService *api)
{
    return std::unique_ptr<AppState>(new AppState(std::move(prefs), std::move(secrets), api));
}

void AppState::setStores(std::unique_ptr<PreferenceStore> prefs, std::unique_ptr<SecretStore> secrets)
{
    m_prefs = std::move(prefs);
    m_secrets = std::move(secrets);
}

void AppState::setSiteConfig(std::optional<SiteConfig> config)
{
    m_siteConfig = std::move(config);
    emit siteConfigChanged();
}

void AppState::setUser(std::optional<User> user)
{
    m_user = std::move(user);
    m_isLoggedIn = m_user.has_value();
    // Signing in or out settles whatever an earlier, unanswered check left open.
    m_sessionCheckPending = false;
    ++m_userGeneration;
    emit userChanged();
}

void AppState::updateCounts(qint64 running, qint64 queued)
{
    m_runningCount = running;
    m_queuedCount = queued;
    emit countsChanged();
}

QCoro::Task<> AppState::init()
{
    try {
        m_dayMode = m_prefs->readBool(DayModeKey).value_or(false);
    } catch (const std::exception &e) {
        // An unreadable preferences store costs the theme choice only: the night theme is
        // used and the session is still restored (skipping it would let the next save with
        // an empty jar delete the stored session).
        qCDebug(lcState) << "preferences not read, night theme used:" << errorText(e);
        m_dayMode = false;
    }

    CookieList cookies;
    try {
        const std::optional<QString> stored = co_await m_secrets->read(CookiesKey);
        if (!stored || stored->isEmpty())
            co_return;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            co_return; // left in place: it may be read by a later version
        // QJsonObject sorts its keys; the jar order is restored from the text itself.
        const QJsonObject object = doc.object();
        for (const QString &name : json::objectKeysInOrder(stored->toUtf8())) {
            const QJsonValue v = object.value(name);
            cookies.append({name, v.isString() ? v.toString() : json::compactText(v)});
        }
    } catch (const std::exception &e) {
        // No usable secret store: the user simply starts signed out.
        qCDebug(lcState) << "stored session not restored:" << errorText(e);
        co_return;
    }

    m_api->restoreCookies(cookies);
    co_await checkSession();
}

QCoro::Task<> AppState::checkSession()
{
    QPointer<AppState> self(this);
    m_sessionCheckPending = false;
    m_sessionCheckRunning = true;
    const quint64 generation = m_userGeneration;
    bool refused = false;
    try {
        const std::optional<User> user = co_await m_api->fetchMe();
        if (!self)
            co_return;
        m_sessionCheckRunning = false;
        // A sign-in or sign-out while the check was out decides over its answer.
        if (generation != m_userGeneration)
            co_return;
        if (user)
            setUser(*user);
        else
            refused = true; // 401, or the service says nobody is signed in
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // Unreachable, 5xx or an unreadable answer: the session may well be valid. It stays
        // stored and in the jar, and is checked again once the service answers.
        qCDebug(lcState) << "session check not answered:" << errorText(e);
        m_sessionCheckRunning = false;
        m_sessionCheckPending = generation == m_userGeneration && !m_isLoggedIn;
    }
    if (!refused)
        co_return;
    try {
        co_await m_secrets->remove(CookiesKey);
    } catch (const std::exception &e) {
        // Harmless: the next start asks the service again and is refused again.
        qCDebug(lcState) << "could not delete the refused session:" << errorText(e);
    }
}

void AppState::onRequestSucceeded()
{
    if (m_sessionCheckPending && !m_sessionCheckRunning && !m_isLoggedIn)
        checkSession();
}

QCoro::Task<> AppState::persistSession()
{
    // A failed preferences write still reaches the caller, but only after the secret store
    // has been brought in line with the jar: otherwise a sign-out whose flag write failed
    // would leave the old session stored, and the next start would sign the user back in.
    std::exception_ptr preferencesFailure;
    try {
        m_prefs->writeBool(DayModeKey, m_dayMode);
    } catch (...) {
        preferencesFailure = std::current_exception();
    }
    const CookieList cookies = m_api->allCookies();
    try {
        if (cookies.isEmpty()) {
            co_await m_secrets->remove(CookiesKey);
        } else {
            JsonMembers members;
            members.reserve(cookies.size());
            for (const auto &[name, value] : cookies)
                members.append({name, value});
            co_await m_secrets->write(CookiesKey, QString::fromUtf8(encodeJsonObject(members)));
        }
    } catch (const std::exception &e) {
        // The previous entry (or its absence) stays; the user stays signed in for this run.
        qCDebug(lcState) << "session not saved:" << errorText(e);
    }
    if (preferencesFailure)
        std::rethrow_exception(preferencesFailure);
}

QCoro::Task<> AppState::toggleDayMode()
{
    m_dayMode = !m_dayMode;
    emit dayModeChanged();
    co_await persistSession();
}
