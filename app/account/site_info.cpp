#include "account/site_info.h"

#include "common/errors.h"
#include "common/logging.h"
#include "net/api_service.h"
#include "state/app_state.h"

#include <QJSEngine>
#include <QPointer>

SiteInfo::SiteInfo(AppState &state, QObject *parent) : QObject(parent), m_state(state)
{
    connect(&m_state.api(), &ApiService::requestSucceeded, this, &SiteInfo::onRequestSucceeded);
}

SiteInfo &SiteInfo::shared()
{
    static SiteInfo *instance = new SiteInfo(AppState::shared());
    return *instance;
}

SiteInfo *SiteInfo::create(QQmlEngine *, QJSEngine *)
{
    auto *s = &shared();
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

void SiteInfo::reload() { load(); }

QCoro::Task<> SiteInfo::load()
{
    if (m_loading) {
        m_again = true;
        co_return;
    }
    QPointer<SiteInfo> self(this);
    m_loading = true;
    emit statusChanged();
    bool unreachable = false;
    do {
        m_again = false;
        bool ok = false;
        unreachable = false;
        std::optional<SiteConfig> config;
        try {
            config = co_await m_state.api().fetchSiteConfig();
            ok = true;
        } catch (const TransportError &e) {
            // Unreachable: shown as the failed site line, which retries on a click; the
            // service answering any other request retries by itself.
            qCDebug(lcHttp) << "site configuration not loaded:" << errorText(e);
            unreachable = true;
        } catch (const std::exception &e) {
            // The service answered but refused or garbled it: asking again at every other
            // answer would not help, a click on the site line (or F5) does it.
            qCDebug(lcHttp) << "site configuration not loaded:" << errorText(e);
        }
        if (!self)
            co_return;
        if (ok)
            m_state.setSiteConfig(std::move(config));
        m_failed = !ok;
        m_unreachable = unreachable;
    } while (m_again);
    m_loading = false;
    emit statusChanged();
}

void SiteInfo::onRequestSucceeded()
{
    // The service answers again after the last load could not reach it.
    if (m_unreachable && !m_loading)
        load();
}
