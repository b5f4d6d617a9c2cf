#pragma once

#include "accounts.h"
#include "task_queue.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>

namespace devservice {

// The service state in one SQLite database (DIR/state.db, write-ahead log, synchronous commits),
// or in an in-memory database without a data directory. Every write either succeeds or throws
// ApiError with a 5xx status, so a request whose data was not stored is never acknowledged.
//
// A request runs in one transaction (begin / commitPending); code that must change memory only
// after the data is stored calls commitPending() first. Writes outside a request (the progress
// of running tasks) commit one statement at a time.
class StateStore {
public:
    StateStore();
    ~StateStore();
    StateStore(const StateStore &) = delete;
    StateStore &operator=(const StateStore &) = delete;

    // Opens the database, checks it, upgrades one written by an earlier version and imports an
    // old DIR/state.json once. Only a missing database is created: an existing file that is
    // empty, is not one of ours, is damaged, or has a write-ahead log that cannot be applied
    // stops the start. On failure *error names the file and nothing on disk has been changed.
    bool open(const QString &dataDir, QString *error);
    QString path() const { return m_path; }

    // Opens the request's scope; the transaction itself starts with its first write, so a
    // request that only reads costs nothing here.
    void begin();
    void commitPending(); // throws ApiError; the transaction is rolled back on failure
    void rollbackPending();

    QJsonObject settings() const; // empty when never saved
    void saveSettings(const QJsonObject &settings);

    std::optional<Account> accountByKey(const QString &nameKey) const;
    std::optional<Account> accountByName(const QString &username) const; // exact
    std::optional<Account> accountById(qint64 id) const;
    QList<Account> accounts() const;
    int accountCount() const;
    qint64 insertAccount(const Account &account,
                         const QString &nameKey); // ApiError 409 when the key is taken
    void updateAccount(const Account &account);
    void deleteAccount(qint64 id); // with its sessions

    void insertSession(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs);
    std::optional<Account> sessionAccount(const QByteArray &digest, qint64 nowMs) const;
    void deleteSession(const QByteArray &digest);
    void deleteSessionsOf(qint64 accountId, const QByteArray &keepDigest);
    void deleteExpiredSessions(qint64 nowMs);

    QList<Task> tasks() const;
    qint64 insertTask(const Task &task); // returns the new ID, never one given before
    void updateTask(const Task &task);
    void deleteAllTasks();

private:
    bool createDatabase(QString *error);
    bool openDatabase(const QString &file, QString *error);
    bool createSchema(QSqlDatabase &db, QString *error);
    QString schemaProblem() const; // why the open database is not one of ours, or empty
    bool setUp(QString *error); // pragmas of the connection, and the upgrade of older databases
    void upgradeFromVersion1();
    void fillTaskOwners();
    bool importStateJson(const QJsonObject &state, QString *error);
    QSqlQuery prepare(const QString &sql) const;
    QSqlQuery &cached(const QString &sql) const; // prepared once, for the queries asked most
    std::optional<Account> singleAccount(QSqlQuery &query) const;
    void run(QSqlQuery &query) const; // throws ApiError
    void beforeWrite(); // starts the request's transaction
    void setMeta(const QString &key, const QString &value);
    QString meta(const QString &key) const;

    QString m_connection;
    QString m_path; // empty: in memory
    QSqlDatabase m_db;
    mutable QHash<QString, QSqlQuery> m_cache;
    bool m_scoped = false; // inside a request
    bool m_inTransaction = false;
};

} // namespace devservice
