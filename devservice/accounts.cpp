#include "accounts.h"

#include "api_error.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

constexpr int kIterations = 60000;
constexpr int kKeyLength = 32;
constexpr qint64 kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              kKeyLength);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QJsonObject Account::publicJson() const
{
    return {
        {u"username"_s, username},
        {u"is_admin"_s, isAdmin},
        {u"high_rank"_s, highRank},
        {u"title"_s, title},
        {u"created_at"_s, static_cast<double>(createdAt)},
    };
}

void Accounts::validateUsername(const QString &name)
{
    if (name.size() < 2 || name.size() > 32)
        throw ApiError{400, u"用户名长度应为 2 到 32 个字符"_s};
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'\\')
            throw ApiError{400, u"用户名不能包含空白、控制字符或斜杠"_s};
    }
}

void Accounts::validatePassword(const QString &password)
{
    if (password.size() < 6 || password.size() > 128)
        throw ApiError{400, u"密码长度应为 6 到 128 个字符"_s};
}

Account *Accounts::find(const QString &name)
{
    for (Account &account : m_accounts) {
        if (account.username.compare(name, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

int Accounts::adminCount() const
{
    int count = 0;
    for (const Account &account : m_accounts)
        count += account.isAdmin ? 1 : 0;
    return count;
}

Account &Accounts::create(const QString &name, const QString &password, bool isAdmin)
{
    if (find(name))
        throw ApiError{409, u"用户名“%1”已被占用"_s.arg(name)};
    Account account;
    account.username = name;
    account.isAdmin = isAdmin;
    account.highRank = isAdmin;
    account.createdAt = QDateTime::currentSecsSinceEpoch();
    setPassword(account, password);
    m_accounts.append(account);
    return m_accounts.last();
}

bool Accounts::remove(const QString &name)
{
    Account *account = find(name);
    if (!account)
        return false;
    closeSessionsOf(account->username);
    m_accounts.removeIf([&](const Account &a) { return &a == account; });
    return true;
}

void Accounts::setPassword(Account &account, const QString &password)
{
    account.salt = randomBytes(16);
    account.iterations = kIterations;
    account.hash = derive(password, account.salt, account.iterations);
}

bool Accounts::verify(const Account &account, const QString &password) const
{
    if (account.iterations <= 0 || account.salt.isEmpty())
        return false;
    return constantTimeEquals(derive(password, account.salt, account.iterations), account.hash);
}

QByteArray Accounts::tokenDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString Accounts::openSession(const QString &username)
{
    const QString token = QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_sessions.insert(tokenDigest(token),
                      {username, QDateTime::currentMSecsSinceEpoch() + kSessionLifetimeMs});
    return token;
}

Account *Accounts::sessionUser(const QString &token)
{
    if (token.isEmpty())
        return nullptr;
    const auto it = m_sessions.find(tokenDigest(token));
    if (it == m_sessions.end())
        return nullptr;
    if (it->expiresAt < QDateTime::currentMSecsSinceEpoch()) {
        m_sessions.erase(it);
        return nullptr;
    }
    return find(it->username);
}

void Accounts::closeSession(const QString &token) { m_sessions.remove(tokenDigest(token)); }

void Accounts::closeSessionsOf(const QString &username, const QString &keepToken)
{
    const QByteArray keep = keepToken.isEmpty() ? QByteArray() : tokenDigest(keepToken);
    m_sessions.removeIf([&](const auto &it) {
        return it.key() != keep && it.value().username.compare(username, Qt::CaseInsensitive) == 0;
    });
}

QJsonObject Accounts::toStorage() const
{
    QJsonArray users;
    for (const Account &a : m_accounts) {
        QJsonObject o = a.publicJson();
        o.insert(u"salt"_s, QString::fromLatin1(a.salt.toBase64()));
        o.insert(u"hash"_s, QString::fromLatin1(a.hash.toBase64()));
        o.insert(u"iterations"_s, a.iterations);
        users.append(o);
    }
    QJsonArray sessions;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        sessions.append(QJsonObject{{u"digest"_s, QString::fromLatin1(it.key())},
                                    {u"username"_s, it->username},
                                    {u"expires_at"_s, static_cast<double>(it->expiresAt)}});
    }
    return {{u"users"_s, users}, {u"sessions"_s, sessions}};
}

void Accounts::restore(const QJsonObject &stored)
{
    m_accounts.clear();
    m_sessions.clear();
    for (const QJsonValue &v : stored.value(u"users"_s).toArray()) {
        const QJsonObject o = v.toObject();
        Account a;
        a.username = o.value(u"username"_s).toString();
        a.isAdmin = o.value(u"is_admin"_s).toBool();
        a.highRank = o.value(u"high_rank"_s).toBool();
        a.title = o.value(u"title"_s).toString();
        a.createdAt = static_cast<qint64>(o.value(u"created_at"_s).toDouble());
        a.salt = QByteArray::fromBase64(o.value(u"salt"_s).toString().toLatin1());
        a.hash = QByteArray::fromBase64(o.value(u"hash"_s).toString().toLatin1());
        a.iterations = o.value(u"iterations"_s).toInt();
        if (!a.username.isEmpty() && !find(a.username))
            m_accounts.append(a);
    }
    for (const QJsonValue &v : stored.value(u"sessions"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_sessions.insert(
            o.value(u"digest"_s).toString().toLatin1(),
            {o.value(u"username"_s).toString(), static_cast<qint64>(o.value(u"expires_at"_s).toDouble())});
    }
}

} // namespace devservice
