// Site configuration, sign-in, registration and sign-out.
#include "api_error.h"
#include "json_input.h"
#include "service.h"

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
constexpr int kLoginFailureLimit = 10;
constexpr qint64 kLoginWindowMs = 10 * 60 * 1000;
constexpr int kRegistrationLimit = 10;
constexpr qint64 kRegistrationWindowMs = 10 * 60 * 1000;
} // namespace

Answer Service::site(const Request &, const QStringList &) { return Reply::json(m_settings.publicJson()); }

Answer Service::me(const Request &request, const QStringList &)
{
    const Account account = requireUser(request);
    return Reply::json(QJsonObject{{u"user"_s, account.publicJson()}});
}

Answer Service::login(const Request &request, const QStringList &)
{
    const QJsonObject body = parseObject(request.body);
    const QString username = requireString(body, u"username"_s).trimmed();
    // Before anything else: no account has a longer name, and the name becomes part of the key
    // the failures are counted under.
    if (Accounts::longerThanAllowed(username))
        throw ApiError{400, Accounts::lengthMessage()};
    const QString password = requireString(body, u"password"_s);
    if (username.isEmpty() || password.isEmpty())
        throw ApiError{400, u"请输入用户名和密码"_s};

    // An unknown name is hashed against a decoy, so the time taken does not tell which names exist.
    const std::optional<Account> found = m_accounts.find(username);
    const Account &target = found ? *found : Accounts::decoy();
    const qint64 accountId = target.id;
    const QByteArray expected = target.hash;

    // Failures count per address and name, so that one user's typos lock out nobody else. Each
    // attempt is counted as it starts and given back if it succeeds: guesses sent together are
    // all under way before any of them has failed, and must not all be checked.
    const QString limitKey = u"login:"_s + request.peer.toString() + u':' + Accounts::nameKey(username);
    const std::optional<qint64> attempt = m_limiter.tryAcquire(limitKey, kLoginFailureLimit, kLoginWindowMs);
    if (!attempt)
        throw ApiError{429, u"登录失败次数过多，请 %1 秒后再试"_s.arg(
                                m_limiter.secondsUntilFree(limitKey, kLoginWindowMs))};
    return afterHashing(password, target.salt, target.iterations, [=, this](const QByteArray &key) {
        // The account may have been deleted or given a new password while the hash ran.
        const std::optional<Account> account =
            accountId > 0 ? m_accounts.byId(accountId) : std::optional<Account>();
        if (!account || account->hash != expected || !Accounts::matches(key, expected))
            throw ApiError{400, u"用户名或密码错误"_s}; // the attempt stays counted
        m_limiter.release(limitKey, *attempt);
        if (m_settings.disabled && !account->isAdmin)
            throw ApiError{503, u"站点已关闭，仅管理员可以登录"_s};
        return signedIn(*account);
    });
}

Answer Service::registerUser(const Request &request, const QStringList &)
{
    const QJsonObject body = parseObject(request.body);
    const QString username = Accounts::normalizeUsername(requireString(body, u"username"_s).trimmed());
    const QString password = requireString(body, u"password"_s);
    Accounts::validatePassword(password);
    const QString limitKey = u"register:"_s + request.peer.toString();
    if (m_limiter.count(limitKey, kRegistrationWindowMs) >= kRegistrationLimit)
        throw ApiError{429, u"注册过于频繁，请 %1 秒后再试"_s.arg(
                                m_limiter.secondsUntilFree(limitKey, kRegistrationWindowMs))};
    m_accounts.checkNameFree(username);
    m_limiter.record(limitKey, kRegistrationWindowMs);
    const PasswordHash params = Accounts::newHashParameters();
    return afterHashing(password, params.salt, params.iterations, [=, this](const QByteArray &key) {
        // Checked again: the name may have been taken while the hash ran.
        const Account account = m_accounts.create(username, {params.salt, key, params.iterations}, false);
        return signedIn(account);
    });
}

Answer Service::logout(const Request &request, const QStringList &)
{
    const QString token = sessionToken(request);
    if (!token.isEmpty())
        m_accounts.closeSession(token);
    Reply reply = Reply::json(QJsonObject{{u"ok"_s, true}});
    reply.addHeader("Set-Cookie", "tarvo_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    return reply;
}

} // namespace devservice
