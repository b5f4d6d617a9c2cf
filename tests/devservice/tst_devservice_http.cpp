// Protocol-level behaviour: unknown paths and methods, oversized bodies, command-line refusals,
// and state kept across a restart with --data-dir.
#include "devservice_harness.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

class DevServiceHttpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.output())); }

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
        QTest::newRow("oversized body")
            << QByteArray("POST") << u"/api/login"_s << QByteArray(100 * 1024, 'x') << 413
            << u"请求体过大（上限 64 KB）"_s;
        QTest::newRow("login malformed") << QByteArray("POST") << u"/api/login"_s
                                         << QByteArray("{\"username\"") << 400 << u"请求体不是有效的 JSON"_s;
        QTest::newRow("login empty fields")
            << QByteArray("POST") << u"/api/login"_s << QByteArray(R"({"username":" ","password":""})") << 400
            << u"请输入用户名和密码"_s;
    }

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
        QCOMPARE(reply.error(), error);
        // The service still answers afterwards.
        QCOMPARE(client.get(u"/api/site"_s).status, 200);
    }

    void testOversizedBodyRefusedBeforeItIsSent_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("declared 100 MB") << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\n"
                                                       "Content-Type: application/json\r\n"
                                                       "Content-Length: 104857600\r\n\r\n");
        QTest::newRow("header block without end")
            << (QByteArray("GET /api/site HTTP/1.1\r\nX-Filler: ") + QByteArray(20 * 1024, 'a'));
    }

    void testOversizedBodyRefusedBeforeItIsSent()
    {
        QFETCH(QByteArray, head);
        // Only the header block is sent: the answer must come without waiting for the body.
        QTcpSocket socket;
        socket.connectToHost(m_service.baseUrl().host(), quint16(m_service.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(head);
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n{"), 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413 ") || answer.startsWith("HTTP/1.1 431 "),
                 answer.constData());
        QVERIFY(answer.contains("Connection: close"));
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).endsWith('}'), 10000);
        const QJsonObject error =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QVERIFY(!error.value(u"error"_s).toString().isEmpty());
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).status, 200);
    }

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
        QObject::connect(&drip, &QTimer::timeout, &trickler, [&trickler] { trickler.write("X"); });
        drip.start(1000);
        // Both are closed by the service after its 30-second limit, while others are served.
        QTRY_VERIFY_WITH_TIMEOUT(stalled.state() == QAbstractSocket::UnconnectedState
                                     && trickler.state() == QAbstractSocket::UnconnectedState,
                                 45000);
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).status, 200);
    }

    void testBadCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("port text") << QStringList{u"--port"_s, u"abc"_s};
        QTest::newRow("port range") << QStringList{u"--port"_s, u"70000"_s};
        QTest::newRow("missing value") << QStringList{u"--chapter-ms"_s};
        QTest::newRow("unknown flag") << QStringList{u"--fast"_s};
        QTest::newRow("bad admin name") << QStringList{u"--admin"_s, u"a b"_s};
    }

    void testBadCommandLine()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARVO_DEVSERVICE_PATH), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(!output.contains(u"已启动"_s), qPrintable(output));
    }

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
        QCOMPARE(restarted.get(url).body, file);
        QCOMPARE(restarted.login(u"keeper"_s, u"keeper-pw"_s).status, 200);
        QCOMPARE(restarted.login(u"admin"_s, kAdminPassword).status, 200);
        QCOMPARE(restarted.submit(kBookSnow, u"txt"_s), id + 1);
    }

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
    DevService m_service;
};

QTEST_GUILESS_MAIN(DevServiceHttpTest)
#include "tst_devservice_http.moc"
