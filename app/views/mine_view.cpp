/*
 * Backs the account page: each property is read from the shared AppState, whose user and
 * site-configuration signals are forwarded so the page re-reads them. The static helpers turn a
 * user or a site configuration into display text and need no instance. Navigation goes through the
 * shared Navigator, and day mode and sign-out run as coroutines whose save failures are not
 * reported.
 */
#include "mine_view.h"

#include "api_service.h"
#include "app_state.h"
#include "navigator.h"

namespace {
const QString Separator = QStringLiteral(" · ");
}

MineView::MineView(QObject *parent) : MineView(AppState::shared(), parent) {}

MineView::MineView(AppState &state, QObject *parent) : QObject(parent), m_state(state)
{
    // Every user-derived property (letter, role line, title, admin button) hangs on this one
    // notification.
    connect(&m_state, &AppState::changed, this, &MineView::userChanged);
    connect(&m_state, &AppState::siteConfigChanged, this, &MineView::siteConfigChanged);
}

QString MineView::avatarLetter(const QString &username)
{
    if (username.isEmpty())
        return QStringLiteral("?");
    // One whole character, also when it lies outside the Basic Multilingual Plane.
    const qsizetype length = username.at(0).isHighSurrogate() && username.size() > 1 ? 2 : 1;
    // A name beginning with an emoji starts with a high surrogate, so two code units are kept;
    // "alice" gives "A".
    return username.left(length).toUpper();
}

QString MineView::roleLine(const User &user)
{
    QStringList roles;
    if (user.isAdmin)
        roles << QStringLiteral("管理员");
    if (user.highRank)
        roles << QStringLiteral("高权限");
    // A user with neither flag is shown as a plain user; one with both gets the two labels joined
    // by the separator.
    if (roles.isEmpty())
        return QStringLiteral("普通用户");
    return roles.join(Separator);
}

QString MineView::siteInfoText(const std::optional<SiteConfig> &config)
{
    // No configuration yet means it is still loading; one whose fields are all absent gets the
    // site's default name below.
    if (!config)
        return QStringLiteral("加载中…");
    QStringList parts;
    if (config->siteTitle)
        parts << *config->siteTitle;
    if (config->siteVersion)
        parts << QStringLiteral("v") + *config->siteVersion;
    if (config->siteOwner)
        parts << *config->siteOwner;
    if (parts.isEmpty())
        return QStringLiteral("Tarvo小说下载站");
    return parts.join(Separator);
}

QStringList MineView::siteInfoLines(const SiteConfig &config)
{
    QStringList lines;
    if (config.siteTitle)
        lines << QStringLiteral("名称：") + *config.siteTitle;
    if (config.siteVersion)
        lines << QStringLiteral("版本：") + *config.siteVersion;
    if (config.siteOwner)
        lines << QStringLiteral("站长：") + *config.siteOwner;
    if (config.siteNotice)
        lines << QStringLiteral("公告：") + *config.siteNotice;
    if (config.disabled)
        lines << QStringLiteral("状态：已禁用");
    // Disabled and maintenance are checked separately, so both status lines can appear together.
    if (config.maintenance)
        lines << QStringLiteral("状态：维护中");
    return lines;
}

QString MineView::avatarLetter() const
{
    return avatarLetter(m_state.userValue().username);
}

QString MineView::roleLine() const
{
    return roleLine(m_state.userValue());
}

QString MineView::userTitle() const
{
    return m_state.userValue().titleText();
}

bool MineView::showAdminButton() const
{
    return m_state.user().has_value() && m_state.user()->isAdmin;
}

QString MineView::siteInfoText() const
{
    return siteInfoText(m_state.siteConfig());
}

void MineView::showSiteInfo()
{
    // Before the configuration arrives a tap does nothing.
    if (const auto &config = m_state.siteConfig())
        emit siteInfoRequested(siteInfoLines(*config));
}

void MineView::showAdminPanel()
{
    Navigator::shared().open(QStringLiteral("AdminPanel"));
}

void MineView::openLogin()
{
    Navigator::shared().open(QStringLiteral("LoginView"));
}

void MineView::toggleDayMode()
{
    toggleDayModeTask();
}

QCoro::Task<> MineView::toggleDayModeTask()
{
    try {
        co_await m_state.toggleDayMode();
    } catch (const std::exception &) {
        // The flag has changed on screen; a failed save is not reported.
    }
}

void MineView::logout()
{
    logoutTask();
}

QCoro::Task<> MineView::logoutTask()
{
    // Only the shared state is touched after the first wait, never this view.
    AppState &state = m_state;
    co_await state.api().logout();
    // The user is cleared only after the logout request returns.
    state.setUser(std::nullopt);
    try {
        co_await state.persistSession();
    } catch (const std::exception &) {
        // Signed out in memory already; a failed preferences write ends sign-out silently.
    }
}
