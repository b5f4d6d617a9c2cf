// The tables of the state database: creating them, recognising them in an existing file, and
// bringing a database written by an earlier version up to date once.
#include "state_store.h"

#include "accounts.h"
#include "api_error.h"
#include "log.h"
#include "text_rules.h"

#include <QDir>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// 1: the first SQLite version. 2: tasks name their owner by account ID; name keys use full case
// folding; user titles hold no control characters.
constexpr int kSchemaVersion = 2;

const char16_t *const kSchema[] = {
    u"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    u"CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " username TEXT NOT NULL,"
    " name_key TEXT NOT NULL UNIQUE,"
    " is_admin INTEGER NOT NULL DEFAULT 0,"
    " high_rank INTEGER NOT NULL DEFAULT 0,"
    " title TEXT,"
    " created_at INTEGER NOT NULL,"
    " salt BLOB NOT NULL,"
    " hash BLOB NOT NULL,"
    " iterations INTEGER NOT NULL)",
    u"CREATE INDEX accounts_by_username ON accounts(username)",
    u"CREATE TABLE sessions ("
    " digest TEXT PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " expires_at INTEGER NOT NULL)",
    u"CREATE INDEX sessions_by_account ON sessions(account_id)",
    u"CREATE TABLE tasks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " book_id TEXT,"
    " title TEXT,"
    " author TEXT,"
    " format TEXT,"
    " username TEXT,"
    " state TEXT,"
    " phase TEXT,"
    " saved_chapters INTEGER NOT NULL,"
    " chapter_total INTEGER NOT NULL,"
    " error TEXT,"
    " created_at INTEGER NOT NULL,"
    " finished_at_ms INTEGER NOT NULL,"
    " file_name TEXT,"
    " expired INTEGER NOT NULL,"
    " owner_id INTEGER)", // the account that submitted it; NULL when no longer known
};

// What a database of this service has had from version 1 on: a file without all of it was
// written by something else.
struct TableColumns {
    QString table;
    QStringList columns;
};

const QList<TableColumns> &requiredTables()
{
    static const QList<TableColumns> tables{
        {u"meta"_s, {u"key"_s, u"value"_s}},
        {u"accounts"_s,
         {u"id"_s, u"username"_s, u"name_key"_s, u"is_admin"_s, u"high_rank"_s, u"title"_s, u"created_at"_s,
          u"salt"_s, u"hash"_s, u"iterations"_s}},
        {u"sessions"_s, {u"digest"_s, u"account_id"_s, u"expires_at"_s}},
        {u"tasks"_s,
         {u"id"_s, u"book_id"_s, u"title"_s, u"author"_s, u"format"_s, u"username"_s, u"state"_s, u"phase"_s,
          u"saved_chapters"_s, u"chapter_total"_s, u"error"_s, u"created_at"_s, u"finished_at_ms"_s,
          u"file_name"_s, u"expired"_s}},
    };
    return tables;
}

} // namespace

bool StateStore::createSchema(QSqlDatabase &db, QString *error)
{
    const QString shown = m_path.isEmpty() ? u"（内存）"_s : QDir::toNativeSeparators(m_path);
    QSqlQuery q(db);
    bool ok = q.exec(u"BEGIN"_s);
    for (const char16_t *statement : kSchema)
        ok = ok && q.exec(QString::fromUtf16(statement));
    ok = ok && q.exec(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion)) && q.exec(u"COMMIT"_s);
    if (!ok) {
        *error = u"无法建立数据库 %1 的表：%2"_s.arg(shown, q.lastError().text());
        q.exec(u"ROLLBACK"_s);
        return false;
    }
    return true;
}

QString StateStore::schemaProblem() const
{
    QSqlQuery version(m_db);
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next())
        return u"无法读取：%1"_s.arg(version.lastError().text());
    const int userVersion = version.value(0).toInt();
    if (userVersion > kSchemaVersion)
        return u"由更新版本的服务写入（结构版本 %1，本版本只认识到 %2），本版本不能使用"_s.arg(userVersion)
            .arg(kSchemaVersion);

    QStringList missing;
    bool anyTable = false;
    for (const TableColumns &required : requiredTables()) {
        QSqlQuery info(m_db);
        QSet<QString> present;
        if (info.exec(u"PRAGMA table_info(%1)"_s.arg(required.table))) {
            while (info.next())
                present.insert(info.value(1).toString());
        }
        if (present.isEmpty()) {
            missing << u"表 %1"_s.arg(required.table);
            continue;
        }
        anyTable = true;
        for (const QString &column : required.columns) {
            if (!present.contains(column))
                missing << u"%1.%2"_s.arg(required.table, column);
        }
    }
    if (!anyTable)
        return u"中没有本服务的表（空的或别的程序的数据库）"_s;
    if (!missing.isEmpty())
        return u"不是本服务的数据库，缺少：%1"_s.arg(missing.mid(0, 5).join(u"、"_s));
    return {};
}

bool StateStore::setUp(QString *error)
{
    QSqlQuery pragma(m_db);
    if (!pragma.exec(u"PRAGMA foreign_keys = ON"_s)) {
        *error = u"无法设置数据库：%1"_s.arg(pragma.lastError().text());
        return false;
    }
    QSqlQuery version(m_db);
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next()) {
        *error = u"无法读取数据库的结构版本：%1"_s.arg(version.lastError().text());
        return false;
    }
    const int from = version.value(0).toInt();
    version.finish();
    if (from >= kSchemaVersion)
        return true;
    try {
        begin();
        upgradeFromVersion1();
        beforeWrite();
        QSqlQuery set = prepare(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion));
        run(set);
        commitPending();
    } catch (const ApiError &e) {
        rollbackPending();
        *error = u"无法升级数据库 %1：%2（已回滚，数据保持原样）"_s.arg(QDir::toNativeSeparators(m_path),
                                                                        e.message);
        return false;
    }
    logLine(u"已把数据库 %1 升级到结构版本 %2"_s.arg(QDir::toNativeSeparators(m_path),
                                                     QString::number(kSchemaVersion)));
    return true;
}

void StateStore::upgradeFromVersion1()
{
    beforeWrite();
    QSqlQuery columns = prepare(u"SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'owner_id'"_s);
    run(columns);
    const bool hasOwner = columns.next() && columns.value(0).toInt() > 0;
    columns.finish();
    if (!hasOwner) {
        QSqlQuery alter = prepare(u"ALTER TABLE tasks ADD COLUMN owner_id INTEGER"_s);
        run(alter);
    }
    QSqlQuery index = prepare(u"CREATE INDEX IF NOT EXISTS accounts_by_username ON accounts(username)"_s);
    run(index);
    fillTaskOwners();

    // Name keys under full case folding. Where two accounts now share one, the older keeps it
    // and the newer gets one that no name has ("/"); each still signs in under its own name.
    // Everything is moved out of the way first: the UNIQUE constraint holds after each row.
    QSqlQuery aside = prepare(u"UPDATE accounts SET name_key = '/' || id"_s);
    run(aside);
    QSqlQuery rows = prepare(u"SELECT id, username, title FROM accounts ORDER BY id"_s);
    run(rows);
    QSet<QString> taken;
    struct Row {
        qint64 id;
        QString key;
        QString title;
    };
    QList<Row> updates;
    while (rows.next()) {
        const QString username = rows.value(1).toString();
        QString key = Accounts::nameKey(username);
        if (taken.contains(key))
            key += u'/' + username;
        taken.insert(key);
        updates.append(
            {rows.value(0).toLongLong(), key, cleanedDisplayText(rows.value(2).toString(), false)});
    }
    rows.finish();
    for (const Row &row : std::as_const(updates)) {
        QSqlQuery update = prepare(u"UPDATE accounts SET name_key = ?, title = ? WHERE id = ?"_s);
        update.addBindValue(row.key);
        update.addBindValue(row.title);
        update.addBindValue(row.id);
        run(update);
    }
}

void StateStore::fillTaskOwners()
{
    // Tasks stored only the owner's name. The owner is the account of that name that existed
    // when the task was submitted: created no later than the task, the newest such. A name
    // deleted and registered again afterwards does not inherit the old account's tasks.
    beforeWrite();
    QSqlQuery fill =
        prepare(u"UPDATE tasks SET owner_id = (SELECT a.id FROM accounts a WHERE a.username = "
                "tasks.username AND a.created_at <= tasks.created_at ORDER BY a.id DESC LIMIT 1) "
                "WHERE owner_id IS NULL"_s);
    run(fill);
}

} // namespace devservice
