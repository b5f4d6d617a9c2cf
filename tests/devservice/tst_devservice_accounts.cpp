// Accounts and sessions of the demo service: register, log in, log out, /api/me, the
// administrator set up at start, and how passwords are kept.
#include "devservice_harness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

class DevServiceAccountsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.output())); }

    void testRegisterSignsInWithHttpOnlyCookie()
    {
        Client client(m_service.baseUrl());
        const HttpReply reply = client.registerUser(u"reader01"_s, u"secret-01"_s);
        QCOMPARE(reply.status, 200);
        const QJsonObject user = reply.object().value(u"user"_s).toObject();
        QCOMPARE(user.value(u"username"_s).toString(), u"reader01"_s);
        QVERIFY(user.value(u"is_admin"_s).isBool());
        QCOMPARE(user.value(u"is_admin"_s).toBool(), false);
        QVERIFY(user.value(u"high_rank"_s).isBool());
        QVERIFY(user.value(u"created_at"_s).isDouble());

        const QByteArray cookie = reply.header("set-cookie");
        QVERIFY(cookie.startsWith("tarvo_session="));
        QVERIFY(cookie.contains("HttpOnly"));
        // The client splits Set-Cookie at commas: the session line must not contain one.
        QVERIFY(!cookie.contains(','));

        const HttpReply me = client.get(u"/api/me"_s);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.object().value(u"user"_s).toObject().value(u"username"_s).toString(), u"reader01"_s);
    }

    void testRegisterRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty body") << QByteArray() << 400 << u"请求体不能为空，需要一个 JSON 对象"_s;
        QTest::newRow("not json") << QByteArray("{user") << 400 << u"请求体不是有效的 JSON"_s;
        QTest::newRow("array") << QByteArray("[]") << 400 << u"请求体必须是 JSON 对象"_s;
        QTest::newRow("name is number") << QByteArray(R"({"username":5,"password":"secret-1"})") << 400
                                        << u"字段“username”必须是文本"_s;
        QTest::newRow("no password") << QByteArray(R"({"username":"bob"})") << 400 << u"缺少字段“password”"_s;
        QTest::newRow("short name") << QByteArray(R"({"username":"b","password":"secret-1"})") << 400
                                    << u"用户名长度应为 2 到 32 个字符"_s;
        QTest::newRow("space in name") << QByteArray(R"({"username":"bo b","password":"secret-1"})") << 400
                                       << u"用户名不能包含空白、控制字符或斜杠"_s;
        QTest::newRow("short password") << QByteArray(R"({"username":"bobby","password":"12345"})") << 400
                                        << u"密码长度应为 6 到 128 个字符"_s;
        QTest::newRow("taken, other case") << QByteArray(R"({"username":"TAKEN","password":"secret-1"})") << 409
                                           << u"用户名“TAKEN”已被占用"_s;
    }

    void testRegisterRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        Client setup(m_service.baseUrl());
        setup.registerUser(u"taken"_s, u"secret-1"_s);
        Client client(m_service.baseUrl());
        const HttpReply reply = client.send("POST", u"/api/register"_s, body);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QVERIFY(reply.header("set-cookie").isEmpty());
        QCOMPARE(client.get(u"/api/me"_s).status, 401);
    }

    void testLoginLogout()
    {
        Client owner(m_service.baseUrl());
        QCOMPARE(owner.registerUser(u"reader02"_s, u"pass word 2"_s).status, 200);

        Client client(m_service.baseUrl());
        for (const QString &wrong : {u"pass word"_s, u"PASS WORD 2"_s}) {
            const HttpReply refused = client.login(u"reader02"_s, wrong);
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.error(), u"用户名或密码错误"_s);
        }
        const HttpReply unknown = client.login(u"nobody"_s, u"pass word 2"_s);
        QCOMPARE(unknown.status, 400);
        QCOMPARE(unknown.error(), u"用户名或密码错误"_s);

        // Names are matched without regard to case; the password keeps its spaces.
        const HttpReply ok = client.login(u"READER02"_s, u"pass word 2"_s);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.object().value(u"user"_s).toObject().value(u"username"_s).toString(), u"reader02"_s);
        const QByteArray cookie = ok.header("set-cookie").split(';').first();
        QCOMPARE(client.get(u"/api/me"_s).status, 200);

        const HttpReply out = client.post(u"/api/logout"_s, {});
        QCOMPARE(out.status, 200);
        QCOMPARE(client.get(u"/api/me"_s).status, 401);
        // The old token is dead on the service, not only forgotten by this client.
        Client replay(m_service.baseUrl());
        const HttpReply me = replay.send("GET", u"/api/me"_s, {}, {{"Cookie", cookie}});
        QCOMPARE(me.status, 401);
        QCOMPARE(me.error(), u"未登录或登录已过期"_s);
        // The session of the other client is untouched.
        QCOMPARE(owner.get(u"/api/me"_s).status, 200);
    }

    void testMeRejectsMissingOrForgedSession()
    {
        Client client(m_service.baseUrl());
        QCOMPARE(client.get(u"/api/me"_s).status, 401);
        const HttpReply forged = client.send("GET", u"/api/me"_s, {}, {{"Cookie", "tarvo_session=abc"}});
        QCOMPARE(forged.status, 401);
        QCOMPARE(forged.error(), u"未登录或登录已过期"_s);
    }

    void testRepeatedLoginFailuresAreLimited()
    {
        DevService service;
        QVERIFY(service.start());
        Client client(service.baseUrl());
        QCOMPARE(client.registerUser(u"victim"_s, u"right-password"_s).status, 200);
        Client attacker(service.baseUrl());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(attacker.login(u"victim"_s, u"guess-%1"_s.arg(i)).status, 400);
        const HttpReply blocked = attacker.login(u"victim"_s, u"right-password"_s);
        QCOMPARE(blocked.status, 429);
        QVERIFY(blocked.error().startsWith(u"登录失败次数过多"_s));
    }

    void testAdminFromEnvironment()
    {
        DevService service;
        QVERIFY(startWithAdmin(service));
        QVERIFY(!service.output().contains(kAdminPassword)); // never echoed
        Client client(service.baseUrl());
        const HttpReply reply = client.login(u"admin"_s, kAdminPassword);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.object().value(u"user"_s).toObject().value(u"is_admin"_s).toBool(), true);
    }

    void testAdminRandomPasswordPrintedOnce()
    {
        QTemporaryDir dir;
        DevService service;
        QVERIFY(service.start({u"--admin"_s, u"chief"_s, u"--data-dir"_s, dir.path()}));
        static const QRegularExpression line(u"管理员 chief 的随机初始密码（只显示这一次）：(\\S+)"_s);
        const QRegularExpressionMatch match = line.match(service.output());
        QVERIFY2(match.hasMatch(), qPrintable(service.output()));
        const QString password = match.captured(1);
        QVERIFY(password.size() >= 12);
        Client client(service.baseUrl());
        QCOMPARE(client.login(u"chief"_s, password).status, 200);
        service.stop();

        // A restart on the same data keeps the password and does not print it again.
        QVERIFY(service.start({u"--admin"_s, u"chief"_s, u"--data-dir"_s, dir.path()}));
        QVERIFY(!service.output().contains(password));
        Client again(service.baseUrl());
        QCOMPARE(again.login(u"chief"_s, password).status, 200);
    }

    void testDatabaseHoldsNoSecrets()
    {
        QTemporaryDir dir;
        DevService service;
        QVERIFY(service.start({u"--data-dir"_s, dir.path()}));
        Client client(service.baseUrl());
        const HttpReply reply = client.registerUser(u"carol"_s, u"very-secret-pw"_s);
        QCOMPARE(reply.status, 200);
        const QByteArray token = reply.header("set-cookie").split(';').first().split('=').last();
        QVERIFY(token.size() >= 32);
        service.stop();
        QByteArray content;
        for (const QString &name : QDir(dir.path()).entryList({u"state.db*"_s}, QDir::Files)) {
            QFile file(QDir(dir.path()).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            content += file.readAll();
        }
        QVERIFY(content.contains("carol"));
        QVERIFY(!content.contains("very-secret-pw"));
        QVERIFY(!content.contains(token));
    }

private:
    DevService m_service;
};

QTEST_GUILESS_MAIN(DevServiceAccountsTest)
#include "tst_devservice_accounts.moc"
