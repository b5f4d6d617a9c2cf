/*
 * Validates and normalises user names, hashes and checks passwords, and keeps accounts and sign-in
 * sessions in the StateStore given to the constructor. Names are stored in NFC, and a looser
 * comparison key from nameKey is stored beside each one; find tries the exact name first and then
 * that key, which is how checkNameFree refuses look-alikes. A password becomes a PBKDF2-SHA256
 * key: callers take newHashParameters, run derive, and compare results with matches. A session
 * token is returned once by openSession, and only its SHA-256 hex digest reaches the store, so
 * every later lookup or deletion digests the token again.
 */
#include "accounts.h"

#include "api_error.h"
#include "state_store.h"
#include "text_rules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPasswordDigestor>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// The round count written into every new hash and into the decoy, so a login for an unknown name
// costs as much as one against an account hashed with this count.
constexpr int kIterations = 60000;
constexpr int kKeyLength = 32;
// 30 days in milliseconds: 30 × 24 × 3600 × 1000 = 2,592,000,000, which is past the int range,
// hence the LL on the first factor.
constexpr qint64 kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;
// Both limits count code points of the NFC form, not UTF-16 units.
constexpr qsizetype kMinNameLength = 2;
constexpr qsizetype kMaxNameLength = 32;

// Uninitialized skips zero-filling, because every byte is then overwritten by the system
// generator.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// A high surrogate followed by a low one is stepped over as one character; any other surrogate,
// such as a low one first or a high one at the very end, makes this true.
bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace

// Only fields meant for display go out: id, salt, hash and iterations stay out.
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

bool Accounts::longerThanAllowed(const QString &name)
{
    // NFC joins at most four code points into one, each at most two UTF-16 units: anything
    // longer is too long in every form, and is refused without being normalised.
    if (name.size() > kMaxNameLength * 4 * 2)
        return true;
    // toUcs4 counts a character outside the BMP once, where size() counts it twice.
    return name.normalized(QString::NormalizationForm_C).toUcs4().size() > kMaxNameLength;
}

QString Accounts::lengthMessage() { return u"用户名长度应为 2 到 32 个字符"_s; }

QString Accounts::normalizeUsername(const QString &name)
{
    if (longerThanAllowed(name))
        throw ApiError{400, lengthMessage()};
    if (hasLoneSurrogate(name))
        throw ApiError{400, u"用户名包含无效的字符"_s};
    const QString nfc = name.normalized(QString::NormalizationForm_C);
    const QList<uint> codePoints = nfc.toUcs4();
    // Checked on the composed form: "é" typed as e plus a combining accent is two code points
    // before NFC and one after.
    if (codePoints.size() < kMinNameLength || codePoints.size() > kMaxNameLength)
        throw ApiError{400, lengthMessage()};
    for (const uint c : codePoints) {
        const QChar::Category category = QChar::category(c);
        // Before the control test: the bidi controls and the zero-width characters are format
        // characters, and "invisible" is the better reason.
        if (isInvisible(c) || category == QChar::Other_Format)
            throw ApiError{400,
                           u"用户名不能包含不可见的字符（如零宽字符、文字方向控制符、变体选择符或填充符）"_s};
        if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Surrogate
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph || c == u'/'
            || c == u'\\')
            throw ApiError{400, u"用户名不能包含空白、控制字符或斜杠"_s};
        if (category == QChar::Other_NotAssigned || category == QChar::Other_PrivateUse)
            throw ApiError{400, u"用户名包含无效的字符"_s};
    }
    // Checked last, on the NFC text that is also the value returned and stored.
    if (mixesScripts(nfc))
        throw ApiError{
            400, u"用户名不能在同一个词里混用不同的文字（如拉丁字母和西里尔字母），以免与别的名字混淆"_s};
    return nfc;
}

// NFKC, then fullCaseFold, then NFKC again, because folding can leave text that is no longer
// normalised; full-width "ＡＢ" becomes "AB" under NFKC and then its folded lower-case form.
QString Accounts::nameKey(const QString &name)
{
    return fullCaseFold(name.normalized(QString::NormalizationForm_KC))
        .normalized(QString::NormalizationForm_KC);
}

// Counts UTF-16 units: a password made only of characters outside the BMP reaches the 128 limit at
// 64 characters.
void Accounts::validatePassword(const QString &password)
{
    if (password.size() < 6 || password.size() > 128)
        throw ApiError{400, u"密码长度应为 6 到 128 个字符"_s};
}

// Returns only salt and count, so the slow derive can run later, elsewhere, and the hash be filled
// in afterwards.
PasswordHash Accounts::newHashParameters()
{
    PasswordHash out;
    out.salt = randomBytes(16);
    out.iterations = kIterations;
    return out;
}

PasswordHash Accounts::hashPassword(const QString &password)
{
    PasswordHash out = newHashParameters();
    out.hash = derive(password, out.salt, out.iterations);
    return out;
}

// The stored hash depends on the UTF-8 encoding and the 32-byte key length; changing either makes
// matches fail for existing accounts, since sizes or bytes differ.
QByteArray Accounts::derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              kKeyLength);
}

// An empty hash fails even against an empty key. The loop ORs the XOR of every byte pair without
// stopping early, so the time depends on the length, not on where the first difference lies.
bool Accounts::matches(const QByteArray &derived, const QByteArray &hash)
{
    if (derived.size() != hash.size() || hash.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(derived[i] ^ hash[i]);
    return diff == 0;
}

// Built once, on first use, with a random salt and a random hash; its id stays 0.
const Account &Accounts::decoy()
{
    static const Account account = [] {
        Account a;
        a.salt = randomBytes(16);
        a.iterations = kIterations;
        a.hash = randomBytes(kKeyLength);
        return a;
    }();
    return account;
}

std::optional<Account> Accounts::find(const QString &name) const
{
    const QString nfc = name.normalized(QString::NormalizationForm_C);
    // The exact name first: accounts kept from versions that compared names differently may
    // share a comparison form, and each must still be found under its own name.
    if (std::optional<Account> exact = m_store.accountByName(nfc))
        return exact;
    // The fallback through the comparison key lets "ALICE" find "alice".
    return m_store.accountByKey(nameKey(nfc));
}

std::optional<Account> Accounts::byId(qint64 id) const { return m_store.accountById(id); }

QList<Account> Accounts::all() const { return m_store.accounts(); }

int Accounts::count() const { return m_store.accountCount(); }

void Accounts::checkNameFree(const QString &name) const
{
    const std::optional<Account> existing = find(name);
    if (!existing)
        return;
    // A match equal to the name apart from case gets the "taken" message; one that differs only by
    // width or another compatibility form, such as full-width "ａｌｉｃｅ" against "alice", gets the
    // look-alike one.
    if (existing->username.compare(name, Qt::CaseInsensitive) == 0)
        throw ApiError{409, u"用户名“%1”已被占用"_s.arg(name)};
    throw ApiError{409,
                   u"用户名“%1”与一个已有的用户名只有大小写或全角、半角等写法上的区别，请换一个"_s.arg(name)};
}

Account Accounts::create(const QString &name, const PasswordHash &password, bool isAdmin)
{
    // Repeated here so a name taken after the caller's own check is still refused; the name is
    // expected to come from normalizeUsername already.
    checkNameFree(name);
    Account account;
    account.username = name;
    account.isAdmin = isAdmin;
    account.highRank = isAdmin;
    account.createdAt = QDateTime::currentSecsSinceEpoch();
    account.salt = password.salt;
    account.hash = password.hash;
    account.iterations = password.iterations;
    // The comparison key is stored with the row for find's fallback lookup.
    account.id = m_store.insertAccount(account, nameKey(name));
    return account;
}

void Accounts::update(const Account &account) { m_store.updateAccount(account); }

void Accounts::remove(const Account &account) { m_store.deleteAccount(account.id); }

// The store sees only this hex digest, so every method takes the raw token and digests it the same
// way.
QByteArray Accounts::tokenDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString Accounts::openSession(qint64 accountId)
{
    // 32 random bytes make 43 URL-safe base64 characters once padding is dropped.
    const QString token = QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Expired sessions are pruned on each sign-in, before the new one is added.
    m_store.deleteExpiredSessions(now);
    m_store.insertSession(tokenDigest(token), accountId, now + kSessionLifetimeMs);
    return token;
}

std::optional<Account> Accounts::sessionUser(const QString &token) const
{
    if (token.isEmpty())
        return std::nullopt;
    return m_store.sessionAccount(tokenDigest(token), QDateTime::currentMSecsSinceEpoch());
}

void Accounts::closeSession(const QString &token) { m_store.deleteSession(tokenDigest(token)); }

void Accounts::closeSessionsOf(qint64 accountId, const QString &keepToken)
{
    // An empty keepToken passes an empty QByteArray rather than the digest of an empty string.
    m_store.deleteSessionsOf(accountId, keepToken.isEmpty() ? QByteArray() : tokenDigest(keepToken));
}

} // namespace devservice
