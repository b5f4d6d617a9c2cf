/*
 * Keeps accounts, sessions, tasks, settings and key-value meta in SQLite, either in memory or in
 * state.db under the data directory, and imports an older state.json once. open decides whether to
 * create the file, check it or refuse it. Every later call goes through prepare and run, which
 * turn Qt SQL failures into ApiError: 409 on a constraint, 507 when the disk is full, 500
 * otherwise. Writes share one lazy transaction: begin marks a scope, the first write issues BEGIN
 * through beforeWrite, and commitPending or rollbackPending ends it. Reads never open a
 * transaction.
 */
#include "state_store.h"

#include "api_error.h"
#include "database_files.h"
#include "log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

const QString kDatabaseFile = u"state.db"_s;
const QString kLegacyFile = u"state.json"_s;
const QString kImportedKey = u"imported_state_json"_s;
const QString kSettingsKey = u"settings"_s;
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr auto kOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// SQLite's primary result codes, as the Qt driver reports them.
const QString kSqliteConstraint = u"19"_s;
const QString kSqliteFull = u"13"_s;

// 507 is used only for a full disk; every other failure is 500 with the database's own text.
ApiError storageError(const QSqlError &error)
{
    if (error.nativeErrorCode() == kSqliteFull)
        return {507, u"存储空间不足，数据未能保存"_s};
    return {500, u"数据未能保存：%1"_s.arg(error.databaseText())};
}

const QString kAccountColumns =
    u"id, username, is_admin, high_rank, title, created_at, salt, hash, iterations"_s;
// The 15 placeholders and bindTask's 15 bindings follow kTaskColumns in order; a column added to
// one must be added to all three.
const QString kTaskColumns =
    u"book_id, title, author, format, username, state, phase, saved_chapters, "
    "chapter_total, error, created_at, finished_at_ms, file_name, expired, owner_id"_s;
const QString kTaskPlaceholders = u"?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?"_s;

// Reads columns by position in kAccountColumns order, so every query that uses it must select
// exactly those columns in that order.
Account accountFrom(const QSqlQuery &q)
{
    Account a;
    a.id = q.value(0).toLongLong();
    a.username = q.value(1).toString();
    a.isAdmin = q.value(2).toBool();
    a.highRank = q.value(3).toBool();
    a.title = q.value(4).toString();
    a.createdAt = q.value(5).toLongLong();
    a.salt = q.value(6).toByteArray();
    a.hash = q.value(7).toByteArray();
    a.iterations = q.value(8).toInt();
    return a;
}

void bindTask(QSqlQuery &q, const Task &t)
{
    q.addBindValue(t.bookId);
    q.addBindValue(t.title);
    q.addBindValue(t.author);
    q.addBindValue(t.format);
    q.addBindValue(t.username);
    q.addBindValue(stateName(t.state));
    q.addBindValue(t.phase);
    q.addBindValue(t.savedChapters);
    q.addBindValue(t.chapterTotal);
    q.addBindValue(t.error);
    q.addBindValue(t.createdAt);
    q.addBindValue(t.finishedAtMs);
    q.addBindValue(t.fileName);
    q.addBindValue(t.expired);
    // Unknown for tasks kept from before owners were stored and no account could be matched.
    q.addBindValue(t.ownerId > 0 ? QVariant(t.ownerId) : QVariant(QMetaType::fromType<qint64>()));
}

// A free name next to `path` for the imported file, never overwriting an earlier one.
QString asideName(const QString &path)
{
    // If state.json.imported is taken, the next try is state.json.imported.2, then .3, and so on
    // until a name is free.
    QString aside = path + u".imported"_s;
    for (int i = 2; QFile::exists(aside); ++i)
        aside = path + u".imported."_s + QString::number(i);
    return aside;
}

} // namespace

StateStore::StateStore()
{
    // Qt names connections process-wide, so each store takes its own name from a shared counter
    // and two stores never share a connection.
    static std::atomic_int counter{0};
    m_connection = u"tarvo-state-%1"_s.arg(++counter);
}

StateStore::~StateStore()
{
    // Cached queries and the m_db handle are released first, because removeDatabase expects
    // nothing to be using the connection any more.
    m_cache.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool StateStore::open(const QString &dataDir, QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(u"QSQLITE"_s)) {
        *error = u"缺少 Qt 的 SQLite 驱动（Debian 软件包 libqt6sql6-sqlite）"_s;
        return false;
    }
    // With no data directory the database lives in memory, and the file checks and the import
    // below are skipped.
    if (dataDir.isEmpty()) {
        m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
        m_db.setDatabaseName(u":memory:"_s);
        if (!m_db.open()) {
            *error = u"无法打开内存数据库：%1"_s.arg(m_db.lastError().text());
            return false;
        }
        return createSchema(m_db, error) && setUp(error);
    }

    // Owner-only permissions are set only on a directory created here; an existing directory keeps
    // its mode.
    if (!QFileInfo::exists(dataDir)) {
        if (!QDir().mkpath(dataDir)) {
            *error = u"无法创建数据目录 %1"_s.arg(QDir::toNativeSeparators(dataDir));
            return false;
        }
        QFile::setPermissions(dataDir, kOwnerOnlyDir);
    }
    const QDir dir(dataDir);
    m_path = dir.filePath(kDatabaseFile);
    const QString legacyPath = dir.filePath(kLegacyFile);
    const QString shownPath = QDir::toNativeSeparators(m_path);

    // Read the old state file before anything is created, so that a file that cannot be read
    // stops the start with nothing written.
    std::optional<QJsonObject> legacy;
    if (QFile::exists(legacyPath)) {
        QFile file(legacyPath);
        QJsonParseError parseError{};
        QJsonDocument doc;
        if (file.open(QIODevice::ReadOnly))
            doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        // Covers both an open that failed and a parse that failed; the message says which one it
        // was.
        if (!file.isOpen() || parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = u"无法导入旧的状态文件 %1：%2（文件保持原样，未作任何改动）"_s.arg(
                QDir::toNativeSeparators(legacyPath),
                file.isOpen() ? u"不是有效的 JSON 对象（%1）"_s.arg(parseError.errorString())
                              : file.errorString());
            return false;
        }
        legacy = doc.object();
    }

    // Only a missing database is created. One that exists is opened as it is or not at all:
    // SQLite would take an empty file for an empty database, and drop a log it cannot apply.
    if (QFile::exists(m_path)) {
        if (const QString problem = existingDatabaseProblem(m_path); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
    } else {
        if (const QString problem = orphanLogProblem(m_path); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
        if (!createDatabase(error))
            return false;
    }
    if (!openDatabase(m_path, error) || !setUp(error))
        return false;

    if (legacy) {
        // A recorded import means state.json was taken in earlier, so it is neither read again nor
        // renamed here.
        if (!meta(kImportedKey).isEmpty()) {
            logLine(u"提示：%1 已在以前导入 %2，现在的数据以数据库为准，该文件不再读取"_s.arg(
                QDir::toNativeSeparators(legacyPath), shownPath));
            return true;
        }
        if (!importStateJson(*legacy, error))
            return false;
        const QString aside = asideName(legacyPath);
        // The rename comes after the import has committed. A failed rename is only logged, because
        // the meta key already keeps the file from being imported twice.
        if (QFile::rename(legacyPath, aside))
            logLine(u"已把 %1 导入 %2，原文件改名为 %3"_s.arg(QDir::toNativeSeparators(legacyPath), shownPath,
                                                              QDir::toNativeSeparators(aside)));
        else
            logLine(u"警告：已导入 %1，但无法把它改名；数据库中已记下导入，它不会被再次导入"_s.arg(
                QDir::toNativeSeparators(legacyPath)));
    }
    return true;
}

bool StateStore::createDatabase(QString *error)
{
    // Built complete under another name and then renamed: a start that is interrupted leaves
    // either no database or a whole one, never an empty state.db that the next start would
    // have to refuse. What an interrupted start left under the other name is its own.
    const QString building = m_path + u".new"_s;
    // Leftovers of an earlier interrupted build are removed, SQLite's side files included, so that
    // the NewOnly open below can succeed.
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s})
        QFile::remove(building + suffix);
    {
        // Created empty and owner-only first: SQLite gives its journal files the same mode.
        QFile file(building);
        // NewOnly fails if the file is still there after the removal, rather than reusing it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *error = u"无法创建数据库 %1：%2"_s.arg(QDir::toNativeSeparators(building), file.errorString());
            return false;
        }
        file.close();
        QFile::setPermissions(building, kOwnerOnly);
    }
    // Uses a separate connection name, so the building database never holds the store's own name,
    // which openDatabase adds afterwards.
    const QString connection = m_connection + u"-new"_s;
    bool created = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(building);
        if (!db.open()) {
            *error =
                u"无法创建数据库 %1：%2"_s.arg(QDir::toNativeSeparators(building), db.lastError().text());
        } else {
            QSqlQuery pragma(db);
            created =
                pragma.exec(u"PRAGMA journal_mode = WAL"_s) && pragma.exec(u"PRAGMA synchronous = FULL"_s);
            if (!created)
                *error = u"无法设置数据库 %1：%2"_s.arg(QDir::toNativeSeparators(building),
                                                        pragma.lastError().text());
            pragma.finish();
            created = created && createSchema(db, error);
            db.close(); // the last connection: SQLite folds the log into the file and deletes it
        }
    }
    QSqlDatabase::removeDatabase(connection);
    // The rename happens only after the connection is closed and the schema is complete. Any
    // failure removes the half-built file, so state.db appears only whole.
    if (created && !QFile::rename(building, m_path)) {
        *error = u"无法把新数据库 %1 改名为 %2"_s.arg(QDir::toNativeSeparators(building),
                                                      QDir::toNativeSeparators(m_path));
        created = false;
    }
    if (!created)
        QFile::remove(building);
    return created;
}

bool StateStore::openDatabase(const QString &file, QString *error)
{
    const QString shown = QDir::toNativeSeparators(file);
    m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
    m_db.setDatabaseName(file);
    if (!m_db.open()) {
        *error = u"无法打开数据库 %1：%2"_s.arg(shown, m_db.lastError().text());
        return false;
    }
    // Checked before anything is written: a damaged file, or somebody else's, is left exactly
    // as it is.
    QSqlQuery check(m_db);
    // integrity_check returns a single row "ok" for a sound file and one row per problem
    // otherwise; only the first three problems are shown.
    if (!check.exec(u"PRAGMA integrity_check"_s)) {
        *error =
            u"无法读取数据库 %1：%2（文件保持原样，未作任何改动）"_s.arg(shown, check.lastError().text());
        // The query is finished before close, so the connection holds no open statement.
        check.finish();
        m_db.close();
        return false;
    }
    QStringList problems;
    while (check.next())
        problems << check.value(0).toString();
    check.finish();
    // Compared as a whole list, so getting no rows at all also counts as a failure.
    if (problems != QStringList{u"ok"_s}) {
        *error = u"数据库 %1 已损坏，完整性检查未通过：%2（文件保持原样，未作任何改动）"_s.arg(
            shown, problems.mid(0, 3).join(u"；"_s));
        m_db.close();
        return false;
    }
    if (const QString problem = schemaProblem(); !problem.isEmpty()) {
        *error = u"数据库 %1 %2（文件保持原样，未作任何改动）"_s.arg(shown, problem);
        m_db.close();
        return false;
    }

    QSqlQuery pragma(m_db);
    // WAL with synchronous commits: a commit returns only once it is on disk, so whatever a
    // reply acknowledged survives a crash of the service or of the machine.
    const bool ok =
        pragma.exec(u"PRAGMA journal_mode = WAL"_s) && pragma.exec(u"PRAGMA synchronous = FULL"_s);
    if (!ok) {
        *error = u"无法设置数据库 %1：%2"_s.arg(shown, pragma.lastError().text());
        return false;
    }
    return true;
}

bool StateStore::importStateJson(const QJsonObject &state, QString *error)
{
    try {
        // The whole import is one transaction. Any ApiError rolls it all back, the meta mark
        // included, and open then fails with the old file untouched.
        begin();
        saveSettings(state.value(u"settings"_s).toObject());

        const QJsonObject accounts = state.value(u"accounts"_s).toObject();
        QHash<QString, qint64> idByKey;
        for (const QJsonValue &v : accounts.value(u"users"_s).toArray()) {
            const QJsonObject o = v.toObject();
            Account a;
            a.username = o.value(u"username"_s).toString();
            if (a.username.isEmpty())
                continue;
            a.isAdmin = o.value(u"is_admin"_s).toBool();
            a.highRank = o.value(u"high_rank"_s).toBool();
            a.title = o.value(u"title"_s).toString();
            a.createdAt = static_cast<qint64>(o.value(u"created_at"_s).toDouble());
            a.salt = QByteArray::fromBase64(o.value(u"salt"_s).toString().toLatin1());
            a.hash = QByteArray::fromBase64(o.value(u"hash"_s).toString().toLatin1());
            a.iterations = o.value(u"iterations"_s).toInt();
            QString key = Accounts::nameKey(a.username);
            // Earlier versions compared names only without case, so two old accounts may now
            // count as one name: both are kept, the later one under a key no valid name has ("/").
            if (idByKey.contains(key))
                key += u'/' + a.username;
            // The key is still taken only when the exact same username appeared twice; that later
            // copy is dropped.
            if (idByKey.contains(key))
                continue;
            idByKey.insert(key, insertAccount(a, key));
        }
        for (const QJsonValue &v : accounts.value(u"sessions"_s).toArray()) {
            const QJsonObject o = v.toObject();
            // Sessions find their account through the name key. A name that was not imported gives
            // the QHash default of 0, and that session is skipped.
            const qint64 id = idByKey.value(Accounts::nameKey(o.value(u"username"_s).toString()));
            const QByteArray digest = o.value(u"digest"_s).toString().toLatin1();
            if (id > 0 && !digest.isEmpty())
                insertSession(digest, id, static_cast<qint64>(o.value(u"expires_at"_s).toDouble()));
        }

        const QJsonObject tasks = state.value(u"tasks"_s).toObject();
        // Starts from next_id - 1 so that ids handed out but no longer listed are covered too:
        // next_id 42 with items up to 17 gives 41.
        qint64 lastId = static_cast<qint64>(tasks.value(u"next_id"_s).toDouble()) - 1;
        for (const QJsonValue &v : tasks.value(u"items"_s).toArray()) {
            // Items whose id comes out as 0 or less are skipped.
            const Task t = taskFromStorage(v.toObject());
            if (t.id <= 0)
                continue;
            // INSERT OR IGNORE keeps the first of two items that share an id.
            QSqlQuery q = prepare(u"INSERT OR IGNORE INTO tasks (id, "_s + kTaskColumns + u") VALUES (?, "_s
                                  + kTaskPlaceholders + u')');
            q.addBindValue(t.id);
            bindTask(q, t);
            run(q);
            lastId = qMax(lastId, t.id);
        }
        // IDs handed out before the import are never given again, even those of tasks cleared since.
        if (lastId > 0) {
            // MAX keeps a sequence that is already higher than lastId.
            QSqlQuery seq = prepare(u"UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'tasks'"_s);
            seq.addBindValue(lastId);
            run(seq);
            // When there is no row for tasks yet, the UPDATE changes nothing, so a row is inserted
            // instead.
            if (seq.numRowsAffected() == 0) {
                QSqlQuery insert = prepare(u"INSERT INTO sqlite_sequence (name, seq) VALUES ('tasks', ?)"_s);
                insert.addBindValue(lastId);
                run(insert);
            }
        }
        fillTaskOwners();
        // Written inside the same transaction, so the mark and the imported data commit together.
        setMeta(kImportedKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        commitPending();
        return true;
    } catch (const ApiError &e) {
        rollbackPending();
        *error = u"无法把旧的状态文件导入 %1：%2（旧文件保持原样）"_s.arg(QDir::toNativeSeparators(m_path),
                                                                          e.message);
        return false;
    }
}

QSqlQuery StateStore::prepare(const QString &sql) const
{
    QSqlQuery q(m_db);
    // Forward-only, because rows here are only ever read once, in order.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw storageError(q.lastError());
    return q;
}

void StateStore::run(QSqlQuery &query) const
{
    if (query.exec())
        return;
    const QSqlError error = query.lastError();
    // Any constraint failure becomes 409; callers such as insertAccount reword it.
    if (error.nativeErrorCode() == kSqliteConstraint)
        throw ApiError{409, u"数据与已有的记录冲突：%1"_s.arg(error.databaseText())};
    throw storageError(error);
}

// Only marks a scope; no SQL runs until the first write.
void StateStore::begin() { m_scoped = true; }

void StateStore::beforeWrite()
{
    // Outside a begin scope each write runs in SQLite's autocommit. Inside one, only the first
    // write issues BEGIN.
    if (!m_scoped || m_inTransaction)
        return;
    QSqlQuery q(m_db);
    if (!q.exec(u"BEGIN"_s))
        throw storageError(q.lastError());
    m_inTransaction = true;
}

void StateStore::commitPending()
{
    // Both flags are cleared before COMMIT runs. After a failed commit, the caller's
    // rollbackPending therefore does nothing more, and the next begin starts clean.
    m_scoped = false;
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlQuery q(m_db);
    if (q.exec(u"COMMIT"_s))
        return;
    const QSqlError error = q.lastError();
    // After a failed commit SQLite may or may not have rolled back by itself; make sure.
    QSqlQuery rollback(m_db);
    if (!rollback.exec(u"ROLLBACK"_s))
        logLine(u"提示：提交失败后回滚：%1"_s.arg(rollback.lastError().text()));
    throw storageError(error);
}

void StateStore::rollbackPending()
{
    m_scoped = false;
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlQuery q(m_db);
    // Fails only when SQLite has already rolled back by itself after an I/O error; either way
    // nothing of the transaction is kept, which is what a refused request needs.
    q.exec(u"ROLLBACK"_s);
}

void StateStore::setMeta(const QString &key, const QString &value)
{
    beforeWrite();
    // An upsert: the key is set whether or not it already exists.
    QSqlQuery q = prepare(u"INSERT INTO meta (key, value) VALUES (?, ?) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"_s);
    q.addBindValue(key);
    q.addBindValue(value);
    run(q);
}

QString StateStore::meta(const QString &key) const
{
    QSqlQuery q = prepare(u"SELECT value FROM meta WHERE key = ?"_s);
    q.addBindValue(key);
    run(q);
    return q.next() ? q.value(0).toString() : QString();
}

QJsonObject StateStore::settings() const
{
    // A missing key gives an empty string, which parses to an empty object, so restore has nothing
    // to apply and the defaults stay.
    return QJsonDocument::fromJson(meta(kSettingsKey).toUtf8()).object();
}

void StateStore::saveSettings(const QJsonObject &settings)
{
    setMeta(kSettingsKey, QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)));
}

std::optional<Account> StateStore::accountByKey(const QString &nameKey) const
{
    QSqlQuery &q = cached(u"SELECT "_s + kAccountColumns + u" FROM accounts WHERE name_key = ?"_s);
    // Cached statements are reused, so the value is set at position 0 on each call.
    q.bindValue(0, nameKey);
    return singleAccount(q);
}

std::optional<Account> StateStore::accountByName(const QString &username) const
{
    QSqlQuery &q = cached(u"SELECT "_s + kAccountColumns + u" FROM accounts WHERE username = ?"_s);
    q.bindValue(0, username);
    return singleAccount(q);
}

std::optional<Account> StateStore::singleAccount(QSqlQuery &q) const
{
    run(q);
    std::optional<Account> account;
    if (q.next())
        account = accountFrom(q);
    q.finish(); // the statement is kept for the next call; its read ends here
    return account;
}

QSqlQuery &StateStore::cached(const QString &sql) const
{
    auto it = m_cache.find(sql);
    // Keyed by the SQL text; each prepared statement is kept until the destructor clears the
    // cache.
    if (it == m_cache.end())
        it = m_cache.insert(sql, prepare(sql));
    return *it;
}

std::optional<Account> StateStore::accountById(qint64 id) const
{
    QSqlQuery q = prepare(u"SELECT "_s + kAccountColumns + u" FROM accounts WHERE id = ?"_s);
    q.addBindValue(id);
    run(q);
    if (!q.next())
        return std::nullopt;
    return accountFrom(q);
}

QList<Account> StateStore::accounts() const
{
    QSqlQuery q = prepare(u"SELECT "_s + kAccountColumns + u" FROM accounts ORDER BY id"_s);
    run(q);
    QList<Account> out;
    while (q.next())
        out.append(accountFrom(q));
    return out;
}

int StateStore::accountCount() const
{
    QSqlQuery q = prepare(u"SELECT COUNT(*) FROM accounts"_s);
    run(q);
    return q.next() ? q.value(0).toInt() : 0;
}

qint64 StateStore::insertAccount(const Account &a, const QString &nameKey)
{
    beforeWrite();
    QSqlQuery q =
        prepare(u"INSERT INTO accounts (username, name_key, is_admin, high_rank, title, created_at, "
                "salt, hash, iterations) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(a.username);
    q.addBindValue(nameKey);
    q.addBindValue(a.isAdmin);
    q.addBindValue(a.highRank);
    q.addBindValue(a.title);
    q.addBindValue(a.createdAt);
    q.addBindValue(a.salt);
    q.addBindValue(a.hash);
    q.addBindValue(a.iterations);
    try {
        run(q);
    } catch (const ApiError &e) {
        // Any constraint failure on this insert is reported as the name being taken.
        if (e.status == 409)
            throw ApiError{409, u"用户名“%1”已被占用"_s.arg(a.username)};
        throw;
    }
    // The id of the row just inserted; importStateJson uses it to map name keys to new ids.
    return q.lastInsertId().toLongLong();
}

void StateStore::updateAccount(const Account &a)
{
    beforeWrite();
    QSqlQuery q = prepare(u"UPDATE accounts SET is_admin = ?, high_rank = ?, title = ?, salt = ?, hash = ?, "
                          "iterations = ? WHERE id = ?"_s);
    q.addBindValue(a.isAdmin);
    q.addBindValue(a.highRank);
    q.addBindValue(a.title);
    q.addBindValue(a.salt);
    q.addBindValue(a.hash);
    q.addBindValue(a.iterations);
    q.addBindValue(a.id);
    run(q);
}

void StateStore::deleteAccount(qint64 id)
{
    beforeWrite();
    QSqlQuery q = prepare(u"DELETE FROM accounts WHERE id = ?"_s);
    q.addBindValue(id);
    run(q);
}

void StateStore::insertSession(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs)
{
    beforeWrite();
    // INSERT OR REPLACE: a digest that is already present is overwritten with the new account and
    // expiry.
    QSqlQuery q =
        prepare(u"INSERT OR REPLACE INTO sessions (digest, account_id, expires_at) VALUES (?, ?, ?)"_s);
    // Digests are stored as Latin-1 text, and every lookup and delete binds them the same way, so
    // they compare equal.
    q.addBindValue(QString::fromLatin1(digest));
    q.addBindValue(accountId);
    q.addBindValue(expiresAtMs);
    run(q);
}

std::optional<Account> StateStore::sessionAccount(const QByteArray &digest, qint64 nowMs) const
{
    // Asked on most requests: prepared once.
    QSqlQuery &q = cached(u"SELECT a.id, a.username, a.is_admin, a.high_rank, a.title, a.created_at, a.salt, "
                          "a.hash, a.iterations FROM sessions s JOIN accounts a ON a.id = s.account_id "
                          "WHERE s.digest = ? AND s.expires_at >= ?"_s);
    q.bindValue(0, QString::fromLatin1(digest));
    // >= here and < in deleteExpiredSessions agree on the boundary: a session expiring exactly now
    // still works and is not deleted.
    q.bindValue(1, nowMs);
    return singleAccount(q);
}

void StateStore::deleteSession(const QByteArray &digest)
{
    beforeWrite();
    QSqlQuery q = prepare(u"DELETE FROM sessions WHERE digest = ?"_s);
    q.addBindValue(QString::fromLatin1(digest));
    run(q);
}

void StateStore::deleteSessionsOf(qint64 accountId, const QByteArray &keepDigest)
{
    beforeWrite();
    // Every other session of the account is deleted; the one matching keepDigest stays.
    QSqlQuery q = prepare(u"DELETE FROM sessions WHERE account_id = ? AND digest <> ?"_s);
    q.addBindValue(accountId);
    q.addBindValue(QString::fromLatin1(keepDigest));
    run(q);
}

void StateStore::deleteExpiredSessions(qint64 nowMs)
{
    beforeWrite();
    QSqlQuery q = prepare(u"DELETE FROM sessions WHERE expires_at < ?"_s);
    q.addBindValue(nowMs);
    run(q);
}

QList<Task> StateStore::tasks() const
{
    QSqlQuery q = prepare(u"SELECT id, "_s + kTaskColumns + u" FROM tasks ORDER BY id"_s);
    run(q);
    QList<Task> out;
    while (q.next()) {
        Task t;
        // Indices are shifted by one from kTaskColumns because id is selected first.
        t.id = q.value(0).toLongLong();
        t.bookId = q.value(1).toString();
        t.title = q.value(2).toString();
        t.author = q.value(3).toString();
        t.format = q.value(4).toString();
        t.username = q.value(5).toString();
        t.state = stateFromName(q.value(6).toString());
        t.phase = q.value(7).toString();
        t.savedChapters = q.value(8).toInt();
        t.chapterTotal = q.value(9).toInt();
        t.error = q.value(10).toString();
        t.createdAt = q.value(11).toLongLong();
        t.finishedAtMs = q.value(12).toLongLong();
        t.fileName = q.value(13).toString();
        t.expired = q.value(14).toBool();
        t.ownerId = q.value(15).toLongLong();
        out.append(t);
    }
    return out;
}

qint64 StateStore::insertTask(const Task &task)
{
    beforeWrite();
    QSqlQuery q =
        prepare(u"INSERT INTO tasks ("_s + kTaskColumns + u") VALUES ("_s + kTaskPlaceholders + u')');
    bindTask(q, task);
    run(q);
    return q.lastInsertId().toLongLong();
}

void StateStore::updateTask(const Task &task)
{
    beforeWrite();
    // A row-value UPDATE that reuses the insert's column list and placeholders, with the id bound
    // last after bindTask's fifteen values.
    QSqlQuery q =
        prepare(u"UPDATE tasks SET (%1) = (%2) WHERE id = ?"_s.arg(kTaskColumns, kTaskPlaceholders));
    bindTask(q, task);
    q.addBindValue(task.id);
    run(q);
}

void StateStore::deleteAllTasks()
{
    beforeWrite();
    QSqlQuery q = prepare(u"DELETE FROM tasks"_s);
    run(q);
}

} // namespace devservice
