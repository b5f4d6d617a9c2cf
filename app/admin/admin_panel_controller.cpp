/*
 * Drives the administration page. Three sequential fetches fill the statistics, the settings form
 * and the users model, and each form or row command sends one request that, on success, reloads or
 * shows a notice. Every request goes through the screen's run wrapper with a failure mode: load
 * failures go to the banner, command failures become a notice with a prefix. Loads share the
 * m_loads generation so that a newer load drops an older one's answers, while m_saving keeps saves
 * to one at a time. Row commands that need a dialog only emit a request; the view answers through
 * the submit and confirm methods.
 */
#include "admin/admin_panel_controller.h"

#include "common/bidi.h"

#include "admin/admin_panel_users_model.h"
#include "common/errors.h"
#include "state/notices.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// An absent number shows as a dash, so every row has a value; for example, a rate limit of 10 with
// no window reads "10" and "-" around the unit texts.
QString numberOrDash(const std::optional<qint64> &value) { return value ? QString::number(*value) : u"-"_s; }

} // namespace

AdminPanelController::AdminPanelController(QObject *parent)
    : AdminPanelController(ApiService::shared(), parent)
{
}

AdminPanelController::AdminPanelController(ApiService &api, QObject *parent)
    : ScreenController(parent, /*loading=*/true),
      m_api(api),
      m_users(new AdminPanelUsersModel(this))
{
}

AdminPanelController::~AdminPanelController() = default;

QList<QPair<QString, QString>> AdminPanelController::overviewRows(const AdminInfo &info)
{
    // Seven fixed rows in this order; the rate-limit and retention rows combine their numbers with
    // unit texts.
    QList<QPair<QString, QString>> rows{
        {u"任务总数"_s, numberOrDash(info.tasks)},
        {u"排队中"_s, numberOrDash(info.queued)},
        {u"下载中"_s, numberOrDash(info.running)},
        {u"用户数"_s, numberOrDash(info.users)},
        {u"队列上限"_s, numberOrDash(info.maxQueueLen)},
        {u"限流"_s,
         numberOrDash(info.rateLimitPerIp) + u" 次/"_s + numberOrDash(info.rateLimitWindowMin) + u" 分钟"_s},
        {u"下载保留"_s, numberOrDash(info.downloadTtlHours) + u" 小时"_s},
    };
    // Present even when empty: only an absent address drops the row.
    if (info.tomatoAddr)
        rows.append({u"番茄地址"_s, *info.tomatoAddr});
    return rows;
}

QVariantList AdminPanelController::overview() const
{
    QVariantList rows;
    // Before any successful load, the rows come from a default-constructed AdminInfo.
    for (const auto &[label, value] : overviewRows(m_info.value_or(AdminInfo{})))
        rows.append(QVariantMap{{u"label"_s, label}, {u"value"_s, value}});
    return rows;
}

std::optional<qint64> AdminPanelController::parseInteger(const QString &text)
{
    // Group 1 is the sign, group 2 the hex digits and group 3 the decimal digits; for example, "
    // -0x10 " trims to "-0x10", giving sign "-", hex "10", magnitude 16 and the result -16, while
    // "0x", "1e3" or "1 2" fail the match.
    static const QRegularExpression pattern(u"^([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))$"_s);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == u"-"_s;
    // Only the hex alternative captures group 2, so this selects the base.
    const bool hex = match.hasCaptured(2);
    bool ok = false;
    const quint64 magnitude =
        hex ? match.captured(2).toULongLong(&ok, 16) : match.captured(3).toULongLong(&ok, 10);
    // ok is false when the digits exceed the unsigned 64-bit range, even though the pattern
    // matched.
    if (!ok)
        return std::nullopt;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        // "-9223372036854775808" has magnitude 2^63, which is maxPositive + 1 and is accepted; any
        // larger magnitude is rejected.
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // -(2^63) has no positive counterpart; negate in unsigned arithmetic.
        return qint64(0 - magnitude);
    }
    // Unsigned, "9223372036854775808" or "0x8000000000000000" is one past the maximum and is
    // rejected.
    if (magnitude > maxPositive)
        return std::nullopt;
    return qint64(magnitude);
}

// For example, a queue-length field of "abc" sends 50 and "0x20" sends 32; the text fields are
// trimmed, so blank input sends an empty string.
JsonMembers AdminPanelController::settingsRequest() const
{
    // Unparsable numbers are not reported: the defaults are sent in their place.
    return {
        {u"site_title"_s, m_siteTitleInput.trimmed()},
        {u"site_owner"_s, m_siteOwnerInput.trimmed()},
        {u"site_notice"_s, m_siteNoticeInput.trimmed()},
        {u"site_version"_s, m_siteVersionInput.trimmed()},
        {u"max_queue_len"_s, parseInteger(m_maxQueueLenInput).value_or(DefaultMaxQueueLen)},
        {u"download_ttl_hours"_s, parseInteger(m_downloadTtlHoursInput).value_or(DefaultDownloadTtlHours)},
        {u"disabled"_s, m_disabled},
        {u"maintenance"_s, m_maintenance},
    };
}

QString AdminPanelController::saveLabel() const { return m_saving ? u"保存中…"_s : u"保存设置"_s; }

void AdminPanelController::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

// Emits the given change signal through a member-function pointer, and only when the text differs,
// so assigning equal text is silent.
template<typename Signal>
void AdminPanelController::assign(QString &field, const QString &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void AdminPanelController::setInputs(const QString &siteTitle, const QString &siteOwner,
                                     const QString &siteNotice, const QString &siteVersion,
                                     const QString &maxQueueLen, const QString &downloadTtlHours)
{
    // Each field goes through assign, so only the fields that actually changed notify the form.
    assign(m_siteTitleInput, siteTitle, &AdminPanelController::siteTitleInputChanged);
    assign(m_siteOwnerInput, siteOwner, &AdminPanelController::siteOwnerInputChanged);
    assign(m_siteNoticeInput, siteNotice, &AdminPanelController::siteNoticeInputChanged);
    assign(m_siteVersionInput, siteVersion, &AdminPanelController::siteVersionInputChanged);
    assign(m_maxQueueLenInput, maxQueueLen, &AdminPanelController::maxQueueLenInputChanged);
    assign(m_downloadTtlHoursInput, downloadTtlHours, &AdminPanelController::downloadTtlHoursInputChanged);
}

void AdminPanelController::setFlags(bool disabled, bool maintenance)
{
    // Each flag notifies on its own change, independently of the other.
    if (disabled != m_disabled) {
        m_disabled = disabled;
        emit disabledChanged();
    }
    if (maintenance != m_maintenance) {
        m_maintenance = maintenance;
        emit maintenanceChanged();
    }
}

void AdminPanelController::setNewUser(const QString &username, const QString &password)
{
    assign(m_newUsernameInput, username, &AdminPanelController::newUsernameInputChanged);
    assign(m_newPasswordInput, password, &AdminPanelController::newPasswordInputChanged);
}

void AdminPanelController::load() { loadAsync(); }

QCoro::Task<> AdminPanelController::loadAsync()
{
    setLoading(true);
    setError(std::nullopt);

    // One request after the other. A closed page or a newer load drops this one's answers,
    // and it asks nothing more. A failure keeps the last successful load's data, hidden
    // behind the banner.
    const auto ticket = m_loads.start();
    auto info = co_await run(m_api.fetchAdminInfo(), Failure::InBanner, {}, ticket);
    if (info.dropped)
        co_return;
    if (!info.ok()) {
        setLoading(false);
        co_return;
    }
    auto settings = co_await run(m_api.fetchAdminSettings(), Failure::InBanner, {}, ticket);
    if (settings.dropped)
        co_return;
    if (!settings.ok()) {
        setLoading(false);
        co_return;
    }
    auto users = co_await run(m_api.fetchUsers(), Failure::InBanner, {}, ticket);
    if (users.dropped)
        co_return;
    if (!users.ok()) {
        setLoading(false);
        co_return;
    }
    // Nothing is applied until all three answers have arrived, so the page never mixes data from
    // two loads.
    applyLoad(*info, *settings, *users);
}

void AdminPanelController::applyLoad(const AdminInfo &info, const AdminSettings &settings,
                                     const QList<User> &users)
{
    // The fallback order is the stored setting, else the statistic's value, else the default; for
    // example, no setting and a statistic of 80 gives 80, and neither gives 50.
    const qint64 maxQueueLen = settings.maxQueueLen.value_or(info.maxQueueLen.value_or(DefaultMaxQueueLen));
    const qint64 ttlHours =
        settings.downloadTtlHours.value_or(info.downloadTtlHours.value_or(DefaultDownloadTtlHours));
    setInputs(settings.siteTitle.value_or(QString()), settings.siteOwner.value_or(QString()),
              settings.siteNotice.value_or(QString()), settings.siteVersion.value_or(QString()),
              QString::number(maxQueueLen), QString::number(ttlHours));
    setFlags(settings.disabled.value_or(false), settings.maintenance.value_or(false));
    // m_info is assigned only here, after a complete load, and is never cleared by a failure.
    m_info = info;
    emit infoChanged();
    m_users->setUsers(users);
    // Loading ends only after the inputs, statistics and users are all in place.
    setLoading(false);
}

void AdminPanelController::saveSettings() { saveSettingsAsync(); }

QCoro::Task<> AdminPanelController::saveSettingsAsync()
{
    // The button is disabled while saving; a second save is never sent alongside.
    if (m_saving)
        co_return;
    setSaving(true);
    // On failure the form keeps what the administrator typed.
    auto saved = co_await run(m_api.saveAdminSettings(settingsRequest()), Failure::AsNotice, u"保存失败: "_s);
    if (saved.dropped)
        co_return;
    // Saving is cleared before the reload, so the button is usable again while the reload runs.
    setSaving(false);
    if (saved.ok()) {
        Notices::shared().show(u"设置已保存"_s);
        // The reload fetches the settings again and replaces the typed form with what the service
        // stored.
        load();
    }
}

std::optional<User> AdminPanelController::userAt(int row) const
{
    // An out-of-range row yields no user, so each row command then emits nothing.
    if (row < 0 || row >= m_users->count())
        return std::nullopt;
    return m_users->users().at(row);
}

void AdminPanelController::setTitle(int row)
{
    if (const auto user = userAt(row))
        emit titleDialogRequested(user->username, user->titleText());
}

void AdminPanelController::resetPassword(int row)
{
    if (const auto user = userAt(row))
        emit passwordDialogRequested(user->username);
}

void AdminPanelController::deleteUser(int row)
{
    if (const auto user = userAt(row))
        emit deleteDialogRequested(user->username);
}

void AdminPanelController::clearRecords() { emit clearDialogRequested(); }

void AdminPanelController::submitTitle(const QString &username, const QString &title)
{
    submitTitleAsync(username, title);
}

QCoro::Task<> AdminPanelController::submitTitleAsync(QString username, QString title)
{
    // The empty text removes the title.
    co_await runCommand(m_api.setUserTitle(username, title.trimmed()), u"设置失败: "_s,
                        &AdminPanelController::reloadAfterCommand);
}

void AdminPanelController::submitPassword(const QString &username, const QString &password)
{
    submitPasswordAsync(username, password);
}

QCoro::Task<> AdminPanelController::submitPasswordAsync(QString username, QString password)
{
    // An empty new password is ignored without a word; the password is sent as typed.
    if (password.isEmpty())
        co_return;
    // A successful reset only shows a notice; the page is not reloaded.
    co_await runCommand(m_api.setUserPassword(username, password), u"重置失败: "_s,
                        &AdminPanelController::passwordWasReset);
}

void AdminPanelController::confirmDelete(const QString &username) { confirmDeleteAsync(username); }

QCoro::Task<> AdminPanelController::confirmDeleteAsync(QString username)
{
    co_await runCommand(m_api.deleteUser(username), u"删除失败: "_s,
                        &AdminPanelController::reloadAfterCommand);
}

void AdminPanelController::confirmClear() { confirmClearAsync(); }

QCoro::Task<> AdminPanelController::confirmClearAsync()
{
    co_await runCommand(m_api.clearRecords(), u"清空失败: "_s, &AdminPanelController::reloadAfterCommand);
}

void AdminPanelController::createUser() { createUserAsync(); }

QCoro::Task<> AdminPanelController::createUserAsync()
{
    // The name is trimmed, while the password is kept as typed.
    const QString username = m_newUsernameInput.trimmed();
    const QString password = m_newPasswordInput;
    if (username.isEmpty() || password.isEmpty()) {
        Notices::shared().show(u"请输入用户名和密码"_s);
        co_return;
    }
    // On failure the form keeps its content for another try.
    auto created = co_await run(m_api.createUser(username, password), Failure::AsNotice, u"创建失败: "_s);
    if (!created.ok())
        co_return;
    // Clearing goes through setNewUser, so both form fields are notified before the notice and the
    // reload.
    setNewUser(QString(), QString());
    Notices::shared().show(u"已创建用户 "_s + bidiIsolate(username));
    load();
}

QCoro::Task<> AdminPanelController::runCommand(QCoro::Task<> request, QString failurePrefix,
                                               void (AdminPanelController::*then)())
{
    // A 2xx reply saying "ok": false arrives here as a failure, never as success.
    auto done = co_await run(std::move(request), Failure::AsNotice, failurePrefix);
    // The continuation is called through a member pointer: reloadAfterCommand reloads the whole
    // page, while passwordWasReset only shows a notice.
    if (done.ok())
        (this->*then)();
}

void AdminPanelController::reloadAfterCommand() { load(); }

void AdminPanelController::passwordWasReset() { Notices::shared().show(u"密码已重置"_s); }
