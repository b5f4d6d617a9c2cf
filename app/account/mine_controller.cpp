/*
 * Derives everything the account view shows from AppState and an optional SiteInfo loader. Static
 * functions turn a username, a user record or a site configuration into display text, and the
 * instance getters apply them to the current state. The constructor forwards the state's user and
 * site-configuration notifications, and SiteInfo's status changes, as this object's own signals,
 * so each property follows them. Commands navigate, reload the configuration, or run coroutines
 * that toggle the theme and sign out.
 */
#include "account/mine_controller.h"

#include "account/site_info.h"
#include "common/bidi.h"

#include "common/errors.h"
#include "common/logging.h"

#include "net/api_service.h"
#include "state/app_state.h"
#include "state/navigator.h"

namespace {
// Joins role names and the parts of the site line.
const QString Separator = QStringLiteral(" · ");
}

MineController::MineController(QObject *parent)
    : MineController(AppState::shared(), &SiteInfo::shared(), parent)
{
}

MineController::MineController(AppState &state, SiteInfo *siteInfo, QObject *parent)
    : QObject(parent),
      m_state(state),
      m_siteInfo(siteInfo)
{
    connect(&m_state, &AppState::userChanged, this, &MineController::userChanged);
    connect(&m_state, &AppState::siteConfigChanged, this, &MineController::siteConfigChanged);
    // Without a loader, siteInfoFailed is always false and reloadSiteInfo does nothing.
    if (m_siteInfo)
        connect(m_siteInfo, &SiteInfo::statusChanged, this, &MineController::siteConfigChanged);
}

QString MineController::avatarLetter(const QString &username)
{
    if (username.isEmpty())
        return QStringLiteral("?");
    // One whole character, also when it lies outside the Basic Multilingual Plane.
    const qsizetype length = username.at(0).isHighSurrogate() && username.size() > 1 ? 2 : 1;
    return username.left(length).toUpper();
}

QString MineController::roleLine(const User &user)
{
    // Admin and high rank together give both labels joined by the separator; neither gives the
    // plain-user label.
    QStringList roles;
    if (user.isAdmin)
        roles << QStringLiteral("管理员");
    if (user.highRank)
        roles << QStringLiteral("高权限");
    if (roles.isEmpty())
        return QStringLiteral("普通用户");
    return roles.join(Separator);
}

QString MineController::siteInfoText(const std::optional<SiteConfig> &config, bool failed)
{
    // With no configuration yet, the text tells a failed load apart from a pending one.
    if (!config)
        return failed ? QStringLiteral("加载失败，点击重试") : QStringLiteral("加载中…");
    // The service's texts are isolated inside our line, so none can reorder the others.
    QStringList parts;
    if (config->siteTitle)
        parts << bidiIsolate(*config->siteTitle);
    if (config->siteVersion)
        parts << QStringLiteral("v") + bidiIsolate(*config->siteVersion);
    if (config->siteOwner)
        parts << bidiIsolate(*config->siteOwner);
    // A configuration with none of the three fields falls back to the fixed site name.
    if (parts.isEmpty())
        return QStringLiteral("Tarvo小说下载站");
    return parts.join(Separator);
}

// Unlike siteInfoText, also lists the notice and both status flags; the list is empty when nothing
// is set.
QStringList MineController::siteInfoLines(const SiteConfig &config)
{
    QStringList lines;
    if (config.siteTitle)
        lines << QStringLiteral("名称：") + bidiIsolate(*config.siteTitle);
    if (config.siteVersion)
        lines << QStringLiteral("版本：") + bidiIsolate(*config.siteVersion);
    if (config.siteOwner)
        lines << QStringLiteral("站长：") + bidiIsolate(*config.siteOwner);
    if (config.siteNotice)
        lines << QStringLiteral("公告：") + bidiIsolate(*config.siteNotice);
    if (config.disabled)
        lines << QStringLiteral("状态：已禁用");
    if (config.maintenance)
        lines << QStringLiteral("状态：维护中");
    return lines;
}

QString MineController::avatarLetter() const { return avatarLetter(m_state.userValue().username); }

QString MineController::roleLine() const { return roleLine(m_state.userValue()); }

QString MineController::userTitle() const { return m_state.userValue().titleText(); }

// Presence is checked first, so no user means no admin button.
bool MineController::showAdminButton() const { return m_state.user().has_value() && m_state.user()->isAdmin; }

QString MineController::siteInfoText() const { return siteInfoText(m_state.siteConfig(), siteInfoFailed()); }

bool MineController::siteInfoFailed() const
{
    // A failure counts only once the loader is idle, so during a retry the line shows the loading
    // text again.
    return m_siteInfo && m_siteInfo->failed() && !m_siteInfo->loading();
}

void MineController::showSiteInfo()
{
    // A stored configuration is shown even if the latest load failed.
    if (const auto &config = m_state.siteConfig())
        emit siteInfoRequested(siteInfoLines(*config));
    else if (siteInfoFailed())
        reloadSiteInfo();
}

void MineController::reloadSiteInfo()
{
    if (m_siteInfo)
        m_siteInfo->reload();
}

void MineController::showAdminPanel() { Navigator::shared().open(QStringLiteral("AdminPanel")); }

void MineController::openLogin() { Navigator::shared().open(QStringLiteral("LoginView")); }

void MineController::toggleDayMode() { toggleDayModeAsync(); }

QCoro::Task<> MineController::toggleDayModeAsync()
{
    try {
        co_await m_state.toggleDayMode();
    } catch (const std::exception &e) {
        // The theme has changed on screen; only keeping it for the next start failed, which
        // the switch does not interrupt the user for.
        qCDebug(lcUi) << "theme not saved:" << errorText(e);
    }
}

void MineController::logout() { logoutAsync(); }

QCoro::Task<> MineController::logoutAsync()
{
    // Only the shared state is touched after the first wait, never this view.
    AppState &state = m_state;
    co_await state.api().logout();
    // Clearing the user fires userChanged, which this controller forwards to refresh every
    // user-derived property.
    state.setUser(std::nullopt);
    try {
        co_await state.persistSession();
    } catch (const std::exception &e) {
        // Signed out in memory already, and the stored session is gone (persistSession
        // removes it before reporting the preferences failure).
        qCDebug(lcUi) << "preferences not saved at sign-out:" << errorText(e);
    }
}
