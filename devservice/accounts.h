#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace devservice {

struct Account {
    QString username;
    bool isAdmin = false;
    bool highRank = false;
    QString title;
    qint64 createdAt = 0; // seconds since the epoch
    QByteArray salt;
    QByteArray hash; // PBKDF2-HMAC-SHA256 of the password with salt
    int iterations = 0;

    QJsonObject publicJson() const;
};

// User accounts and their sessions. Passwords exist only as salted PBKDF2 hashes; session
// tokens only as SHA-256 digests, so neither the state file nor memory dumps of the tables
// hold a usable secret.
class Accounts {
public:
    // Throw ApiError(400) with the reason when a name or password is refused.
    static void validateUsername(const QString &name);
    static void validatePassword(const QString &password);

    Account *find(const QString &name); // case-insensitive
    const QList<Account> &all() const { return m_accounts; }
    int adminCount() const;

    // Throws ApiError(409) when the name is taken (ignoring case).
    Account &create(const QString &name, const QString &password, bool isAdmin);
    bool remove(const QString &name);
    void setPassword(Account &account, const QString &password);
    bool verify(const Account &account, const QString &password) const;

    QString openSession(const QString &username); // returns the token for the cookie
    Account *sessionUser(const QString &token);
    void closeSession(const QString &token);
    void closeSessionsOf(const QString &username, const QString &keepToken = {});

    QJsonObject toStorage() const;
    void restore(const QJsonObject &stored);

private:
    struct Session {
        QString username;
        qint64 expiresAt = 0; // ms since the epoch
    };

    static QByteArray tokenDigest(const QString &token);

    QList<Account> m_accounts;
    QHash<QByteArray, Session> m_sessions;
};

} // namespace devservice
