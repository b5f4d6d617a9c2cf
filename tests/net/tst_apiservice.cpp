// ApiService against a scripted local server: the exact requests each endpoint sends, the
// cookies it keeps, and how each kind of reply or transport failure ends.

#include "coro_test.h"
#include "net/api_service.h"
#include "test_server.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

using Call = std::function<QCoro::Task<>(ApiService &)>;
// Registering the std::function type lets one table column hold a call. Each call awaits one
// endpoint and throws its result away.
Q_DECLARE_METATYPE(Call)

class ApiServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Replaced in init() for every test, together with the server, so no cookies or queued replies
    // carry over from one test to the next.
    std::unique_ptr<ApiService> m_api;

    // The request the server recorded most recently. Call it only after at least one request has
    // reached the server.
    const TestServer::Request &last() const { return m_server->requests().constLast(); }

    // Runs the task to its end and turns the outcome into one comparable string: "Api:" plus the
    // message, "Decode", "Transport:" plus the text, or "ok" when nothing was thrown. Exceptions
    // of any other type pass through.
    template<typename T>
    QString failureText(QCoro::Task<T> task)
    {
        try {
            runSync(std::move(task));
        } catch (const ApiException &e) {
            return u"Api:"_s + e.message();
        } catch (const DecodeError &) {
            return u"Decode"_s;
        } catch (const TransportError &e) {
            return u"Transport:"_s + e.text();
        }
        return u"ok"_s;
    }

private slots:
    // A fresh listening server for each test, with an ApiService aimed at its base URL.
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->listen());
        m_api = ApiService::createForTesting(m_server->baseUrl());
    }

    // An empty jar means no Cookie header at all. A GET without a body still carries exactly one
    // Content-Type: application/json header.
    void testGetCarriesContentTypeAndNoCookieWhenJarEmpty()
    {
        m_server->enqueue(TestServer::Response::json(200, "{}"));
        runSync(m_api->fetchSiteConfig());
        QCOMPARE(last().method, QByteArray("GET"));
        QCOMPARE(last().target, QByteArray("/api/site"));
        QCOMPARE(last().headerCount("Content-Type"), 1);
        QCOMPARE(last().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(last().headerCount("Cookie"), 0);
        QVERIFY(last().body.isEmpty());
    }

    // Cookies set by a 401 reply are still kept, and the far-off Expires keeps sid alive. A 401
    // reports a fixed message whatever its body says.
    void testCookiesFromAnyStatusAreKeptAndSent()
    {
        m_server->enqueue(TestServer::Response::json(
            401, R"({"error":"x"})",
            {"Set-Cookie: a=1; Path=/",
             "Set-Cookie: sid=abc; Expires=Wed, 21 Oct 2099 07:28:00 GMT; HttpOnly"}));
        QCOMPARE(failureText(m_api->fetchSiteConfig()), u"Api:未登录或登录已过期"_s);
        QCOMPARE(m_api->allCookies(), (CookieList{{u"a"_s, u"1"_s}, {u"sid"_s, u"abc"_s}}));

        // "oops" is not JSON, so a 500 reply reports a parse failure with the status. The request
        // carries both cookies as "a=1; sid=abc", and this reply's a=2 shows up on the next
        // request.
        m_server->enqueue(TestServer::Response::json(500, "oops", {"Set-Cookie: a=2"}));
        QCOMPARE(failureText(m_api->fetchSiteConfig()), u"Api:响应解析失败 (500)"_s);
        QCOMPARE(last().header("Cookie"), QByteArray("a=1; sid=abc"));

        m_server->enqueue(TestServer::Response::json(200, R"({"user":null})"));
        QCOMPARE(runSync(m_api->fetchMe()), std::nullopt);
        QCOMPARE(last().header("Cookie"), QByteArray("a=2; sid=abc"));
        QCOMPARE(last().headerCount("Content-Type"), 1);
    }

    // Each endpoint: the method, target and body bytes it sends.
    void testRequests_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");

        // Adds one table row per endpoint. An empty body string means the request must carry no
        // body bytes.
        const auto row = [](const char *name, Call call, const char *reply, const char *method,
                            const char *target, const char *body) {
            QTest::newRow(name) << call << QByteArray(reply) << QByteArray(method) << QByteArray(target)
                                << QByteArray(body);
        };
        row(
            "me", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchMe(); }, "{}", "GET", "/api/me", "");
        // The username goes out untrimmed. The quote is escaped and the Chinese is written as raw
        // UTF-8 inside the JSON.
        row(
            "login", [](ApiService &a) -> QCoro::Task<> { co_await a.login(u" bob "_s, u"p\"w 密"_s); }, "{}",
            "POST", "/api/login", "{\"username\":\" bob \",\"password\":\"p\\\"w 密\"}");
        row(
            "register", [](ApiService &a) -> QCoro::Task<> { co_await a.registerUser(u"a"_s, u"b"_s); }, "{}",
            "POST", "/api/register", R"({"username":"a","password":"b"})");
        // The query is percent-encoded with spaces as '+'. &, =, / and ? are escaped, so they
        // cannot break up the query string.
        row(
            "search", [](ApiService &a) -> QCoro::Task<> { co_await a.searchBooks(u"a b&c=d/e?"_s); }, "{}",
            "GET", "/api/search?q=a+b%26c%3Dd%2Fe%3F", "");
        row(
            "search chinese", [](ApiService &a) -> QCoro::Task<> { co_await a.searchBooks(u"红楼 梦"_s); },
            "{}", "GET", "/api/search?q=%E7%BA%A2%E6%A5%BC+%E6%A2%A6", "");
        // The submit reply includes an id, which is why this row does not use an empty object.
        row(
            "submit", [](ApiService &a) -> QCoro::Task<> { co_await a.submitTask(u"7230"_s, u"epub"_s); },
            R"({"id":1})", "POST", "/api/tasks", R"({"book_id":"7230","format":"epub"})");
        row(
            "meta", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchBookMeta(7); }, "{}", "GET",
            "/api/book/7/meta", "");
        row(
            "chapters", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchChapters(7); }, "[]", "GET",
            "/api/book/7/chapters", "");
        // The chapter endpoint replies with plain text, not JSON.
        row(
            "chapter", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchChapterContent(7, 0); }, "text",
            "GET", "/api/book/7/chapter/0", "");
        row(
            "tasks", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchTasks(); }, "{}", "GET",
            "/api/tasks", "");
        // book_id is encoded like the search query, so the space becomes '+'.
        row(
            "tasks of book", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchTasks(u"7230 abc"_s); },
            "{}", "GET", "/api/tasks?book_id=7230+abc", "");
        row(
            "cancel", [](ApiService &a) -> QCoro::Task<> { co_await a.cancelTask(42); }, "{}", "DELETE",
            "/api/tasks/42", "");
        row(
            "users", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchUsers(); }, "{}", "GET",
            "/api/admin/users", "");
        row(
            "info", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchAdminInfo(); }, "{}", "GET",
            "/api/admin/info", "");
        row(
            "settings", [](ApiService &a) -> QCoro::Task<> { co_await a.fetchAdminSettings(); }, "{}", "GET",
            "/api/admin/settings", "");
        row(
            "save settings",
            [](ApiService &a) -> QCoro::Task<> {
                // The expected body has the members in the order given here, with the number and
                // the boolean unquoted. Bodies are compared byte for byte.
                JsonMembers settings{
                    {u"site_title"_s, u"T"_s}, {u"max_queue_len"_s, 5}, {u"disabled"_s, false}};
                co_await a.saveAdminSettings(settings);
            },
            R"({"ok":true})", "POST", "/api/admin/settings",
            R"({"site_title":"T","max_queue_len":5,"disabled":false})");
        row(
            "create user", [](ApiService &a) -> QCoro::Task<> { co_await a.createUser(u"u"_s, u" p "_s); },
            "{}", "POST", "/api/admin/create-user", R"({"username":"u","password":" p "})");
        row(
            "delete user", [](ApiService &a) -> QCoro::Task<> { co_await a.deleteUser(u"u"_s); }, "{}",
            "POST", "/api/admin/delete-user", R"({"username":"u"})");
        row(
            "set password",
            [](ApiService &a) -> QCoro::Task<> { co_await a.setUserPassword(u"u"_s, u"n"_s); }, "{}", "POST",
            "/api/admin/set-password", R"({"username":"u","password":"n"})");
        // A null title is sent as an empty string, not as JSON null.
        row(
            "set empty title",
            [](ApiService &a) -> QCoro::Task<> { co_await a.setUserTitle(u"u"_s, QString()); }, "{}", "POST",
            "/api/admin/set-title", R"({"username":"u","title":""})");
        // Commands that take no arguments still send the body "{}", never an empty body.
        row(
            "clear", [](ApiService &a) -> QCoro::Task<> { co_await a.clearRecords(); }, "{}", "POST",
            "/api/admin/clear", "{}");
        row(
            "logout", [](ApiService &a) -> QCoro::Task<> { co_await a.logout(); }, "{}", "POST",
            "/api/logout", "{}");
    }
    // Exactly one recorded request per call: an endpoint sends nothing before or after its own
    // request.
    void testRequests()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);

        m_server->enqueue(TestServer::Response::json(200, reply));
        runSync(call(*m_api));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(last().method, method);
        QCOMPARE(last().target, target);
        QCOMPARE(last().body, body);
        QCOMPARE(last().header("Content-Type"), QByteArray("application/json"));
    }

    // Logout sends the cookies it had, then ends with an empty jar, even though its reply sets
    // fresh=1.
    void testLogoutEmptiesJarEvenWhenReplySetsCookies()
    {
        m_api->restoreCookies({{u"sid"_s, u"abc"_s}});
        m_server->enqueue(TestServer::Response::json(200, "{}", {"Set-Cookie: fresh=1"}));
        runSync(m_api->logout());
        QCOMPARE(last().header("Cookie"), QByteArray("sid=abc"));
        QVERIFY(m_api->allCookies().isEmpty());
    }

    // A dropped connection still empties the jar, and logout does not throw, since runSync would
    // pass an exception on.
    void testLogoutWhenUnreachable()
    {
        m_api->restoreCookies({{u"sid"_s, u"abc"_s}});
        m_server->setHandler([](const auto &) { return TestServer::Response::dropped(); });
        runSync(m_api->logout());
        QVERIFY(m_api->allCookies().isEmpty());
    }

    // A 404 with a body that is not JSON ends cancelTask without an exception.
    void testCancelSwallowsEverything()
    {
        m_server->enqueue(TestServer::Response::json(404, "not json"));
        runSync(m_api->cancelTask(42));
        // The network layer retries once on a connection closed without reply: drop every time.
        m_server->setHandler([](const auto &) { return TestServer::Response::dropped(); });
        runSync(m_api->cancelTask(43));
        // The targets show that both cancels reached the server. Checking only the first and last
        // entries leaves room for the retried request in between.
        QCOMPARE(m_server->requests().constFirst().target, QByteArray("/api/tasks/42"));
        QCOMPARE(m_server->requests().constLast().target, QByteArray("/api/tasks/43"));
    }

    // A transport failure throws TransportError and leaves the jar empty.
    void testTransportFailureStoresNoCookies()
    {
        m_server->setHandler([](const auto &) { return TestServer::Response::dropped(); });
        const QString text = failureText(m_api->fetchSiteConfig());
        QVERIFY2(text.startsWith(u"Transport:"_s), qPrintable(text));
        QVERIFY(m_api->allCookies().isEmpty());
    }

    // The URL is read before the server is destroyed. The closed port then refuses the connection,
    // and the refusal has its own message.
    void testConnectionRefused()
    {
        const QString url = m_server->baseUrl();
        m_server.reset();
        auto api = ApiService::createForTesting(url);
        QCOMPARE(failureText(api->fetchMe()), u"Transport:无法连接服务器（连接被拒绝）"_s);
    }

    // With a 300 ms transfer timeout, a server that never answers ends in the timeout message, not
    // a hang.
    void testHungRequestTimesOut()
    {
        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(TestServer::Response::hung());
        QCOMPARE(failureText(m_api->fetchTasks()), u"Transport:请求超时，请检查网络后重试"_s);
    }

    // The base URL is refused when the service is made. After that every request fails as a
    // transport error carrying baseUrlError() as its text.
    void testRefusedBaseUrlFailsEveryRequest()
    {
        auto api = ApiService::createForTesting(u"http://novel.example.com"_s);
        QVERIFY(!api->baseUrlError().isEmpty());
        QCOMPARE(failureText(api->fetchSiteConfig()), u"Transport:"_s + api->baseUrlError());
    }

    // The edges of the success range: 299 still decodes, while 300 and 400 are server errors with
    // the status in the message.
    void testSuccessStatusRange_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("200") << 200 << u"ok"_s;
        QTest::newRow("299") << 299 << u"ok"_s;
        QTest::newRow("300") << 300 << u"Api:服务器错误 (300)"_s;
        QTest::newRow("400") << 400 << u"Api:服务器错误 (400)"_s;
    }
    void testSuccessStatusRange()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        m_server->enqueue(TestServer::Response::json(status, R"({"site_title":"T"})"));
        QCOMPARE(failureText(m_api->fetchSiteConfig()), outcome);
    }

    // fetchMe gives nullopt for a 401, even with a body that is not JSON, and for a user that is
    // not an object. Fields that are missing take defaults (false, false, nullopt). A 500 still
    // throws.
    void testMe()
    {
        m_server->enqueue(TestServer::Response::json(401, "not even json"));
        QCOMPARE(runSync(m_api->fetchMe()), std::nullopt);
        m_server->enqueue(TestServer::Response::json(200, R"({"user":"bob"})"));
        QCOMPARE(runSync(m_api->fetchMe()), std::nullopt);
        m_server->enqueue(TestServer::Response::json(200, R"({"user":{"username":"bob"}})"));
        QCOMPARE(runSync(m_api->fetchMe()),
                 (std::optional<User>(User{u"bob"_s, false, false, std::nullopt})));
        m_server->enqueue(TestServer::Response::json(500, "{}"));
        QCOMPARE(failureText(m_api->fetchMe()), u"Api:服务器错误 (500)"_s);
    }

    // A login reply of "ok": false with an error comes back inside LoginResponse instead of being
    // thrown, unlike a register refused with status 400. A 200 reply without a user field is a
    // decode failure.
    void testLoginReplies()
    {
        m_server->enqueue(TestServer::Response::json(200, R"({"ok":false,"error":"密码错误"})"));
        const LoginResponse refused = runSync(m_api->login(u"a"_s, u"b"_s));
        QCOMPARE(refused.error, std::optional<QString>(u"密码错误"_s));
        QVERIFY(!refused.user);
        m_server->enqueue(TestServer::Response::json(400, R"({"error":"用户名已存在"})"));
        QCOMPARE(failureText(m_api->registerUser(u"a"_s, u"b"_s)), u"Api:用户名已存在"_s);
        m_server->enqueue(TestServer::Response::json(200, R"({"token":5})"));
        QCOMPARE(failureText(m_api->login(u"a"_s, u"b"_s)), u"Decode"_s);
    }

    // Commands and submissions whose 2xx reply says "ok": false are failures.
    void testOkFalseIsAFailure_data()
    {
        // A missing "ok" counts as success, and so does an empty object. "ok": false without error
        // text falls back to 操作失败. A string "false" is a decode error, and an empty 200 body is a
        // parse failure.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");
        const Call submit = [](ApiService &a) -> QCoro::Task<> { co_await a.submitTask(u"1"_s, u"txt"_s); };
        const Call create = [](ApiService &a) -> QCoro::Task<> { co_await a.createUser(u"u"_s, u"p"_s); };
        const Call clear = [](ApiService &a) -> QCoro::Task<> { co_await a.clearRecords(); };
        QTest::newRow("submit refused with text")
            << submit << QByteArray(R"({"ok":false,"error":"队列已满"})") << u"Api:队列已满"_s;
        QTest::newRow("submit refused without text")
            << submit << QByteArray(R"({"ok":false})") << u"Api:操作失败"_s;
        QTest::newRow("submit ok true")
            << submit << QByteArray(R"({"ok":true,"id":3,"position":1})") << u"ok"_s;
        QTest::newRow("submit without ok") << submit << QByteArray(R"({"id":3})") << u"ok"_s;
        QTest::newRow("create refused")
            << create << QByteArray(R"({"ok":false,"error":"用户已存在"})") << u"Api:用户已存在"_s;
        QTest::newRow("create done") << create << QByteArray(R"({"ok":true})") << u"ok"_s;
        QTest::newRow("create empty object") << create << QByteArray("{}") << u"ok"_s;
        QTest::newRow("clear refused") << clear << QByteArray(R"({"ok":false})") << u"Api:操作失败"_s;
        QTest::newRow("clear mistyped ok") << clear << QByteArray(R"({"ok":"false"})") << u"Decode"_s;
        QTest::newRow("command empty body") << clear << QByteArray() << u"Api:响应解析失败 (200)"_s;
    }
    void testOkFalseIsAFailure()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        m_server->enqueue(TestServer::Response::json(200, reply));
        QCOMPARE(failureText(call(*m_api)), outcome);
    }

    // For both commands and fetches, a 4xx reply fails with the error text from the body.
    void testCommandRefusedWithStatus()
    {
        m_server->enqueue(TestServer::Response::json(400, R"({"error":"密码太短"})"));
        QCOMPARE(failureText(m_api->setUserPassword(u"u"_s, u"p"_s)), u"Api:密码太短"_s);
        m_server->enqueue(TestServer::Response::json(403, R"({"error":"需要管理员权限"})"));
        QCOMPARE(failureText(m_api->fetchUsers()), u"Api:需要管理员权限"_s);
    }

    // A JSON object or scalar where an array is expected is a format error, whatever the status.
    // An empty or HTML body is a parse failure that shows the status. A bad element, or a title
    // that is not text, is a decode error. A missing title reads as empty, so two chapters give
    // "2:一,".
    void testChapterList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("empty list") << 200 << QByteArray("[]") << u"0"_s;
        QTest::newRow("two") << 200 << QByteArray(R"([{"title":"一"},{"href":"x"}])") << u"2:一,"_s;
        QTest::newRow("error object with 404")
            << 404 << QByteArray(R"({"error":"任务不存在"})") << u"Api:响应格式错误"_s;
        QTest::newRow("401 object") << 401 << QByteArray(R"({"error":"x"})") << u"Api:响应格式错误"_s;
        QTest::newRow("empty body") << 200 << QByteArray() << u"Api:响应解析失败 (200)"_s;
        QTest::newRow("html 502") << 502 << QByteArray("<html>") << u"Api:响应解析失败 (502)"_s;
        QTest::newRow("scalar") << 200 << QByteArray("3") << u"Api:响应格式错误"_s;
        QTest::newRow("element not object") << 200 << QByteArray(R"([{"title":"a"},1])") << u"Decode"_s;
        QTest::newRow("title number") << 200 << QByteArray(R"([{"title":1}])") << u"Decode"_s;
    }
    // Builds the outcome as the count, followed by ':' and the titles joined by commas when the
    // list is not empty. An empty list gives just "0".
    void testChapterList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        m_server->enqueue(TestServer::Response::json(status, body));
        QString got;
        try {
            const QList<Chapter> chapters = runSync(m_api->fetchChapters(3));
            got = QString::number(chapters.size());
            if (!chapters.isEmpty()) {
                QStringList titles;
                for (const Chapter &c : chapters)
                    titles << c.title;
                got += u':' + titles.join(u',');
            }
        } catch (const ApiException &e) {
            got = u"Api:"_s + e.message();
        } catch (const DecodeError &) {
            got = u"Decode"_s;
        }
        QCOMPARE(got, outcome);
    }

    // A chapter's text only comes from a 2xx reply; an error reply fails with the
    // service's own words.
    void testChapterContent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("text") << 200 << QByteArray("第一章\n正文") << u"第一章\n正文"_s;
        QTest::newRow("empty chapter") << 200 << QByteArray() << QString();
        QTest::newRow("invalid utf8") << 200 << QByteArray("\xFF\xFE") << u"Decode"_s;
        QTest::newRow("401") << 401 << QByteArray("whatever") << u"Api:未登录或登录已过期"_s;
        QTest::newRow("json error") << 404 << QByteArray(R"({"error":"章节尚未下载"})")
                                    << u"Api:章节尚未下载"_s;
        QTest::newRow("plain error text") << 500 << QByteArray("  内部错误 \n") << u"Api:内部错误"_s;
        QTest::newRow("empty error body") << 500 << QByteArray() << u"Api:服务器错误 (500)"_s;
        QTest::newRow("json without error") << 503 << QByteArray("{}") << u"Api:服务器错误 (503)"_s;
        QTest::newRow("json error not text")
            << 500 << QByteArray(R"({"error":1})") << u"Api:服务器错误 (500)"_s;
        QTest::newRow("binary error body") << 500 << QByteArray("\xFF") << u"Api:服务器错误 (500)"_s;
    }
    void testChapterContent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // Built by hand so that the reply is labelled text/plain, not the JSON that Response::json
        // produces.
        TestServer::Response r;
        r.status = status;
        r.body = body;
        r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
        m_server->enqueue(r);
        QString got;
        try {
            got = runSync(m_api->fetchChapterContent(1, 2));
        } catch (const ApiException &e) {
            got = u"Api:"_s + e.message();
        } catch (const DecodeError &) {
            got = u"Decode"_s;
        }
        QCOMPARE(got, outcome);
    }

    // "items": null and a missing items member both read as an empty list, while an item that is
    // not an object is a decode error.
    void testUsersAndSearchDefaults()
    {
        m_server->enqueue(TestServer::Response::json(200, R"({"items":null})"));
        QVERIFY(runSync(m_api->fetchUsers()).isEmpty());
        m_server->enqueue(TestServer::Response::json(200, R"({"items":[1]})"));
        QCOMPARE(failureText(m_api->fetchUsers()), u"Decode"_s);
        m_server->enqueue(TestServer::Response::json(200, "{}"));
        QVERIFY(runSync(m_api->searchBooks(u"x"_s)).isEmpty());
        m_server->enqueue(TestServer::Response::json(200, R"({"items":[{"book_id":"1","title":"书"}]})"));
        QCOMPARE(runSync(m_api->searchBooks(u"x"_s)).first().title, u"书"_s);
    }
};

// The tests need no GUI, so QTEST_GUILESS_MAIN only creates a core application.
QTEST_GUILESS_MAIN(ApiServiceTest)
#include "tst_apiservice.moc"
