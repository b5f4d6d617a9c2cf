// Protocol-level behaviour: unknown paths and methods, oversized bodies, pipelined requests, the
// request log, command-line refusals, and state kept across a restart with --data-dir.
#include "devservice_harness.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

// Runs against one shared service started in initTestCase for the refusal, oversize, stall and
// command-line cases. The pipelining, logging, restart and memory tests each start their own
// DevService, so their arguments and stored state stay apart from the shared one.
class DevServiceHttpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When initTestCase fails, QtTest runs none of the other functions. The message then carries
    // whatever the service printed, so the reason it did not start shows in the test log.
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.output())); }

    // Each row gives a method, path, body, expected status and the exact error text. The rows
    // cover 404 for unknown paths, including the root, and 405 for a known path used with a method
    // it does not take. They also cover 413 for an oversized body, and 400 for malformed JSON and
    // for blank login fields.
    void testRefusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown api path")
            << QByteArray("GET") << u"/api/nothing"_s << QByteArray() << 404 << u"接口不存在：/api/nothing"_s;
        QTest::newRow("root") << QByteArray("GET") << u"/"_s << QByteArray() << 404 << u"接口不存在：/"_s;
        QTest::newRow("wrong method")
            << QByteArray("GET") << u"/api/login"_s << QByteArray() << 405 << u"接口不支持 GET 请求"_s;
        QTest::newRow("put on tasks")
            << QByteArray("PUT") << u"/api/tasks"_s << QByteArray("{}") << 405 << u"接口不支持 PUT 请求"_s;
        // 100 * 1024 = 102400 bytes, well above the 64 KB (65536 bytes) that the expected message
        // names as the cap.
        QTest::newRow("oversized body")
            << QByteArray("POST") << u"/api/login"_s << QByteArray(100 * 1024, 'x') << 413
            << u"请求体过大（上限 64 KB）"_s;
        QTest::newRow("login malformed") << QByteArray("POST") << u"/api/login"_s
                                         << QByteArray("{\"username\"") << 400 << u"请求体不是有效的 JSON"_s;
        // The username here is a single space, so blank input must count as empty, just as the
        // empty password does.
        QTest::newRow("login empty fields")
            << QByteArray("POST") << u"/api/login"_s << QByteArray(R"({"username":" ","password":""})") << 400
            << u"请输入用户名和密码"_s;
    }

    // Each row uses its own Client. Beyond status and text, the reply must also be declared as
    // JSON through its content-type prefix.
    void testRefusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        Client client(m_service.baseUrl());
        const HttpReply reply = client.send(method, path, body);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.header("content-type").startsWith("application/json"));
        // Compared in full, not by prefix, so any change to the wording of these messages fails
        // this test.
        QCOMPARE(reply.error(), error);
        // The service still answers afterwards.
        QCOMPARE(client.get(u"/api/site"_s).status, 200);
    }

    // Neither head ever finishes a request. The first declares a body of 104857600 bytes (100 ×
    // 1024 × 1024) and sends none of it. The second is a header block of over 20 KB (20 × 1024
    // filler bytes) that never reaches the blank line ending the headers.
    void testOversizedBodyRefusedBeforeItIsSent_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("declared 100 MB") << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\n"
                                                       "Content-Type: application/json\r\n"
                                                       "Content-Length: 104857600\r\n\r\n");
        QTest::newRow("header block without end")
            << (QByteArray("GET /api/site HTTP/1.1\r\nX-Filler: ") + QByteArray(20 * 1024, 'a'));
    }

    // A raw QTcpSocket lets the test send part of a request and nothing more, then wait for an
    // answer.
    void testOversizedBodyRefusedBeforeItIsSent()
    {
        QFETCH(QByteArray, head);
        // Only the header block is sent: the answer must come without waiting for the body.
        QTcpSocket socket;
        socket.connectToHost(m_service.baseUrl().host(), quint16(m_service.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(head);
        QByteArray answer;
        // QTRY_VERIFY_WITH_TIMEOUT re-evaluates the whole expression on every retry, so each pass
        // appends whatever has arrived since. The marker "\r\n\r\n{" means the status line and
        // headers are complete and a JSON body has begun.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n{"), 10000);
        // Either status is accepted for both rows: 413 fits the declared body and 431 fits the
        // endless header block.
        QVERIFY2(answer.startsWith("HTTP/1.1 413 ") || answer.startsWith("HTTP/1.1 431 "),
                 answer.constData());
        QVERIFY(answer.contains("Connection: close"));
        // Keeps reading until the last byte is '}', so the JSON object is complete before it is
        // parsed.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).endsWith('}'), 10000);
        // The body starts 4 bytes after the first blank line, that is, just past the "\r\n\r\n"
        // that ends the headers.
        const QJsonObject error =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QVERIFY(!error.value(u"error"_s).toString().isEmpty());
        // A fresh Client on a new connection shows that the service still serves others after it
        // refused and closed this one.
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).status, 200);
    }

    // The 45-second timeout leaves a margin over the service's 30-second limit. Neither socket
    // ever sends the blank line that would complete its request.
    void testStalledConnectionsAreClosed()
    {
        // One connection sends half a request and stops; one trickles a header line byte by byte.
        QTcpSocket stalled;
        QTcpSocket trickler;
        for (QTcpSocket *socket : {&stalled, &trickler}) {
            socket->connectToHost(m_service.baseUrl().host(), quint16(m_service.baseUrl().port()));
            QVERIFY(socket->waitForConnected(5000));
            socket->write("GET /api/site HTTP/1.1\r\nHost: x\r\n");
        }
        QTimer drip;
        // Once a second the trickler sends one more byte, so its connection is never idle but
        // never finishes a header line either. Both sockets must still be closed in time, so a
        // steady trickle must not keep a connection open past the limit.
        QObject::connect(&drip, &QTimer::timeout, &trickler, [&trickler] { trickler.write("X"); });
        drip.start(1000);
        // Both are closed by the service after its 30-second limit, while others are served.
        QTRY_VERIFY_WITH_TIMEOUT(stalled.state() == QAbstractSocket::UnconnectedState
                                     && trickler.state() == QAbstractSocket::UnconnectedState,
                                 45000);
        // Checks that a new client is answered normally after both stalled connections have been
        // dropped.
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).status, 200);
    }

    // Each row must be refused at startup. In "port range", 70000 is above 65535, the largest TCP
    // port.
    void testBadCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("port text") << QStringList{u"--port"_s, u"abc"_s};
        QTest::newRow("port range") << QStringList{u"--port"_s, u"70000"_s};
        QTest::newRow("missing value") << QStringList{u"--chapter-ms"_s};
        QTest::newRow("unknown flag") << QStringList{u"--fast"_s};
        QTest::newRow("bad admin name") << QStringList{u"--admin"_s, u"a b"_s};
    }

    // Runs the service binary directly from the path given by TARVO_DEVSERVICE_PATH. With merged
    // channels, readAll returns stdout and stderr together. Every row must exit with code 2, and
    // the output must not contain the marker text that the final check looks for.
    void testBadCommandLine()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARVO_DEVSERVICE_PATH), arguments);
        // waitForFinished also returns false when the process could not be started at all, so a
        // wrong binary path fails here.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(!output.contains(u"已启动"_s), qPrintable(output));
    }

    // Starts its own service so that alice, bob and the password change do not touch the shared
    // one.
    void testPipelinedRequestsAreAnsweredInOrder()
    {
        DevService service;
        QVERIFY(startWithAdmin(service));
        Client setup(service.baseUrl());
        QCOMPARE(setup.registerUser(u"alice"_s, u"alice-password"_s).status, 200);
        QCOMPARE(setup.registerUser(u"bob"_s, u"bob-password"_s).status, 200);
        const HttpReply admin = setup.login(u"admin"_s, kAdminPassword);
        QCOMPARE(admin.status, 200);
        // The cookie is the text before the first ';' of Set-Cookie: name=value, without
        // attributes, ready to send back in a Cookie header.
        const QByteArray adminCookie = admin.header("set-cookie").split(';').first();
        const auto body = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        // Builds a raw login request with a compact JSON body, so that all the requests can go out
        // back to back on one connection.
        const auto login = [&](const QString &name, const QString &password) {
            return rawRequest("POST", "/api/login", body({{u"username"_s, name}, {u"password"_s, password}}));
        };

        // Slow answers (a password hash) and quick ones, one after the other on one connection.
        const QList<HttpReply> replies = sendPipelined(
            service.baseUrl(),
            {login(u"alice"_s, u"alice-password"_s), rawRequest("GET", "/api/site"),
             login(u"bob"_s, u"bob-password"_s), rawRequest("GET", "/api/nothing"),
             // Handled in order too, not only answered: the new password is set before the login
             // that uses it is checked.
             rawRequest("POST", "/api/admin/set-password",
                        body({{u"username"_s, u"alice"_s}, {u"password"_s, u"alice-new-pw"_s}}),
                        {{"Cookie", adminCookie}}),
             login(u"alice"_s, u"alice-new-pw"_s), login(u"bob"_s, u"wrong-password"_s)});
        // One reply for each of the seven requests, matched by index.
        QCOMPARE(replies.size(), 7);
        const auto user = [](const HttpReply &reply) {
            return reply.object().value(u"user"_s).toObject().value(u"username"_s).toString();
        };
        QCOMPARE(replies[0].status, 200);
        QCOMPARE(user(replies[0]), u"alice"_s);
        QCOMPARE(replies[1].status, 200);
        QVERIFY(replies[1].object().contains(u"site_title"_s));
        QCOMPARE(replies[2].status, 200);
        QCOMPARE(user(replies[2]), u"bob"_s);
        QCOMPARE(replies[3].status, 404);
        QCOMPARE(replies[4].status, 200);
        // Reply 5 succeeds only if the set-password request (reply 4) took effect before this
        // login was checked. Reply 6 gets 400 for a wrong password, the same status that
        // testMemoryStateIsForgotten expects for an unknown account.
        QCOMPARE(replies[5].status, 200);
        QCOMPARE(user(replies[5]), u"alice"_s);
        QCOMPARE(replies[6].status, 400);
        // Each session cookie belongs to the login it answered (alice's first one ended with
        // the new password).
        for (const int i : {2, 5}) {
            // Replaying each cookie on /api/me must name the same user the login answered for. If
            // the pipelined answers had swapped their Set-Cookie headers, this would catch it.
            const QByteArray cookie = replies[i].header("set-cookie").split(';').first();
            const HttpReply me =
                Client(service.baseUrl()).send("GET", u"/api/me"_s, {}, {{"Cookie", cookie}});
            QCOMPARE(user(me), user(replies[i]));
        }
    }

    // With --verbose the service logs one line per request. All three paths are unknown, so each
    // logs as 404, and their escapes must appear in the log exactly as sent.
    void testVerboseLogKeepsPathsEncoded()
    {
        DevService service;
        QVERIFY(service.start({u"--verbose"_s}));
        const QList<HttpReply> replies =
            sendPipelined(service.baseUrl(),
                          {rawRequest("GET", "/api/x%0D%0Aforged%20200%20line"),
                           rawRequest("GET", "/api/%E5%B1%B1%0A%1B[31m"), rawRequest("GET", "/api/a%3Ab%2")});
        QCOMPARE(replies.size(), 3);
        static const QRegularExpression requestLine(u"^GET /api/\\S+ -> 404 \\(\\d+ ms\\)$"_s);
        QStringList logged;
        // The output grows while the service runs, so QTRY_COMPARE re-filters it on each retry.
        // The \S+ in the pattern allows no whitespace inside the path. A path whose escapes were
        // decoded into a space or a line break would therefore stop matching, and fewer than three
        // lines would be found.
        QTRY_COMPARE((logged = service.output().split(u'\n').filter(requestLine)).size(), 3);
        // section(u' ', 1, 1) takes the second space-separated field, which is the path; it must
        // be identical to the path that was sent.
        QCOMPARE(logged[0].section(u' ', 1, 1), u"/api/x%0D%0Aforged%20200%20line"_s);
        // Only the start of this path is compared; whatever follows the last escape is not checked
        // here.
        QVERIFY2(logged[1].startsWith(u"GET /api/%E5%B1%B1%0A%1B"_s), qPrintable(logged[1]));
        // The percent signs of a path are not placeholders of the log line either.
        QVERIFY2(logged[2].startsWith(u"GET /api/a%"_s), qPrintable(logged[2]));
        // Nothing a client sent starts a line of its own or reaches the terminal raw.
        const QString output = service.output();
        // Goes through every non-empty line of the whole output, not only the request lines
        // matched above.
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(!line.startsWith(u"forged"_s), qPrintable(line));
            QVERIFY2(!line.contains(QChar(0x1B)) && !line.contains(u'\r'), qPrintable(line));
        }
    }

    // The QTemporaryDir is deleted when the test ends. The same arguments are used for both
    // starts, so the second run reads what the first one stored. The chapter time of 5 ms lets the
    // book finish quickly.
    void testStateSurvivesRestart()
    {
        QTemporaryDir dir;
        const QStringList args{u"--data-dir"_s, dir.path(), u"--chapter-ms"_s, u"5"_s};
        DevService service;
        QVERIFY(startWithAdmin(service, args));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"keeper"_s, u"keeper-pw"_s).status, 200);
        const qint64 id = user.submit(kBookSnow, u"epub"_s);
        const QString url = user.waitForState(id, {u"done"_s}).value(u"download_url"_s).toString();
        const QByteArray file = Client(service.baseUrl()).get(url).body;
        // "PK" opens a ZIP archive, the container an EPUB file uses, so the download is the
        // finished book and not an error page.
        QVERIFY(file.startsWith("PK"));
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        QCOMPARE(admin.post(u"/api/admin/settings"_s, {{u"site_notice"_s, u"重启后仍在"_s}}).status, 200);
        service.stop();

        QVERIFY(service.start(args)); // no --admin this time: the account is kept anyway
        Client restarted(service.baseUrl());
        QCOMPARE(restarted.get(u"/api/site"_s).object().value(u"site_notice"_s).toString(), u"重启后仍在"_s);
        const QJsonObject task = restarted.findTask(id);
        QCOMPARE(task.value(u"state"_s).toString(), u"done"_s);
        QCOMPARE(task.value(u"download_url"_s).toString(), url);
        // After the restart the file is served again with exactly the same bytes.
        QCOMPARE(restarted.get(url).body, file);
        QCOMPARE(restarted.login(u"keeper"_s, u"keeper-pw"_s).status, 200);
        QCOMPARE(restarted.login(u"admin"_s, kAdminPassword).status, 200);
        // Task ids continue from where they stopped, so a new submission gets id + 1 and no id is
        // handed out twice. This holds only while no other task was submitted in between.
        QCOMPARE(restarted.submit(kBookSnow, u"txt"_s), id + 1);
    }

    // Without --data-dir nothing is kept: after the restart the registered account is gone, and
    // its login gets 400.
    void testMemoryStateIsForgotten()
    {
        DevService service;
        QVERIFY(service.start());
        QCOMPARE(Client(service.baseUrl()).registerUser(u"ghost"_s, u"ghost-pw"_s).status, 200);
        service.stop();
        QVERIFY(service.start());
        QCOMPARE(Client(service.baseUrl()).login(u"ghost"_s, u"ghost-pw"_s).status, 400);
    }

private:
    // Shared service, started once in initTestCase and used by every test that does not start its
    // own.
    DevService m_service;
};

// QTEST_GUILESS_MAIN provides an event loop without a GUI. The QTRY macros, the sockets and the
// drip timer all depend on that loop running.
QTEST_GUILESS_MAIN(DevServiceHttpTest)
#include "tst_devservice_http.moc"
