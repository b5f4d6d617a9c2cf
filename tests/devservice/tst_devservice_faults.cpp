// What the service keeps when things go wrong: data that cannot be read stops the start and is
// left alone, a full disk is refused instead of acknowledged, whatever was acknowledged survives
// kill -9, task IDs are never given twice, and an old state.json is imported once.
#include "devservice_harness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPasswordDigestor>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// Every file under dir with its bytes, to show that a failed start changed nothing.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    // Only files directly in dir are read, not subdirectories. A file that cannot be opened is
    // left out of the map, so it shows as missing when two snapshots are compared. Hidden files
    // are included, so names that begin with a dot are covered too.
    QMap<QString, QByteArray> files;
    const QDir root(dir);
    for (const QString &name : root.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(root.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

// True only if the file opened and every byte was written. WriteOnly truncates an existing file,
// and an empty bytes leaves a zero-length file, which some test rows depend on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray jsonBytes(const QJsonObject &object) { return QJsonDocument(object).toJson(); }

// Starts the service on dir and expects it to refuse: exit status 1, "启动失败" with the path
// named, nothing started, and every file under dir exactly as it was.
void expectRefusedStart(const QString &dir, const QString &named)
{
    // Taken before the process starts, so any file the service creates, renames or rewrites during
    // its refused start shows up in the comparison below.
    const QMap<QString, QByteArray> before = snapshot(dir);
    QProcess process;
    // Merged channels let one readAll collect both stdout and stderr, whichever one the message
    // goes to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 leaves the choice of port to the system. The --admin argument is passed, so if admin
    // setup had run, 管理员 would appear in the output, and the check below forbids that.
    process.start(QStringLiteral(TARVO_DEVSERVICE_PATH),
                  {u"--port"_s, u"0"_s, u"--data-dir"_s, dir, u"--admin"_s, u"admin"_s});
    // The wait is bounded at 15 s. A service that starts instead of refusing keeps running, so it
    // fails here.
    QVERIFY(process.waitForFinished(15000));
    const QString output = QString::fromUtf8(process.readAll());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(output.contains(u"启动失败"_s) && output.contains(QDir::toNativeSeparators(named)),
             qPrintable(output));
    QVERIFY2(!output.contains(u"已启动"_s) && !output.contains(u"管理员"_s), qPrintable(output));
    const QMap<QString, QByteArray> after = snapshot(dir);
    // The key lists are compared first, so an added or removed file fails with its own message.
    // Then the bytes of each file that was there before are compared.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + u" changed"_s));
}

// A data directory as a service killed with -9 leaves it: state.db with a write-ahead log that
// holds the last commits (the accounts registered here).
bool crashedDataDir(const QString &dir, int accounts)
{
    DevService service;
    if (!service.start({u"--data-dir"_s, dir}))
        return false;
    // Each registration is a separate commit. Any reply other than 200 makes the function return
    // false, so callers can wrap it in QVERIFY.
    for (int i = 0; i < accounts; ++i) {
        if (Client(service.baseUrl()).registerUser(u"member%1"_s.arg(i), u"member-pw-%1"_s.arg(i)).status
            != 200)
            return false;
    }
    service.crash();
    // In the SQLite WAL format the log header alone is 32 bytes, so a larger file means at least
    // one frame was written after the header before the kill.
    return QFileInfo(QDir(dir).filePath(u"state.db-wal"_s)).size() > 32;
}

// Runs SQL on a database file of its own (not through the service).
bool runSql(const QString &file, const QStringList &statements)
{
    // The connection name is built from the file path, so calls on different files never share a
    // connection.
    const QString connection = u"test-"_s + file;
    bool ok = true;
    {
        // The inner scope destroys db and q before removeDatabase runs. Qt warns, and keeps the
        // connection, if a QSqlDatabase that uses it is still alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &statement : statements) {
            // After the first failure the remaining statements are still looped over but not
            // executed. If open failed, none of them run and false is returned.
            if (ok && !q.exec(statement)) {
                qWarning() << statement << q.lastError().text();
                ok = false;
            }
        }
        // Releases the last statement so that close does not find an active query.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The tables as the first SQLite version of the service created them (structure version 1).
const QStringList kVersion1Schema{
    u"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"_s,
    u"CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL, name_key TEXT NOT "
    u"NULL "
    "UNIQUE, is_admin INTEGER NOT NULL DEFAULT 0, high_rank INTEGER NOT NULL DEFAULT 0, title TEXT, "
    "created_at "
    "INTEGER NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL)"_s,
    u"CREATE TABLE sessions (digest TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON "
    "DELETE CASCADE, expires_at INTEGER NOT NULL)"_s,
    u"CREATE INDEX sessions_by_account ON sessions(account_id)"_s,
    u"CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, book_id TEXT, title TEXT, author TEXT, "
    u"format "
    "TEXT, username TEXT, state TEXT, phase TEXT, saved_chapters INTEGER NOT NULL, chapter_total INTEGER NOT "
    "NULL, error TEXT, created_at INTEGER NOT NULL, finished_at_ms INTEGER NOT NULL, file_name TEXT, expired "
    "INTEGER NOT NULL)"_s,
    u"PRAGMA user_version = 1"_s,
};

} // namespace

class DevServiceFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testUnreadableDataStopsTheStart_data()
    {
        // An empty content selects the real-database path in the test; every other row is written
        // to the file as given. The first row is 19 bytes repeated 500 times, 9500 bytes in all.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // empty: a real database, damaged in the middle
        QTest::newRow("not a database") << u"state.db"_s << QByteArray("this is not SQLite\n").repeated(500);
        QTest::newRow("damaged database") << u"state.db"_s << QByteArray();
        // The stray-comma row is not valid JSON. The array row is valid JSON, but its top level is
        // not an object. Both must be refused.
        QTest::newRow("state.json with a stray comma")
            << u"state.json"_s << QByteArray(R"({"version": 1, "accounts": {"users": []},})");
        QTest::newRow("state.json not an object") << u"state.json"_s << QByteArray("[1, 2, 3]");
    }

    void testUnreadableDataStopsTheStart()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(file);
        // Builds a genuine state.db first. startWithAdmin creates it, and eight registrations add
        // enough rows for the file to grow to at least three 4096-byte pages, which the size check
        // below requires.
        if (content.isEmpty()) {
            DevService service;
            QVERIFY(startWithAdmin(service, {u"--data-dir"_s, dir.path()}));
            for (int i = 0; i < 8; ++i) {
                Client client(service.baseUrl());
                QCOMPARE(client.registerUser(u"user%1"_s.arg(i), u"password-%1"_s.arg(i)).status, 200);
            }
            // Stopped before the edit, so the service is not writing while the bytes are replaced.
            service.stop();
            QFile db(path);
            QVERIFY(db.open(QIODevice::ReadWrite));
            QVERIFY(db.size() >= 3 * 4096);
            // The first 4096 bytes, which include the SQLite header, stay intact, so the file
            // still looks like a database. Then 8192 bytes of 0xA5 overwrite the following pages,
            // starting at offset 4104.
            db.seek(4096 + 8);
            db.write(QByteArray(2 * 4096, '\xA5'));
        } else {
            QVERIFY(writeFile(path, content));
        }
        // Taken after the damage is in place, so only changes made by the service itself count.
        const QMap<QString, QByteArray> before = snapshot(dir.path());

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARVO_DEVSERVICE_PATH),
                      {u"--port"_s, u"0"_s, u"--data-dir"_s, dir.path(), u"--admin"_s, u"admin"_s});
        QVERIFY(process.waitForFinished(15000));
        const QString output = QString::fromUtf8(process.readAll());
        // Exit code 1, a message naming the damaged path, and no 已启动 text: the refusal must happen
        // before the service reports that it started.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(output.contains(u"启动失败"_s) && output.contains(QDir::toNativeSeparators(path)),
                 qPrintable(output));
        QVERIFY2(!output.contains(u"已启动"_s), qPrintable(output));
        // Left exactly as it was, and nothing created beside it.
        QCOMPARE(snapshot(dir.path()), before);
    }

    // An existing database is used as it is or not at all: SQLite itself would take an empty file
    // for an empty database, and throw away a log it cannot apply.
    void testDatabaseThatIsNotOursStopsTheStart_data()
    {
        // Each damage label is matched by string in the test below. For the four rows that damage
        // the log, orphan it, or empty the database beside it, the file the message must name is
        // the log rather than state.db.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("named"); // the file the message must name
        QTest::newRow("empty state.db") << u"empty"_s << u"state.db"_s;
        QTest::newRow("empty state.db beside its log") << u"empty with log"_s << u"state.db-wal"_s;
        QTest::newRow("no tables") << u"no tables"_s << u"state.db"_s;
        QTest::newRow("somebody else's tables") << u"foreign"_s << u"state.db"_s;
        QTest::newRow("half of the tables") << u"half"_s << u"state.db"_s;
        QTest::newRow("written by a newer version") << u"newer"_s << u"state.db"_s;
        QTest::newRow("log with a damaged header") << u"damaged log"_s << u"state.db-wal"_s;
        QTest::newRow("log of another page size") << u"page size"_s << u"state.db-wal"_s;
        QTest::newRow("log without its database") << u"orphan log"_s << u"state.db-wal"_s;
    }

    void testDatabaseThatIsNotOursStopsTheStart()
    {
        QFETCH(QString, damage);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString db = QDir(dir.path()).filePath(u"state.db"_s);
        const QString wal = db + u"-wal"_s;
        // Rows that build the database with runSql never start the service. The rest start from a
        // crashed directory whose log still holds five registrations.
        if (damage == u"empty"_s) {
            QVERIFY(writeFile(db, {}));
        } else if (damage == u"no tables"_s) {
            // Creating and then dropping a table leaves a valid SQLite file that has no tables at
            // all.
            QVERIFY(runSql(db, {u"CREATE TABLE t (x)"_s, u"DROP TABLE t"_s}));
        } else if (damage == u"foreign"_s) {
            // A table of another program, with one row. The snapshot comparison checks that both
            // survive the refused start byte for byte.
            QVERIFY(runSql(db, {u"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"_s,
                                u"INSERT INTO notes (text) VALUES ('keep me')"_s}));
        } else if (damage == u"half"_s) {
            // mid(0, 2) keeps only the meta and accounts statements. Sessions, its index, tasks
            // and user_version 1 are left out.
            QVERIFY(runSql(db, kVersion1Schema.mid(0, 2)));
        } else if (damage == u"newer"_s) {
            QVERIFY(runSql(db, kVersion1Schema + QStringList{u"PRAGMA user_version = 99"_s}));
        } else {
            QVERIFY(crashedDataDir(dir.path(), 5));
            // The log is opened for each of the remaining rows. It is closed when this block ends,
            // before the start below, so its writes are on disk by then.
            QFile log(wal);
            QVERIFY(log.open(QIODevice::ReadWrite));
            if (damage == u"empty with log"_s) {
                // state.db is truncated to zero while its log remains, which is why this row
                // expects the log to be named.
                QVERIFY(QFile::resize(db, 0));
            } else if (damage == u"damaged log"_s) {
                log.seek(16); // the first salt: covered by the header's checksum
                log.write("\xde\xad\xbe\xef");
            } else if (damage == u"page size"_s) {
                // Offset 8 of the WAL header holds the page size as a big-endian 32-bit value;
                // these bytes write 1024 there.
                log.seek(8);
                log.write(QByteArray::fromHex("00000400"));
            } else if (damage == u"orphan log"_s) {
                // With state.db removed, the log has no database to belong to.
                QVERIFY(QFile::remove(db));
            }
        }
        expectRefusedStart(dir.path(), QDir(dir.path()).filePath(named));
    }

    void testLogOfACrashIsApplied()
    {
        QTemporaryDir dir;
        // Three members are committed when the service is killed. Logging in as each of them shows
        // that the restart applied the log rather than discarding it.
        QVERIFY(crashedDataDir(dir.path(), 3));
        DevService service;
        QVERIFY2(service.start({u"--data-dir"_s, dir.path()}), qPrintable(service.output()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(Client(service.baseUrl()).login(u"member%1"_s.arg(i), u"member-pw-%1"_s.arg(i)).status,
                     200);
    }

    void testInterruptedCreationIsStartedAgain()
    {
        // What an earlier start left while it built the new database (killed before renaming it).
        QTemporaryDir dir;
        // A zero-length state.db.new, with no state.db beside it.
        QVERIFY(writeFile(QDir(dir.path()).filePath(u"state.db.new"_s), {}));
        DevService service;
        QVERIFY2(startWithAdmin(service, {u"--data-dir"_s, dir.path()}), qPrintable(service.output()));
        QCOMPARE(Client(service.baseUrl()).login(u"admin"_s, kAdminPassword).status, 200);
        // The leftover file is gone, and a non-empty state.db has taken its place.
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(u"state.db.new"_s)));
        QVERIFY(QFileInfo(QDir(dir.path()).filePath(u"state.db"_s)).size() > 0);
    }

    void testVersion1DatabaseIsUpgradedOnce()
    {
        QTemporaryDir dir;
        const QString db = QDir(dir.path()).filePath(u"state.db"_s);
        // A fixed 16-byte salt makes the derived hashes reproducible. Its 1000 rounds match the
        // iterations value written into every row.
        const QByteArray salt = "0123456789abcdef";
        // PBKDF2 with SHA-256 yields 32 bytes, which are returned as 64 hex digits for an SQL blob
        // literal.
        const auto hash = [&](const QByteArray &password) {
            return QString::fromLatin1(
                QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, 1000, 32)
                    .toHex());
        };
        const auto account = [&](int id, const QString &name, const QString &key, qint64 created,
                                 const QString &title, const QByteArray &password) {
            // Values are pasted into the SQL text with arg, so no name or title passed here may
            // contain a single quote. created is compared against the task times below.
            return u"INSERT INTO accounts (id, username, name_key, title, created_at, salt, hash, "
                   u"iterations) "
                   "VALUES (%1, '%2', '%3', '%4', %5, X'%6', X'%7', 1000)"_s.arg(
                       QString::number(id), name, key, title, QString::number(created),
                       QString::fromLatin1(salt.toHex()), hash(password));
        };
        // Every task is queued and has no chapters; only the id, the owner's name and the creation
        // time vary.
        const auto task = [](int id, const QString &owner, qint64 created) {
            return u"INSERT INTO tasks (id, book_id, title, author, format, username, state, phase, "
                   u"saved_chapters, "
                   "chapter_total, error, created_at, finished_at_ms, file_name, expired) VALUES (%1, '%2', "
                   "'山海笔记', "
                   "'作者', 'txt', '%3', 'queued', '', 0, 0, '', %4, 0, '', 0)"_s.arg(
                       QString::number(id), kBookShanhai, owner, QString::number(created));
        };
        // Two accounts that were two names under simple case folding and are one name now; a
        // title with control characters; a name deleted and registered again after its task.
        QVERIFY(runSql(
            db,
            kVersion1Schema
                + QStringList{
                    account(1, u"straße"_s, u"straße"_s, 1000, {}, "sharp-s-pw"),
                    account(2, u"STRASSE"_s, u"strasse"_s, 1001, {}, "double-s-pw"),
                    account(3, u"carol"_s, u"carol"_s, 2000, u"书\u0007虫\u202e"_s, "carol-pw"),
                    account(4, u"dave"_s, u"dave"_s, 3000, {}, "dave-pw"),
                    task(1, u"carol"_s, 2500), // carol's
                    task(2, u"dave"_s, 1500), // an earlier dave's
                    task(3, u"carol"_s, 1500), // an earlier carol's
                    u"INSERT INTO meta (key, value) VALUES ('settings', "
                    "'{\"site_title\":\"旧站\u0007名\",\"site_notice\":\"一\n二\",\"max_queue_len\":9}')"_s,
                }));

        // The same list is reused for both starts, so the second start differs only in finding the
        // database already upgraded.
        const QStringList args{u"--data-dir"_s, dir.path(),     u"--chapter-ms"_s,
                               u"60000"_s,      u"--workers"_s, u"1"_s};
        DevService service;
        QVERIFY2(service.start(args), qPrintable(service.output()));
        // The first start must announce the upgrade to version 2. The second start must print no
        // upgrade text at all.
        QVERIFY2(service.output().contains(u"升级到结构版本 2"_s), qPrintable(service.output()));
        Client any(service.baseUrl());
        // Both old accounts still sign in under their own names; the pair now counts as one name.
        const auto signIn = [&](const QString &name, const QString &password) {
            const HttpReply reply = Client(service.baseUrl()).login(name, password);
            // Returns an empty object for any status other than 200, so a failed login shows up as
            // a compare mismatch.
            return reply.status == 200 ? reply.object().value(u"user"_s).toObject() : QJsonObject();
        };
        QCOMPARE(signIn(u"straße"_s, u"sharp-s-pw"_s).value(u"username"_s).toString(), u"straße"_s);
        QCOMPARE(signIn(u"STRASSE"_s, u"double-s-pw"_s).value(u"username"_s).toString(), u"STRASSE"_s);
        // Under full case folding ß becomes ss, so straße, STRASSE and Strasse all fold to
        // strasse. The 409 shows that this name now counts as taken.
        QCOMPARE(any.registerUser(u"Strasse"_s, u"another-pw"_s).status, 409);
        // Stored texts lose their control characters, and keep everything else.
        QCOMPARE(signIn(u"carol"_s, u"carol-pw"_s).value(u"title"_s).toString(), u"书虫"_s);
        // The title held U+0007 and U+202E and must come back as 书虫. The notice keeps its newline,
        // so line breaks are not among the characters that are removed.
        const QJsonObject site = any.get(u"/api/site"_s).object();
        QCOMPARE(site.value(u"site_title"_s).toString(), u"旧站名"_s);
        QCOMPARE(site.value(u"site_notice"_s).toString(), u"一\n二"_s);
        // Tasks belong to the account that existed when they were submitted.
        Client carol(service.baseUrl());
        QCOMPARE(carol.login(u"carol"_s, u"carol-pw"_s).status, 200);
        // Ownership follows creation times. Carol's account dates from 2000, so task 3, created at
        // 1500, predates her and gets 403, while task 1, created at 2500, is hers. Dave's account
        // dates from 3000, so task 2, created at 1500, is not his either.
        QCOMPARE(carol.del(u"/api/tasks/3"_s).status, 403);
        QCOMPARE(carol.del(u"/api/tasks/1"_s).status, 200);
        Client dave(service.baseUrl());
        QCOMPARE(dave.login(u"dave"_s, u"dave-pw"_s).status, 200);
        QCOMPARE(dave.del(u"/api/tasks/2"_s).status, 403);
        service.stop();

        // Once: the next start finds nothing to upgrade.
        QVERIFY(service.start(args));
        // The absence of any 升级 text shows the upgrade ran only once. The login after it shows
        // that the folded account still works from the upgraded file.
        QVERIFY2(!service.output().contains(u"升级"_s), qPrintable(service.output()));
        QCOMPARE(Client(service.baseUrl()).login(u"STRASSE"_s, u"double-s-pw"_s).status, 200);
    }

    void testFullDiskOnStateIsRefused()
    {
        QTemporaryDir dir;
        // Limits writes to state.db to 200 KiB for the started service. The returned value is
        // empty where the library is unavailable, and the test is skipped then.
        const auto fault = diskFullAfter(QDir(dir.path()).filePath(u"state.db"_s), 200 * 1024);
        if (fault.isEmpty())
            QSKIP("the write-fault library exists only on Linux");
        DevService service;
        QVERIFY2(startWithAdmin(service, {u"--data-dir"_s, dir.path()}, fault), qPrintable(service.output()));
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);

        // Each saved notice is one commit; sooner or later the disk is full.
        QString acknowledged;
        // A default HttpReply has status 0, so the loop runs until the first reply that is not
        // 200, or for 400 rounds.
        HttpReply refused;
        for (int i = 0; i < 400 && refused.status == 0; ++i) {
            // Each notice is over 600 bytes in UTF-8, since its 200 characters take three bytes
            // each. 400 of them come to more than 240,000 bytes, which exceeds the 204,800-byte
            // limit even without page overhead.
            const QString notice = u"公告 %1 "_s.arg(i) + QString(200, u'字');
            const HttpReply reply = admin.post(u"/api/admin/settings"_s, {{u"site_notice"_s, notice}});
            if (reply.status == 200)
                acknowledged = notice;
            else
                refused = reply;
        }
        // At least one save must succeed before a refusal, so acknowledged holds the last notice
        // that was really stored.
        QVERIFY(!acknowledged.isEmpty());
        QVERIFY2(refused.status >= 500, refused.body.constData());
        // A refusal must still come back as a JSON error body, not as a dropped connection.
        QVERIFY(refused.header("content-type").startsWith("application/json"));
        QVERIFY(!refused.error().isEmpty());
        // The refused change is not shown either, and a registration is refused too, not acknowledged.
        QCOMPARE(admin.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), acknowledged);
        Client newcomer(service.baseUrl());
        const HttpReply registration = newcomer.registerUser(u"latecomer"_s, u"latecomer-pw"_s);
        QVERIFY2(registration.status >= 500, registration.body.constData());
        QVERIFY(!registration.error().isEmpty());
        // 401 shows that the refused registration did not leave the newcomer signed in.
        QCOMPARE(newcomer.get(u"/api/me"_s).status, 401);
        // The service is killed without a clean stop, then started again without the fault.
        service.crash();

        // With space again, everything acknowledged is there and nothing else.
        QVERIFY2(service.start({u"--data-dir"_s, dir.path()}), qPrintable(service.output()));
        Client after(service.baseUrl());
        QCOMPARE(after.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), acknowledged);
        // 400 for the latecomer shows the refused registration was never stored.
        QCOMPARE(after.login(u"latecomer"_s, u"latecomer-pw"_s).status, 400);
        QCOMPARE(after.login(u"admin"_s, kAdminPassword).status, 200);
    }

    void testFullDiskOnBookFileFailsTheTask()
    {
        QTemporaryDir dir;
        const QString filesDir = QDir(dir.path()).filePath(u"files"_s);
        // Only writes under files are limited, to 32 KiB, so the database keeps working and can
        // record the failure.
        const auto fault = diskFullAfter(filesDir, 32 * 1024);
        if (fault.isEmpty())
            QSKIP("the write-fault library exists only on Linux");
        DevService service;
        QVERIFY(service.start({u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"5"_s}, fault));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"reader"_s, u"reader-pw"_s).status, 200);
        // The expected failure requires this book's PDF to grow past the 32 KiB budget.
        const qint64 id = user.submit(kBookSnow, u"pdf"_s);
        QVERIFY(id > 0);
        const QJsonObject task = user.waitForState(id, {u"done"_s, u"failed"_s});
        QCOMPARE(task.value(u"state"_s).toString(), u"failed"_s);
        QCOMPARE(task.value(u"error"_s).toString(), u"存储空间不足"_s);
        QVERIFY(!task.contains(u"download_url"_s));
        // No cut file is left under any name.
        QCOMPARE(QDir(filesDir).entryList(QDir::Files | QDir::Hidden), QStringList());

        // The failure is stored like any other outcome.
        service.crash();
        // The restart runs without the fault, so the failed state it reports comes from the stored
        // record.
        QVERIFY(service.start({u"--data-dir"_s, dir.path()}));
        QCOMPARE(Client(service.baseUrl()).findTask(id).value(u"state"_s).toString(), u"failed"_s);
    }

    void testAcknowledgedWorkSurvivesKill()
    {
        QTemporaryDir dir;
        const QStringList args{u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"60000"_s};
        DevService service;
        QList<qint64> ids;
        // Each round starts on the same directory, commits a registration, a task and a title, and
        // is then killed. Every later round therefore starts from a crashed directory.
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(startWithAdmin(service, args), qPrintable(service.output()));
            Client user(service.baseUrl());
            const QString name = u"survivor%1"_s.arg(round);
            QCOMPARE(user.registerUser(name, u"survivor-pw"_s).status, 200);
            const qint64 id = user.submit(kBookShanhai, u"txt"_s);
            QVERIFY(id > 0);
            // IDs must keep rising across kills; an ID reused after a crash would not exceed the
            // previous round's.
            QVERIFY(ids.isEmpty() || id > ids.last());
            ids << id;
            Client admin(service.baseUrl());
            QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
            QCOMPARE(admin.post(u"/api/admin/set-title"_s, {{u"username"_s, name}, {u"title"_s, u"幸存者"_s}})
                         .status,
                     200);
            // Killed right after the last acknowledgement, before any other request.
            service.crash();
        }
        QVERIFY(service.start(args));
        Client check(service.baseUrl());
        for (int round = 0; round < 3; ++round) {
            const HttpReply login = check.login(u"survivor%1"_s.arg(round), u"survivor-pw"_s);
            QCOMPARE(login.status, 200);
            QCOMPARE(login.object().value(u"user"_s).toObject().value(u"title"_s).toString(), u"幸存者"_s);
            // Looking the task up by its remembered ID checks both that this exact task survived
            // and that its owner did.
            const QJsonObject task = check.findTask(ids[round]);
            QCOMPARE(task.value(u"username"_s).toString(), u"survivor%1"_s.arg(round));
            QCOMPARE(task.value(u"book_id"_s).toString(), kBookShanhai);
        }
    }

    void testTaskIdsAreNeverGivenTwice_data()
    {
        // The memory-only row has no data directory, so it checks the counter within one run only
        // and returns before the restart.
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("data directory") << true;
        QTest::newRow("memory only") << false;
    }

    void testTaskIdsAreNeverGivenTwice()
    {
        QFETCH(bool, onDisk);
        QTemporaryDir dir;
        QStringList args;
        if (onDisk)
            args << u"--data-dir"_s << dir.path();
        DevService service;
        QVERIFY(startWithAdmin(service, args + QStringList{u"--chapter-ms"_s, u"60000"_s}));
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        const qint64 first = admin.submit(kBookSnow, u"txt"_s);
        const qint64 second = admin.submit(kBookSnow, u"epub"_s);
        QVERIFY(first > 0 && second > first);
        QCOMPARE(admin.post(u"/api/admin/clear"_s, {}).status, 200);
        // Clearing removes the tasks but not the counter. With first 1 and second 2, this submit
        // must return 3, not 1.
        QCOMPARE(admin.submit(kBookSnow, u"pdf"_s), second + 1);
        if (!onDisk)
            return;
        service.crash();
        QVERIFY(service.start(args));
        Client again(service.baseUrl());
        QCOMPARE(again.login(u"admin"_s, kAdminPassword).status, 200);
        // After the kill, counting continues from the stored counter: with second at 2, this
        // submit must return 4.
        QCOMPARE(again.submit(kBookSnow, u"txt"_s), second + 2);
    }

    void testOldStateFileIsImportedOnce()
    {
        QTemporaryDir dir;
        const QDir root(dir.path());
        // An old state file as the earlier versions wrote it.
        const QByteArray salt = "0123456789abcdef";
        const QByteArray hash =
            QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "old-password", salt, 1000, 32);
        const QString token = u"old-session-token-0123456789abcdefghijklmnop"_s;
        // The file holds only the SHA-256 hex digest of the token, while the raw token is sent as
        // the cookie below. The session therefore works only if the import keeps that digest as it
        // is.
        const QByteArray digest =
            QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
        // The session expires one hour after this moment, so it is still valid while the test
        // runs.
        const qint64 finishedMs = QDateTime::currentMSecsSinceEpoch();
        // next_id 12 with only task 7 present means IDs 8 to 11 were already given out and later
        // cleared.
        const QJsonObject state{
            {u"version"_s, 1},
            {u"settings"_s, QJsonObject{{u"site_notice"_s, u"旧公告"_s}, {u"max_queue_len"_s, 7}}},
            {u"accounts"_s,
             QJsonObject{
                 {u"users"_s, QJsonArray{QJsonObject{{u"username"_s, u"veteran"_s},
                                                     {u"is_admin"_s, true},
                                                     {u"high_rank"_s, true},
                                                     {u"title"_s, u"元老"_s},
                                                     {u"created_at"_s, 1700000000},
                                                     {u"salt"_s, QString::fromLatin1(salt.toBase64())},
                                                     {u"hash"_s, QString::fromLatin1(hash.toBase64())},
                                                     {u"iterations"_s, 1000}}}},
                 {u"sessions"_s, QJsonArray{QJsonObject{{u"digest"_s, QString::fromLatin1(digest)},
                                                        {u"username"_s, u"veteran"_s},
                                                        {u"expires_at"_s, double(finishedMs + 3600000)}}}}}},
            {u"tasks"_s,
             QJsonObject{{u"next_id"_s, 12},
                         {u"items"_s, QJsonArray{QJsonObject{{u"id"_s, 7},
                                                             {u"book_id"_s, kBookSnow},
                                                             {u"title"_s, u"书店打烊以后"_s},
                                                             {u"author"_s, u"安然"_s},
                                                             {u"format"_s, u"txt"_s},
                                                             {u"state"_s, u"done"_s},
                                                             {u"username"_s, u"veteran"_s},
                                                             {u"created_at"_s, 1700000100},
                                                             {u"phase"_s, u"已完成"_s},
                                                             {u"saved_chapters"_s, 10},
                                                             {u"chapter_total"_s, 10},
                                                             {u"finished_at_ms"_s, double(finishedMs)},
                                                             {u"file_name"_s, u"oldfile0123456789.txt"_s},
                                                             {u"expired"_s, false}}}}}},
        };
        QVERIFY(writeFile(root.filePath(u"state.json"_s), jsonBytes(state)));
        QVERIFY(root.mkpath(u"files"_s));
        // The done task's file_name points at this file, which must be served unchanged after the
        // import.
        QVERIFY(writeFile(root.filePath(u"files/oldfile0123456789.txt"_s), "旧的书"));

        const QStringList args{u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"60000"_s};
        DevService service;
        QVERIFY2(service.start(args), qPrintable(service.output()));
        // The old file is renamed to state.json.imported rather than deleted, and state.db is
        // written beside it.
        QVERIFY(!QFile::exists(root.filePath(u"state.json"_s)));
        QVERIFY(QFile::exists(root.filePath(u"state.json.imported"_s)));
        QVERIFY(QFile::exists(root.filePath(u"state.db"_s)));

        Client old(service.baseUrl());
        QCOMPARE(old.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), u"旧公告"_s);
        // The old session cookie still signs in.
        const HttpReply me =
            old.send("GET", u"/api/me"_s, {}, {{"Cookie", "tarvo_session=" + token.toLatin1()}});
        QCOMPARE(me.status, 200);
        QCOMPARE(me.object().value(u"user"_s).toObject().value(u"title"_s).toString(), u"元老"_s);
        QCOMPARE(old.login(u"veteran"_s, u"old-password"_s).status, 200);
        const QJsonObject task = old.findTask(7);
        QCOMPARE(task.value(u"state"_s).toString(), u"done"_s);
        // download_url comes from the imported task, so following it checks that the stored file
        // name leads to the old bytes.
        QCOMPARE(old.get(task.value(u"download_url"_s).toString()).body, QByteArray("旧的书"));
        QCOMPARE(old.get(u"/api/admin/settings"_s).object().value(u"max_queue_len"_s).toInt(), 7);
        // IDs go on after the old ones, past those already cleared.
        QCOMPARE(old.submit(kBookSnow, u"epub"_s), 12);
        QCOMPARE(old.registerUser(u"newcomer"_s, u"newcomer-pw"_s).status, 200);
        service.stop();

        // Imported once: a restart reads the database only.
        QVERIFY(service.start(args));
        Client again(service.baseUrl());
        QCOMPARE(again.login(u"newcomer"_s, u"newcomer-pw"_s).status, 200);
        QCOMPARE(again.findTask(12).value(u"format"_s).toString(), u"epub"_s);
        // Only state.json.imported matches, so the service wrote no new state.json.
        QCOMPARE(QDir(dir.path()).entryList({u"state.json*"_s}), QStringList{u"state.json.imported"_s});
    }

    void testDataFilesAreOwnerOnly()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX permissions");
#endif
        // The data directory does not exist yet, so the service creates it, and that directory's
        // own mode is checked too.
        QTemporaryDir parent;
        const QString dataDir = QDir(parent.path()).filePath(u"data"_s);
        DevService service;
        QVERIFY(service.start({u"--data-dir"_s, dataDir, u"--chapter-ms"_s, u"5"_s}));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"private"_s, u"private-pw"_s).status, 200);
        const qint64 id = user.submit(kBookSnow, u"txt"_s);
        QCOMPARE(user.waitForState(id, {u"done"_s, u"failed"_s}).value(u"state"_s).toString(), u"done"_s);

        // Any group or other bit fails the check, whether read, write or execute; owner bits are
        // not examined.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QStringList checked;
        const QStringList paths{dataDir, QDir(dataDir).filePath(u"files"_s)};
        for (const QString &path : paths) {
            checked << path;
            QVERIFY2((QFileInfo(path).permissions() & others) == 0, qPrintable(path));
            // Only files directly inside each directory are listed; the files directory is covered
            // as the second path.
            for (const QFileInfo &info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden)) {
                checked << info.fileName();
                QVERIFY2((info.permissions() & others) == 0, qPrintable(info.filePath()));
            }
        }
        // The checks must have covered the database, its log and exactly one book file, so a run
        // that checked no files cannot pass.
        QVERIFY2(checked.contains(u"state.db"_s) && checked.contains(u"state.db-wal"_s),
                 qPrintable(checked.join(u' ')));
        QVERIFY2(checked.filter(u".txt"_s).size() == 1, qPrintable(checked.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(DevServiceFaultsTest)
#include "tst_devservice_faults.moc"
