// Administration: statistics, settings, user accounts and clearing the task records.
#include "api_error.h"
#include "json_input.h"
#include "service.h"
#include "text_rules.h"

#include <QDir>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Adds ok: true to any extra fields; an "ok" key already in extra is overwritten.
Reply done(QJsonObject extra = {})
{
    extra.insert(u"ok"_s, true);
    return Reply::json(extra);
}

} // namespace

Answer Service::adminInfo(const Request &request, const QStringList &)
{
    requireAdmin(request);
    // Run before counting, so the figures below are taken after expired records are handled.
    m_tasks.expireFinished(m_settings.downloadTtlHours);
    return Reply::json(QJsonObject{
        {u"queued"_s, m_tasks.queuedCount()},
        {u"running"_s, m_tasks.runningCount()},
        {u"tasks"_s, m_tasks.total()},
        {u"users"_s, m_accounts.count()},
        {u"max_queue_len"_s, m_settings.maxQueueLen},
        {u"rate_limit_per_ip"_s, m_settings.rateLimitPerIp},
        {u"rate_limit_window_min"_s, m_settings.rateLimitWindowMin},
        {u"download_ttl_hours"_s, m_settings.downloadTtlHours},
        {u"tomato_addr"_s, u"内置示例书库"_s},
        {u"site_title"_s, m_settings.siteTitle},
        {u"site_owner"_s, m_settings.siteOwner},
        {u"data_dir"_s,
         m_options.dataDir.isEmpty() ? u"（仅内存）"_s : QDir::toNativeSeparators(m_options.dataDir)},
        {u"app_addr"_s, address()},
    });
}

Answer Service::adminSettings(const Request &request, const QStringList &)
{
    requireAdmin(request);
    return Reply::json(m_settings.adminJson());
}

Answer Service::saveAdminSettings(const Request &request, const QStringList &)
{
    requireAdmin(request);
    // Works on a copy that is assigned only after it is saved and committed; if applyUpdate or
    // saving throws, m_settings keeps its old values.
    SiteSettings updated = m_settings;
    updated.applyUpdate(parseObject(request.body));
    m_store.saveSettings(updated.adminJson());
    m_store.commitPending();
    m_settings = updated;
    return done();
}

Answer Service::adminUsers(const Request &request, const QStringList &)
{
    requireAdmin(request);
    QJsonArray items;
    const QList<Account> accounts = m_accounts.all();
    for (const Account &account : accounts)
        items.append(account.publicJson());
    return Reply::json(QJsonObject{{u"items"_s, items}});
}

Answer Service::createUser(const Request &request, const QStringList &)
{
    requireAdmin(request);
    const QJsonObject body = parseObject(request.body);
    // Unlike registration there is no rate limit and nobody is signed in; create checks the name
    // again after hashing, since another request may take it meanwhile.
    const QString username = Accounts::normalizeUsername(requireString(body, u"username"_s).trimmed());
    const QString password = requireString(body, u"password"_s);
    Accounts::validatePassword(password);
    m_accounts.checkNameFree(username);
    const PasswordHash params = Accounts::newHashParameters();
    return afterHashing(password, params.salt, params.iterations, [=, this](const QByteArray &key) {
        m_accounts.create(username, {params.salt, key, params.iterations}, false);
        return done();
    });
}

Answer Service::deleteUser(const Request &request, const QStringList &)
{
    const Account admin = requireAdmin(request);
    const QString username = requireString(parseObject(request.body), u"username"_s).trimmed();
    // Found through find, so a spelling that only matches the comparison key still finds the
    // account.
    const std::optional<Account> target = m_accounts.find(username);
    if (!target)
        throw ApiError{404, u"用户“%1”不存在"_s.arg(username)};
    // Compared by id, so the signed-in administrator's own account is refused under any spelling
    // of its name.
    if (target->id == admin.id)
        throw ApiError{400, u"不能删除当前登录的管理员账号"_s};
    m_accounts.remove(*target);
    return done();
}

Answer Service::setPassword(const Request &request, const QStringList &)
{
    requireAdmin(request);
    const QJsonObject body = parseObject(request.body);
    const QString username = requireString(body, u"username"_s).trimmed();
    const QString password = requireString(body, u"password"_s);
    const std::optional<Account> target = m_accounts.find(username);
    if (!target)
        throw ApiError{404, u"用户“%1”不存在"_s.arg(username)};
    // Checked after the lookup: an unknown user gets 404 before a bad password gets 400.
    Accounts::validatePassword(password);
    const PasswordHash params = Accounts::newHashParameters();
    // Only the id and token are captured; the account is fetched again after hashing, so changes
    // made in the meantime, such as a new title, are not overwritten by a stale copy.
    const qint64 targetId = target->id;
    const QString keepToken = sessionToken(request);
    return afterHashing(password, params.salt, params.iterations, [=, this](const QByteArray &key) {
        // The account may have been deleted while the hash ran.
        std::optional<Account> account = m_accounts.byId(targetId);
        if (!account)
            throw ApiError{404, u"用户“%1”不存在"_s.arg(username)};
        account->salt = params.salt;
        account->hash = key;
        account->iterations = params.iterations;
        m_accounts.update(*account);
        // Everybody signed in with the old password has to sign in again, except the caller.
        m_accounts.closeSessionsOf(targetId, keepToken);
        return done();
    });
}

Answer Service::setTitle(const Request &request, const QStringList &)
{
    requireAdmin(request);
    const QJsonObject body = parseObject(request.body);
    const QString username = requireString(body, u"username"_s).trimmed();
    const QString title = checkedDisplayText(requireString(body, u"title"_s).trimmed(), u"头衔"_s, false);
    std::optional<Account> target = m_accounts.find(username);
    if (!target)
        throw ApiError{404, u"用户“%1”不存在"_s.arg(username)};
    // Measured in UTF-16 units, after checkedDisplayText has processed the title.
    if (title.size() > 20)
        throw ApiError{400, u"头衔最长 20 个字符"_s};
    target->title = title;
    m_accounts.update(*target);
    return done();
}

Answer Service::clearRecords(const Request &request, const QStringList &)
{
    requireAdmin(request);
    // Parsed only for its checks; the result is discarded.
    parseObject(request.body, true);
    const int cleared = m_tasks.clear();
    return done({{u"cleared"_s, cleared}});
}

} // namespace devservice
