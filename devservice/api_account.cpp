// Site configuration, sign-in, registration and sign-out.
#include "api_error.h"
#include "json_input.h"
#include "service.h"

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
constexpr int kLoginFailureLimit = 10;
constexpr qint64 kLoginWindowMs = 10 * 60 * 1000;
} // namespace

Reply Service::site(const Request &, const QStringList &) { return Reply::json(m_settings.publicJson()); }

Reply Service::me(const Request &request, const QStringList &)
{
    Account &account = requireUser(request);
    return Reply::json(QJsonObject{{u"user"_s, account.publicJson()}});
}

Reply Service::login(const Request &request, const QStringList &)
{
    const QJsonObject body = parseObject(request.body);
    const QString username = requireString(body, u"username"_s).trimmed();
    const QString password = requireString(body, u"password"_s);
    if (username.isEmpty() || password.isEmpty())
        throw ApiError{400, u"请输入用户名和密码"_s};

    const QString limitKey = u"login:"_s + request.peer.toString();
    if (m_limiter.count(limitKey, kLoginWindowMs) >= kLoginFailureLimit)
        throw ApiError{429, u"登录失败次数过多，请 %1 秒后再试"_s.arg(
                                m_limiter.secondsUntilFree(limitKey, kLoginWindowMs))};
    Account *account = m_accounts.find(username);
    if (!account || !m_accounts.verify(*account, password)) {
        m_limiter.record(limitKey);
        throw ApiError{400, u"用户名或密码错误"_s};
    }
    if (m_settings.disabled && !account->isAdmin)
        throw ApiError{503, u"站点已关闭，仅管理员可以登录"_s};
    return signedIn(*account);
}

Reply Service::registerUser(const Request &request, const QStringList &)
{
    const QJsonObject body = parseObject(request.body);
    const QString username = requireString(body, u"username"_s).trimmed();
    const QString password = requireString(body, u"password"_s);
    Accounts::validateUsername(username);
    Accounts::validatePassword(password);
    Account &account = m_accounts.create(username, password, false);
    return signedIn(account);
}

Reply Service::logout(const Request &request, const QStringList &)
{
    const QString token = sessionToken(request);
    if (!token.isEmpty()) {
        m_accounts.closeSession(token);
        markDirty();
    }
    Reply reply = Reply::json(QJsonObject{{u"ok"_s, true}});
    reply.addHeader("Set-Cookie", "tarvo_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    return reply;
}

} // namespace devservice
