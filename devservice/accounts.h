#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace devservice {

class StateStore;

struct Account {
    qint64 id = 0;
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

struct PasswordHash {
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
};

// User accounts and their sessions, kept in the StateStore. Passwords exist only as salted
// PBKDF2 hashes; session tokens only as SHA-256 digests, so neither the database nor memory
// dumps hold a usable secret.
class Accounts {
public:
    explicit Accounts(StateStore &store) : m_store(store) {}

    // The NFC form of a new user name; throws ApiError(400) with the reason when it is refused:
    // outside 2 to 32 code points, with white space, control, invisible, unassigned or
    // private-use characters, slashes, or scripts mixed within a word.
    static QString normalizeUsername(const QString &name);
    // True when no account can have this name because it is too long (cheap for huge input).
    static bool longerThanAllowed(const QString &name);
    static QString lengthMessage();
    // The form two names are compared in: NFKC and fully case-folded, so that names differing
    // only by case ("STRASSE", "straße") or by compatibility form (full-width letters) are one.
    static QString nameKey(const QString &name);
    static void validatePassword(const QString &password);

    // Password hashing (tens of milliseconds); safe on any thread.
    static PasswordHash hashPassword(const QString &password);
    static PasswordHash newHashParameters(); // a fresh salt and the iteration count, no hash yet
    static QByteArray derive(const QString &password, const QByteArray &salt, int iterations);
    static bool matches(const QByteArray &derived, const QByteArray &hash); // constant time
    // Salt and iteration count to hash against for an unknown name, so that it costs the same time.
    static const Account &decoy();

    std::optional<Account> find(const QString &name) const; // by exact name, else by nameKey
    std::optional<Account> byId(qint64 id) const;
    QList<Account> all() const;
    int count() const;

    // Throws ApiError(409) when the name or a look-alike of it is taken.
    void checkNameFree(const QString &name) const;
    Account create(const QString &name, const PasswordHash &password, bool isAdmin);
    void update(const Account &account);
    void remove(const Account &account); // with its sessions

    QString openSession(qint64 accountId); // returns the token for the cookie
    std::optional<Account> sessionUser(const QString &token) const;
    void closeSession(const QString &token);
    void closeSessionsOf(qint64 accountId, const QString &keepToken = {});

private:
    static QByteArray tokenDigest(const QString &token);

    StateStore &m_store;
};

} // namespace devservice
