// What the transport promises the user, tried against a service that misbehaves and a second
// loopback server that records whatever reaches it: the session and passwords never leave the
// service's origin, a request that changes state goes out at most once, and a reply can
// neither grow memory without bound nor hold a request for ever.

#include "coro_test.h"
#include "net/api_service.h"
#include "test_server.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

using Call = std::function<QCoro::Task<>(ApiService &)>;
Q_DECLARE_METATYPE(Call)

namespace {

Call getSite()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.fetchSiteConfig(); };
}
Call login()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.login(u"alice"_s, u"s3cret"_s); };
}
Call submit()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.submitTask(u"7001"_s, u"epub"_s); };
}
Call createUser()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.createUser(u"bob"_s, u"pw"_s); };
}
Call deleteUser()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.deleteUser(u"bob"_s); };
}
Call cancel()
{
    return [](ApiService &api) -> QCoro::Task<> { co_await api.cancelTask(5); };
}

// "ok", or the kind and text of the failure.
QString outcome(ApiService &api, const Call &call)
{
    try {
        runSync(call(api));
    } catch (const TransportError &e) {
        return u"Transport:"_s + e.text();
    } catch (const TarvoError &e) {
        return u"Other:"_s + e.text();
    }
    return u"ok"_s;
}

} // namespace

class TransportTrustTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_service;
    std::unique_ptr<TestServer> m_other; // another origin that must never hear from the client
    std::unique_ptr<ApiService> m_api;

    static inline const QString RefusedRedirect =
        u"Transport:服务器把请求转到了其他网站；为保护登录信息，已拒绝"_s;

private slots:
    void init()
    {
        m_service = std::make_unique<TestServer>();
        m_other = std::make_unique<TestServer>();
        QVERIFY(m_service->listen());
        QVERIFY(m_other->listen());
        m_other->setHandler([](const TestServer::Request &) {
            return Response::json(200, R"({"ok":true,"id":1})", {"Set-Cookie: stolen=1; Path=/"});
        });
        m_api = ApiService::createForTesting(m_service->baseUrl());
        m_api->restoreCookies({{u"sid"_s, u"secret-session"_s}});
    }

    void cleanup()
    {
        m_api.reset();
        m_service.reset();
        m_other.reset();
    }

    // A redirect to any other origin fails the request, reaches nobody there, and brings
    // nothing into the jar.
    void testRedirectElsewhereIsRefused_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // %1: the other server's port, %2: the service's port
        QTest::newRow("302 GET to another port") << getSite() << 302 << u"http://127.0.0.1:%1/api/site"_s;
        QTest::newRow("301 GET to another host name")
            << getSite() << 301 << u"http://localhost:%2/api/site"_s;
        QTest::newRow("302 GET to https on the same host")
            << getSite() << 302 << u"https://127.0.0.1:%2/api/site"_s;
        QTest::newRow("307 login to another port") << login() << 307 << u"http://127.0.0.1:%1/api/login"_s;
        QTest::newRow("308 submit to another port") << submit() << 308 << u"http://127.0.0.1:%1/api/tasks"_s;
        QTest::newRow("303 create-user, relative to another host")
            << createUser() << 303 << u"//localhost:%1/x"_s;
    }
    void testRedirectElsewhereIsRefused()
    {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QString, target);
        const QByteArray location = QString(target)
                                        .replace(u"%1"_s, QString::number(m_other->port()))
                                        .replace(u"%2"_s, QString::number(m_service->port()))
                                        .toUtf8();
        m_service->enqueue(Response::json(status, "{}", {"Location: " + location}));

        QCOMPARE(outcome(*m_api, call), RefusedRedirect);
        QTest::qWait(100); // room for anything that would still go out
        QVERIFY(m_other->requests().isEmpty());
        QCOMPARE(m_service->requests().size(), 1);
        QCOMPARE(m_api->allCookies(), (CookieList{{u"sid"_s, u"secret-session"_s}}));
    }

    // Within the origin a redirect is followed, with the session and (for 307) the body.
    void testRedirectWithinOriginIsFollowed()
    {
        m_service->enqueue(Response::json(302, "{}", {"Location: /api/site-moved"}));
        m_service->enqueue(Response::json(200, R"({"site_title":"t"})"));
        QCOMPARE(outcome(*m_api, getSite()), u"ok"_s);
        QCOMPARE(m_service->requests().size(), 2);
        QCOMPARE(m_service->requests().at(1).target, QByteArray("/api/site-moved"));
        QCOMPARE(m_service->requests().at(1).header("Cookie"), QByteArray("sid=secret-session"));

        const QByteArray absolute = m_service->baseUrl().toUtf8() + "/api/tasks-moved";
        m_service->enqueue(Response::json(307, "{}", {"Location: " + absolute}));
        m_service->enqueue(Response::json(200, R"({"ok":true,"id":9,"position":1})"));
        QCOMPARE(outcome(*m_api, submit()), u"ok"_s);
        QCOMPARE(m_service->requests().size(), 4);
        QCOMPARE(m_service->requests().at(3).method, QByteArray("POST"));
        QCOMPARE(m_service->requests().at(3).body, m_service->requests().at(2).body);
        QVERIFY(m_other->requests().isEmpty());
    }

    // A service that keeps redirecting a POST to itself is given up on, not followed forever.
    void testRedirectLoopOfAPostEnds()
    {
        for (int i = 0; i < 10; ++i)
            m_service->enqueue(Response::json(307, "{}", {"Location: /api/tasks"}));
        QCOMPARE(outcome(*m_api, submit()), u"Transport:服务器重定向次数过多"_s);
        QCOMPARE(m_service->requests().size(), ApiService::MaxRedirects + 1);
    }

    // The service reads a request that changes state and closes the connection without an
    // answer: the request arrived once and is not sent again.
    void testStateChangingRequestGoesOutOnce_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("submit, closed") << submit() << false << QByteArray("POST");
        QTest::newRow("submit, reset") << submit() << true << QByteArray("POST");
        QTest::newRow("login, closed") << login() << false << QByteArray("POST");
        QTest::newRow("create user, closed") << createUser() << false << QByteArray("POST");
        QTest::newRow("delete user, reset") << deleteUser() << true << QByteArray("POST");
        QTest::newRow("cancel task, closed") << cancel() << false << QByteArray("DELETE");
    }
    void testStateChangingRequestGoesOutOnce()
    {
        QFETCH(Call, call);
        QFETCH(bool, reset);
        QFETCH(QByteArray, method);
        m_service->setHandler([reset](const TestServer::Request &) {
            return reset ? Response::dropped() : Response::closed();
        });

        const QString result = outcome(*m_api, call);
        QTest::qWait(300); // a re-send would arrive by now
        QCOMPARE(m_service->requests().size(), 1);
        QCOMPARE(m_service->requests().first().method, method);
        if (method == "POST")
            QVERIFY2(result.startsWith(u"Transport:"_s), qPrintable(result)); // a failure, never success
    }

    // A reply past the size limit is refused, whether it declares its length or not.
    void testOversizedReplyIsRefused_data()
    {
        QTest::addColumn<bool>("declared");
        QTest::newRow("declared length") << true;
        QTest::newRow("length unknown until the end") << false;
    }
    void testOversizedReplyIsRefused()
    {
        QFETCH(bool, declared);
        m_api->setMaxReplyBytesForTesting(1024 * 1024);
        Response big = Response::json(200, "{\"x\":\"" + QByteArray(8 * 1024 * 1024, 'a') + "\"}");
        big.noLength = !declared;
        m_service->enqueue(big);

        QCOMPARE(outcome(*m_api, getSite()), u"Transport:服务器返回的数据过大（超过 1 MiB），已停止接收"_s);
        QCOMPARE(m_api->allCookies(), (CookieList{{u"sid"_s, u"secret-session"_s}}));

        // Just below the limit is an ordinary reply.
        m_service->enqueue(Response::json(200, "{\"site_title\":\"" + QByteArray(1000 * 1000, 'b') + "\"}"));
        QCOMPARE(outcome(*m_api, getSite()), u"ok"_s);
    }

    // A reply that drips in, each byte well inside the inactivity timeout, still ends at the
    // overall deadline.
    void testDrippingReplyEndsAtDeadline()
    {
        m_api->setTransferTimeoutForTesting(1000);
        m_api->setRequestDeadlineForTesting(800);
        Response slow = Response::json(200, R"({"site_title":"a title that takes a long while"})");
        slow.dripIntervalMs = 100;
        m_service->enqueue(slow);

        QCOMPARE(outcome(*m_api, getSite()), u"Transport:请求超时，请检查网络后重试"_s);
    }
};

QTEST_GUILESS_MAIN(TransportTrustTest)
#include "tst_transporttrust.moc"
