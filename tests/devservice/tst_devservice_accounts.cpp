// Accounts and sessions of the demo service: register, log in, log out, /api/me, the
// administrator set up at start, and how passwords are kept.
#include "devservice_harness.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

class DevServiceAccountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_service.start(), qPrintable(m_service.output()));
        // Registrations are limited per address: the name rules get a service of their own.
        QVERIFY2(m_names.start(), qPrintable(m_names.output()));
        Client setup(m_names.baseUrl());
        // These two names exist only so the look-alike rows have something to collide with:
        // "admin" for the added invisible marks and "straße" for the STRASSE rows.
        QCOMPARE(setup.registerUser(u"admin"_s, u"secret-1"_s).status, 200);
        QCOMPARE(setup.registerUser(u"straße"_s, u"secret-1"_s).status, 200);
    }

    void testRegisterSignsInWithHttpOnlyCookie()
    {
        Client client(m_service.baseUrl());
        const HttpReply reply = client.registerUser(u"reader01"_s, u"secret-01"_s);
        QCOMPARE(reply.status, 200);
        const QJsonObject user = reply.object().value(u"user"_s).toObject();
        QCOMPARE(user.value(u"username"_s).toString(), u"reader01"_s);
        // isBool is checked before the value, because toBool also yields false for a missing
        // field.
        QVERIFY(user.value(u"is_admin"_s).isBool());
        QCOMPARE(user.value(u"is_admin"_s).toBool(), false);
        QVERIFY(user.value(u"high_rank"_s).isBool());
        QVERIFY(user.value(u"created_at"_s).isDouble());

        const QByteArray cookie = reply.header("set-cookie");
        QVERIFY(cookie.startsWith("tarvo_session="));
        QVERIFY(cookie.contains("HttpOnly"));
        // The client splits Set-Cookie at commas: the session line must not contain one.
        QVERIFY(!cookie.contains(','));

        // The same Client sends the cookie from its jar, so this proves registering signed the
        // user in.
        const HttpReply me = client.get(u"/api/me"_s);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.object().value(u"user"_s).toObject().value(u"username"_s).toString(), u"reader01"_s);
    }

    void testRegisterRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Each row gives the body, the status and the start of the error text, which the test
        // matches as a prefix.
        QTest::newRow("empty body") << QByteArray() << 400 << u"请求体不能为空，需要一个 JSON 对象"_s;
        QTest::newRow("not json") << QByteArray("{user") << 400 << u"请求体不是有效的 JSON"_s;
        QTest::newRow("array") << QByteArray("[]") << 400 << u"请求体必须是 JSON 对象"_s;
        QTest::newRow("name is number")
            << QByteArray(R"({"username":5,"password":"secret-1"})") << 400 << u"字段“username”必须是文本"_s;
        QTest::newRow("no password") << QByteArray(R"({"username":"bob"})") << 400 << u"缺少字段“password”"_s;
        QTest::newRow("short name") << QByteArray(R"({"username":"b","password":"secret-1"})") << 400
                                    << u"用户名长度应为 2 到 32 个字符"_s;
        QTest::newRow("space in name") << QByteArray(R"({"username":"bo b","password":"secret-1"})") << 400
                                       << u"用户名不能包含空白、控制字符或斜杠"_s;
        QTest::newRow("short password") << QByteArray(R"({"username":"bobby","password":"12345"})") << 400
                                        << u"密码长度应为 6 到 128 个字符"_s;
        // "taken" is registered in lowercase by the test itself before each row, so this collides
        // only because names ignore case.
        QTest::newRow("taken, other case") << QByteArray(R"({"username":"TAKEN","password":"secret-1"})")
                                           << 409 << u"用户名“TAKEN”已被占用"_s;
        // User names: what is invisible, malformed or only looks different is refused.
        QTest::newRow("taken, full-width")
            << QByteArray(R"({"username":"\uff34\uff21\uff2b\uff25\uff2e","password":"secret-1"})") << 409
            << u"用户名“ＴＡＫＥＮ”与一个已有的用户名只有大小写或全角、半角等写法上的区别"_s;
        QTest::newRow("bidi override") << QByteArray(R"({"username":"ab\u202ecd","password":"secret-1"})")
                                       << 400 << u"用户名不能包含不可见的字符"_s;
        QTest::newRow("zero-width space") << QByteArray(R"({"username":"ab\u200bcd","password":"secret-1"})")
                                          << 400 << u"用户名不能包含不可见的字符"_s;
        QTest::newRow("zero-width joiner") << QByteArray(R"({"username":"ab\u200dcd","password":"secret-1"})")
                                           << 400 << u"用户名不能包含不可见的字符"_s;
        QTest::newRow("control character") << QByteArray(R"({"username":"ab\u0007cd","password":"secret-1"})")
                                           << 400 << u"用户名不能包含空白、控制字符或斜杠"_s;
        QTest::newRow("lone surrogate") << QByteArray(R"({"username":"ab\ud800cd","password":"secret-1"})")
                                        << 400 << u"用户名包含无效的字符"_s;
        // 33 copies of one CJK character are 99 UTF-8 bytes; the refusal names the 32-character
        // limit, so characters are counted, not bytes.
        QTest::newRow("33 characters")
            << (R"({"username":")" + QString(33, u'用').toUtf8() + R"(","password":"secret-1"})") << 400
            << u"用户名长度应为 2 到 32 个字符"_s;
    }

    void testRegisterRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        Client setup(m_service.baseUrl());
        // The reply is ignored: from the second row on, "taken" already exists and this
        // registration is refused.
        setup.registerUser(u"taken"_s, u"secret-1"_s);
        // A fresh Client, so the /api/me check below can only pass on a cookie from this refused
        // request.
        Client client(m_service.baseUrl());
        const HttpReply reply = client.send("POST", u"/api/register"_s, body);
        QCOMPARE(reply.status, status);
        // A prefix match lets a row give only the start of a longer message; the real error is
        // printed on failure.
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QVERIFY(reply.header("set-cookie").isEmpty());
        QCOMPARE(client.get(u"/api/me"_s).status, 401);
    }

    void testUserNamesAreNormalised_data()
    {
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("signIn");
        // Composed and decomposed forms are one name, kept composed (NFC).
        QTest::newRow("decomposed accent") << u"Ame\u0301lie"_s << u"Amélie"_s << u"AMÉLIE"_s;
        // Characters outside the BMP count once each: 20 of them are 40 UTF-16 units.
        QString supplementary;
        // Each character needs two UTF-16 units, so 20 of them are 40 units. The row passes only
        // if the 2 to 32 limit counts code points (20), not units (40).
        for (int i = 0; i < 20; ++i)
            supplementary += QString::fromUcs4(U"\U00020000", 1);
        QTest::newRow("20 supplementary characters") << supplementary << QString() << QString();
        QTest::newRow("32 characters") << QString(32, u'书') << QString(32, u'书') << QString(32, u'书');
        QTest::newRow("full-width letters sign in as half-width")
            << u"wide01"_s << u"wide01"_s << u"ｗｉｄｅ０１"_s;
    }

    void testUserNamesAreNormalised()
    {
        QFETCH(QString, registered);
        QFETCH(QString, stored);
        QFETCH(QString, signIn);
        // An empty stored value means the name must come back unchanged and sign in as registered.
        if (stored.isEmpty())
            stored = signIn = registered;
        Client client(m_service.baseUrl());
        const HttpReply reply = client.registerUser(registered, u"secret-1"_s);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.object().value(u"user"_s).toObject().value(u"username"_s).toString(), stored);
        // A second Client, so the login answer is checked on its own and not on the session left
        // by registering.
        Client again(m_service.baseUrl());
        const HttpReply login = again.login(signIn, u"secret-1"_s);
        QCOMPARE(login.status, 200);
        QCOMPARE(login.object().value(u"user"_s).toObject().value(u"username"_s).toString(), stored);
    }

    void testLoginLogout()
    {
        Client owner(m_service.baseUrl());
        // The password contains spaces, and the wrong guesses below differ from it only by a
        // missing suffix or by case.
        QCOMPARE(owner.registerUser(u"reader02"_s, u"pass word 2"_s).status, 200);

        Client client(m_service.baseUrl());
        for (const QString &wrong : {u"pass word"_s, u"PASS WORD 2"_s}) {
            const HttpReply refused = client.login(u"reader02"_s, wrong);
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.error(), u"用户名或密码错误"_s);
        }
        // An unknown name gets the same status and text as a wrong password, so the answer does
        // not show whether the name exists.
        const HttpReply unknown = client.login(u"nobody"_s, u"pass word 2"_s);
        QCOMPARE(unknown.status, 400);
        QCOMPARE(unknown.error(), u"用户名或密码错误"_s);

        // Names are matched without regard to case; the password keeps its spaces.
        const HttpReply ok = client.login(u"READER02"_s, u"pass word 2"_s);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.object().value(u"user"_s).toObject().value(u"username"_s).toString(), u"reader02"_s);
        // Only "tarvo_session=<token>" is kept, without the attributes, so it can be sent as a
        // Cookie header below.
        const QByteArray cookie = ok.header("set-cookie").split(';').first();
        QCOMPARE(client.get(u"/api/me"_s).status, 200);

        const HttpReply out = client.post(u"/api/logout"_s, {});
        QCOMPARE(out.status, 200);
        QCOMPARE(client.get(u"/api/me"_s).status, 401);
        // The old token is dead on the service, not only forgotten by this client.
        Client replay(m_service.baseUrl());
        // A fresh Client with an empty cookie jar, so only the copied header is sent.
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
        // A made-up token is refused the same way as no cookie at all.
        const HttpReply forged = client.send("GET", u"/api/me"_s, {}, {{"Cookie", "tarvo_session=abc"}});
        QCOMPARE(forged.status, 401);
        QCOMPARE(forged.error(), u"未登录或登录已过期"_s);
    }

    void testRepeatedLoginFailuresAreLimited()
    {
        DevService service;
        // A service of its own, so the failure count for "victim" starts at zero.
        QVERIFY(service.start());
        Client client(service.baseUrl());
        QCOMPARE(client.registerUser(u"victim"_s, u"right-password"_s).status, 200);
        Client attacker(service.baseUrl());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(attacker.login(u"victim"_s, u"guess-%1"_s.arg(i)).status, 400);
        // The eleventh attempt is refused even with the right password: the limit is checked
        // before the password.
        const HttpReply blocked = attacker.login(u"victim"_s, u"right-password"_s);
        QCOMPARE(blocked.status, 429);
        QVERIFY(blocked.error().startsWith(u"登录失败次数过多"_s));
        // Counted per name: another account signs in from the same address.
        Client other(service.baseUrl());
        QCOMPARE(other.registerUser(u"bystander"_s, u"bystander-pw"_s).status, 200);
        // A new Client from the same address signs in, which shows the count is per name, not per
        // address.
        QCOMPARE(Client(service.baseUrl()).login(u"bystander"_s, u"bystander-pw"_s).status, 200);
    }

    void testParallelGuessesAreLimited()
    {
        DevService service;
        QVERIFY(service.start());
        QCOMPARE(Client(service.baseUrl()).registerUser(u"target"_s, u"right-password"_s).status, 200);
        const auto login = [](const QString &password) {
            return rawRequest(
                "POST", "/api/login",
                QJsonDocument(QJsonObject{{u"username"_s, u"target"_s}, {u"password"_s, password}})
                    .toJson(QJsonDocument::Compact));
        };
        // Forty guesses under way at the same moment, the right password among the last.
        QList<QByteArray> requests;
        for (int i = 0; i < 40; ++i)
            requests << login(u"guess-%1"_s.arg(i));
        requests << login(u"right-password"_s);
        // All 41 requests arrive together, each on its own connection, before any answer is read.
        const QList<HttpReply> replies = sendAtOnce(service.baseUrl(), requests);
        QMap<int, int> statuses;
        for (const HttpReply &reply : replies)
            ++statuses[reply.status];
        // The right one may have started among the first ten and passed; every other answer is
        // a checked wrong guess or a refusal, and no more than ten guesses were checked.
        QCOMPARE(statuses.value(400) + statuses.value(429) + statuses.value(200), 41);
        QVERIFY2(statuses.value(400) <= 10, qPrintable(u"%1 guesses checked"_s.arg(statuses.value(400))));
        // This holds only when exactly ten guesses got 400, e.g. 10 + 30 + 1 = 41, or 10 + 31 + 0
        // when the right password was refused.
        QCOMPARE(statuses.value(400) + statuses.value(200), 10 + statuses.value(200));
        // With ten 400s and at most one 200, at least 30 of the 41 must be refusals.
        QVERIFY(statuses.value(429) >= 30);
        for (const HttpReply &reply : replies) {
            if (reply.status == 429)
                QVERIFY2(reply.error().startsWith(u"登录失败次数过多"_s), qPrintable(reply.error()));
        }
        // The limit holds for the right password too, now.
        QCOMPARE(Client(service.baseUrl()).login(u"target"_s, u"right-password"_s).status, 429);
    }

    void testSuccessfulLoginIsNotCounted()
    {
        DevService service;
        QVERIFY(service.start());
        QCOMPARE(Client(service.baseUrl()).registerUser(u"typist"_s, u"right-password"_s).status, 200);
        Client client(service.baseUrl());
        for (int i = 0; i < 9; ++i)
            QCOMPARE(client.login(u"typist"_s, u"typo-%1"_s.arg(i)).status, 400);
        // The tenth attempt succeeds after nine failures.
        QCOMPARE(client.login(u"typist"_s, u"right-password"_s).status, 200);
        // Nine failures counted, the success not: one more wrong try is checked, then no more.
        QCOMPARE(client.login(u"typist"_s, u"typo-9"_s).status, 400);
        // typo-9 is still checked, so the success was not counted; typo-10 is refused, so the
        // success did not reset the earlier nine either.
        QCOMPARE(client.login(u"typist"_s, u"typo-10"_s).status, 429);
    }

    void testHugeLoginNamesAreRefusedFirst()
    {
        DevService service;
        QVERIFY(service.start());
        Client client(service.baseUrl());
        // 60000 characters, far past the 32-character limit.
        const QString huge = QString(60000, u'x');
        // Refused before it is looked up, hashed or counted: it never reaches the limit either.
        for (int i = 0; i < 12; ++i) {
            const HttpReply reply = client.login(huge, u"any-password"_s);
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.error(), u"用户名长度应为 2 到 32 个字符"_s);
        }
        // Even without a password: the name is looked at first.
        const HttpReply noPassword =
            client.send("POST", u"/api/login"_s,
                        QJsonDocument(QJsonObject{{u"username"_s, huge}}).toJson(QJsonDocument::Compact));
        QCOMPARE(noPassword.status, 400);
        QCOMPARE(noPassword.error(), u"用户名长度应为 2 到 32 个字符"_s);
    }

    void testLookAlikeNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString invisible = u"用户名不能包含不可见的字符"_s;
        // Each code point is appended to "admin", and each result must be refused as containing an
        // invisible character.
        for (const char32_t mark : {0xFE0F, 0x034F, 0x180B, 0xE0100, 0x3164, 0x115F, 0x2800}) {
            QString name = u"admin"_s;
            // Code points above U+FFFF are appended as a surrogate pair, the others as one UTF-16
            // unit.
            if (QChar::requiresSurrogates(mark)) {
                name += QChar(QChar::highSurrogate(mark));
                name += QChar(QChar::lowSurrogate(mark));
            } else {
                name += QChar(char16_t(mark));
            }
            // The row name shows the code point in hex, e.g. "admin + U+FE0F".
            QTest::addRow("admin + U+%04X", uint(mark)) << name << 400 << invisible;
        }
        // straße was registered on m_names in initTestCase, so this collides after case folding
        // and gets 409.
        QTest::newRow("STRASSE next to straße")
            << u"STRASSE"_s << 409
            << u"用户名“STRASSE”与一个已有的用户名只有大小写或全角、半角等写法上的区别"_s;
        // Only the start of the message is given, so this row passes whatever follows the quoted
        // name.
        QTest::newRow("capital sharp s") << u"STRAẞE"_s << 409 << u"用户名“STRAẞE”"_s;
        // As the row name says, the first letter is Cyrillic and the rest Latin.
        QTest::newRow("Cyrillic a in admin")
            << u"аdmin"_s << 400 << u"用户名不能在同一个词里混用不同的文字"_s;
        QTest::newRow("Greek omicron in a Latin word")
            << u"rοot99"_s << 400 << u"用户名不能在同一个词里混用不同的文字"_s;
    }

    void testLookAlikeNamesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, error);
        Client client(m_names.baseUrl());
        const HttpReply reply = client.registerUser(name, u"secret-1"_s);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
    }

    void testNamesOfOneScriptPerWordAreAccepted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Chinese with Latin") << u"小明abc"_s;
        QTest::newRow("Japanese") << u"山田たろう"_s;
        QTest::newRow("Cyrillic") << u"Наташа"_s;
        // The underscore separates two words, each in one script, so this is accepted, unlike the
        // mixed words above.
        QTest::newRow("two words, two scripts") << u"Иван_Smith"_s;
    }

    void testNamesOfOneScriptPerWordAreAccepted()
    {
        QFETCH(QString, name);
        Client client(m_names.baseUrl());
        const HttpReply reply = client.registerUser(name, u"secret-1"_s);
        QCOMPARE(reply.status, 200);
        // A second Client signs in with the same text, so the name was stored in a form that
        // matches it.
        QCOMPARE(Client(m_names.baseUrl()).login(name, u"secret-1"_s).status, 200);
    }

    void testRegistrationsAreLimitedPerAddress()
    {
        DevService service;
        // A fresh service, so this address has made no registrations on it yet.
        QVERIFY(service.start());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(Client(service.baseUrl()).registerUser(u"member%1"_s.arg(i), u"member-pw"_s).status,
                     200);
        Client client(service.baseUrl());
        const HttpReply refused = client.registerUser(u"member10"_s, u"member-pw"_s);
        QCOMPARE(refused.status, 429);
        QVERIFY2(refused.error().startsWith(u"注册过于频繁"_s), qPrintable(refused.error()));
        // The refused registration created no account.
        QCOMPARE(client.login(u"member10"_s, u"member-pw"_s).status, 400);
    }

    void testHashingDoesNotBlockOtherRequests()
    {
        Client setup(m_service.baseUrl());
        QCOMPARE(setup.registerUser(u"hasher"_s, u"hasher-pw"_s).status, 200);
        QNetworkAccessManager logins;
        QList<QNetworkReply *> pending;
        // Four logins with the right password, all in flight at once on a manager of their own.
        for (int i = 0; i < 4; ++i) {
            QNetworkRequest request(setup.url(u"/api/login"_s));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            pending << logins.post(request,
                                   QByteArrayLiteral(R"({"username":"hasher","password":"hasher-pw"})"));
        }
        // A client that goes away while its login is being hashed.
        QTcpSocket quitter;
        quitter.connectToHost(m_service.baseUrl().host(), quint16(m_service.baseUrl().port()));
        QVERIFY(quitter.waitForConnected(5000));
        const QByteArray body = R"({"username":"hasher","password":"hasher-pw"})";
        quitter.write(
            "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY(quitter.waitForBytesWritten(5000));
        // The connection is dropped right after the request is written, without waiting for an
        // answer.
        quitter.abort();
        // Runs the event loop long enough for the four posts to be sent.
        QTest::qWait(30); // the logins are in and being hashed

        QNetworkAccessManager other;
        QNetworkReply *site = other.get(QNetworkRequest(setup.url(u"/api/site"_s)));
        int loginsDoneBeforeSite = -1;
        // Counts the logins already finished at the moment the site answer arrives; stays -1 if it
        // never arrives.
        QObject::connect(site, &QNetworkReply::finished, site, [&] {
            loginsDoneBeforeSite = int(std::count_if(pending.begin(), pending.end(),
                                                     [](QNetworkReply *r) { return r->isFinished(); }));
        });
        QTRY_VERIFY_WITH_TIMEOUT(site->isFinished(), 20000);
        QCOMPARE(site->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // 0 means /api/site was answered while all four logins were still pending.
        QCOMPARE(loginsDoneBeforeSite, 0);
        for (QNetworkReply *reply : std::as_const(pending)) {
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            // Every login still succeeds, including after the aborted one.
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        site->deleteLater();
    }

    void testAdminFromEnvironment()
    {
        DevService service;
        QVERIFY(startWithAdmin(service));
        // Output is read after the address line, so this covers everything printed during startup.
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
        // Captures the password as the run of non-whitespace after the startup line.
        static const QRegularExpression line(u"管理员 chief 的随机初始密码（只显示这一次）：(\\S+)"_s);
        const QRegularExpressionMatch match = line.match(service.output());
        QVERIFY2(match.hasMatch(), qPrintable(service.output()));
        const QString password = match.captured(1);
        // At least 12 characters.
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
        // "tarvo_session=<token>; …" gives "tarvo_session=<token>", and the part after '=' is the
        // token.
        const QByteArray token = reply.header("set-cookie").split(';').first().split('=').last();
        QVERIFY(token.size() >= 32);
        // The service has ended before its files are read.
        service.stop();
        QByteArray content;
        // Reads the database and every file beside it whose name starts with state.db.
        for (const QString &name : QDir(dir.path()).entryList({u"state.db*"_s}, QDir::Files)) {
            QFile file(QDir(dir.path()).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            content += file.readAll();
        }
        // The account name is found, so the files read do hold the account and the two checks
        // below can fail.
        QVERIFY(content.contains("carol"));
        QVERIFY(!content.contains("very-secret-pw"));
        QVERIFY(!content.contains(token));
    }

private:
    // Shared by the tests that need no fresh counters.
    DevService m_service;
    // A separate service for the name rules, so their registrations do not use up m_service's
    // per-address allowance.
    DevService m_names;
};

QTEST_GUILESS_MAIN(DevServiceAccountsTest)
#include "tst_devservice_accounts.moc"
