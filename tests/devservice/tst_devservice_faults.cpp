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
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// Every file under dir with its bytes, to show that a failed start changed nothing.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    const QDir root(dir);
    for (const QString &name : root.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(root.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray jsonBytes(const QJsonObject &object) { return QJsonDocument(object).toJson(); }

} // namespace

class DevServiceFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testUnreadableDataStopsTheStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // empty: a real database, damaged in the middle
        QTest::newRow("not a database") << u"state.db"_s << QByteArray("this is not SQLite\n").repeated(500);
        QTest::newRow("damaged database") << u"state.db"_s << QByteArray();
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
        if (content.isEmpty()) {
            DevService service;
            QVERIFY(startWithAdmin(service, {u"--data-dir"_s, dir.path()}));
            for (int i = 0; i < 8; ++i) {
                Client client(service.baseUrl());
                QCOMPARE(client.registerUser(u"user%1"_s.arg(i), u"password-%1"_s.arg(i)).status, 200);
            }
            service.stop();
            QFile db(path);
            QVERIFY(db.open(QIODevice::ReadWrite));
            QVERIFY(db.size() >= 3 * 4096);
            db.seek(4096 + 8);
            db.write(QByteArray(2 * 4096, '\xA5'));
        } else {
            QVERIFY(writeFile(path, content));
        }
        const QMap<QString, QByteArray> before = snapshot(dir.path());

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARVO_DEVSERVICE_PATH),
                      {u"--port"_s, u"0"_s, u"--data-dir"_s, dir.path(), u"--admin"_s, u"admin"_s});
        QVERIFY(process.waitForFinished(15000));
        const QString output = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(output.contains(u"启动失败"_s) && output.contains(QDir::toNativeSeparators(path)),
                 qPrintable(output));
        QVERIFY2(!output.contains(u"已启动"_s), qPrintable(output));
        // Left exactly as it was, and nothing created beside it.
        QCOMPARE(snapshot(dir.path()), before);
    }

    void testFullDiskOnStateIsRefused()
    {
        QTemporaryDir dir;
        const auto fault = diskFullAfter(QDir(dir.path()).filePath(u"state.db"_s), 200 * 1024);
        if (fault.isEmpty())
            QSKIP("the write-fault library exists only on Linux");
        DevService service;
        QVERIFY2(startWithAdmin(service, {u"--data-dir"_s, dir.path()}, fault), qPrintable(service.output()));
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);

        // Each saved notice is one commit; sooner or later the disk is full.
        QString acknowledged;
        HttpReply refused;
        for (int i = 0; i < 400 && refused.status == 0; ++i) {
            const QString notice = u"公告 %1 "_s.arg(i) + QString(200, u'字');
            const HttpReply reply = admin.post(u"/api/admin/settings"_s, {{u"site_notice"_s, notice}});
            if (reply.status == 200)
                acknowledged = notice;
            else
                refused = reply;
        }
        QVERIFY(!acknowledged.isEmpty());
        QVERIFY2(refused.status >= 500, refused.body.constData());
        QVERIFY(refused.header("content-type").startsWith("application/json"));
        QVERIFY(!refused.error().isEmpty());
        // The refused change is not shown either, and a registration is refused too, not acknowledged.
        QCOMPARE(admin.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), acknowledged);
        Client newcomer(service.baseUrl());
        const HttpReply registration = newcomer.registerUser(u"latecomer"_s, u"latecomer-pw"_s);
        QVERIFY2(registration.status >= 500, registration.body.constData());
        QVERIFY(!registration.error().isEmpty());
        QCOMPARE(newcomer.get(u"/api/me"_s).status, 401);
        service.crash();

        // With space again, everything acknowledged is there and nothing else.
        QVERIFY2(service.start({u"--data-dir"_s, dir.path()}), qPrintable(service.output()));
        Client after(service.baseUrl());
        QCOMPARE(after.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), acknowledged);
        QCOMPARE(after.login(u"latecomer"_s, u"latecomer-pw"_s).status, 400);
        QCOMPARE(after.login(u"admin"_s, kAdminPassword).status, 200);
    }

    void testFullDiskOnBookFileFailsTheTask()
    {
        QTemporaryDir dir;
        const QString filesDir = QDir(dir.path()).filePath(u"files"_s);
        const auto fault = diskFullAfter(filesDir, 32 * 1024);
        if (fault.isEmpty())
            QSKIP("the write-fault library exists only on Linux");
        DevService service;
        QVERIFY(service.start({u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"5"_s}, fault));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"reader"_s, u"reader-pw"_s).status, 200);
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
        QVERIFY(service.start({u"--data-dir"_s, dir.path()}));
        QCOMPARE(Client(service.baseUrl()).findTask(id).value(u"state"_s).toString(), u"failed"_s);
    }

    void testAcknowledgedWorkSurvivesKill()
    {
        QTemporaryDir dir;
        const QStringList args{u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"60000"_s};
        DevService service;
        QList<qint64> ids;
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(startWithAdmin(service, args), qPrintable(service.output()));
            Client user(service.baseUrl());
            const QString name = u"survivor%1"_s.arg(round);
            QCOMPARE(user.registerUser(name, u"survivor-pw"_s).status, 200);
            const qint64 id = user.submit(kBookShanhai, u"txt"_s);
            QVERIFY(id > 0);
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
            const QJsonObject task = check.findTask(ids[round]);
            QCOMPARE(task.value(u"username"_s).toString(), u"survivor%1"_s.arg(round));
            QCOMPARE(task.value(u"book_id"_s).toString(), kBookShanhai);
        }
    }

    void testTaskIdsAreNeverGivenTwice_data()
    {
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
        QCOMPARE(admin.submit(kBookSnow, u"pdf"_s), second + 1);
        if (!onDisk)
            return;
        service.crash();
        QVERIFY(service.start(args));
        Client again(service.baseUrl());
        QCOMPARE(again.login(u"admin"_s, kAdminPassword).status, 200);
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
        const QByteArray digest =
            QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
        const qint64 finishedMs = QDateTime::currentMSecsSinceEpoch();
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
        QVERIFY(writeFile(root.filePath(u"files/oldfile0123456789.txt"_s), "旧的书"));

        const QStringList args{u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"60000"_s};
        DevService service;
        QVERIFY2(service.start(args), qPrintable(service.output()));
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
        QCOMPARE(QDir(dir.path()).entryList({u"state.json*"_s}), QStringList{u"state.json.imported"_s});
    }

    void testDataFilesAreOwnerOnly()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX permissions");
#endif
        QTemporaryDir parent;
        const QString dataDir = QDir(parent.path()).filePath(u"data"_s);
        DevService service;
        QVERIFY(service.start({u"--data-dir"_s, dataDir, u"--chapter-ms"_s, u"5"_s}));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"private"_s, u"private-pw"_s).status, 200);
        const qint64 id = user.submit(kBookSnow, u"txt"_s);
        QCOMPARE(user.waitForState(id, {u"done"_s, u"failed"_s}).value(u"state"_s).toString(), u"done"_s);

        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QStringList checked;
        const QStringList paths{dataDir, QDir(dataDir).filePath(u"files"_s)};
        for (const QString &path : paths) {
            checked << path;
            QVERIFY2((QFileInfo(path).permissions() & others) == 0, qPrintable(path));
            for (const QFileInfo &info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden)) {
                checked << info.fileName();
                QVERIFY2((info.permissions() & others) == 0, qPrintable(info.filePath()));
            }
        }
        QVERIFY2(checked.contains(u"state.db"_s) && checked.contains(u"state.db-wal"_s),
                 qPrintable(checked.join(u' ')));
        QVERIFY2(checked.filter(u".txt"_s).size() == 1, qPrintable(checked.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(DevServiceFaultsTest)
#include "tst_devservice_faults.moc"
