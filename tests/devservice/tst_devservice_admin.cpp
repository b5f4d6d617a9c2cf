// Administration endpoints: rights, statistics, settings and their refusals, user management,
// clearing records, and the site switched off or in maintenance.
#include "devservice_harness.h"

#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

// Each test slot gets a service started in init and stopped in cleanup. m_admin is signed in as
// the administrator, and m_user as the ordinary account "plain" that init registers. So every test
// starts with exactly two users and no tasks.
class DevServiceAdminTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The administrator signs in before "plain" registers, so both clients hold live sessions.
    // testInfo and testUserManagement rely on exactly these two accounts existing, in this order.
    void init()
    {
        // A fresh service per test: several tests change site-wide settings.
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"20"_s}), qPrintable(m_service.output()));
        // Clients are built from baseUrl, which is only known once the service has started. That
        // is why they are created here and held through unique_ptr rather than as plain members.
        m_admin = std::make_unique<Client>(m_service.baseUrl());
        QCOMPARE(m_admin->login(u"admin"_s, kAdminPassword).status, 200);
        m_user = std::make_unique<Client>(m_service.baseUrl());
        QCOMPARE(m_user->registerUser(u"plain"_s, u"plain-pw"_s).status, 200);
    }

    // Stopping here pairs with the start in init, so site-wide changes such as disabled or
    // maintenance never leak into the next test.
    void cleanup() { m_service.stop(); }

    // Lists one row per administrator endpoint, with its HTTP method. testRights sends the same
    // payload to each and expects every one to refuse both an anonymous client and the ordinary
    // user.
    void testRights_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("info") << QByteArray("GET") << u"/api/admin/info"_s;
        QTest::newRow("settings") << QByteArray("GET") << u"/api/admin/settings"_s;
        QTest::newRow("save settings") << QByteArray("POST") << u"/api/admin/settings"_s;
        QTest::newRow("users") << QByteArray("GET") << u"/api/admin/users"_s;
        QTest::newRow("create") << QByteArray("POST") << u"/api/admin/create-user"_s;
        QTest::newRow("delete") << QByteArray("POST") << u"/api/admin/delete-user"_s;
        QTest::newRow("password") << QByteArray("POST") << u"/api/admin/set-password"_s;
        QTest::newRow("title") << QByteArray("POST") << u"/api/admin/set-title"_s;
        QTest::newRow("clear") << QByteArray("POST") << u"/api/admin/clear"_s;
    }

    void testRights()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // If this payload were ever accepted, set-password would replace the administrator's
        // password and a settings save would set the queue limit to 1. The checks at the end of
        // the test catch both.
        const QByteArray payload =
            R"({"username":"admin","password":"x-123456","title":"t","max_queue_len":1})";
        // The client without a session must get 401, while the signed-in ordinary user must get
        // 403. This separates missing sign-in from missing rights.
        Client anonymous(m_service.baseUrl());
        const HttpReply noSession = anonymous.send(method, path, payload);
        QCOMPARE(noSession.status, 401);
        QCOMPARE(noSession.error(), u"未登录或登录已过期"_s);
        const HttpReply notAdmin = m_user->send(method, path, payload);
        QCOMPARE(notAdmin.status, 403);
        QCOMPARE(notAdmin.error(), u"需要管理员权限"_s);
        // Nothing changed: the administrator still signs in with the old password, limits as before.
        QCOMPARE(Client(m_service.baseUrl()).login(u"admin"_s, kAdminPassword).status, 200);
        // 50 is the queue limit a fresh service reports, as testInfo also checks. Any other value
        // would mean the refused request was applied anyway.
        QCOMPARE(m_admin->get(u"/api/admin/settings"_s).object().value(u"max_queue_len"_s).toInt(), 50);
    }

    void testInfo()
    {
        // One submission makes the "tasks" count 1 below.
        QVERIFY(m_user->submit(kBookSnow, u"txt"_s) > 0);
        const QJsonObject info = m_admin->get(u"/api/admin/info"_s).object();
        // isDouble holds for every JSON number in QJsonValue, so these keys only need to be
        // numbers, not a particular integer form.
        for (const QString &key :
             {u"queued"_s, u"running"_s, u"tasks"_s, u"users"_s, u"max_queue_len"_s, u"rate_limit_per_ip"_s,
              u"rate_limit_window_min"_s, u"download_ttl_hours"_s})
            QVERIFY2(info.value(key).isDouble(), qPrintable(key));
        for (const QString &key :
             {u"tomato_addr"_s, u"site_title"_s, u"site_owner"_s, u"data_dir"_s, u"app_addr"_s})
            QVERIFY2(info.value(key).isString(), qPrintable(key));
        // Two users: the administrator and "plain", both from init.
        QCOMPARE(info.value(u"users"_s).toInt(), 2);
        QCOMPARE(info.value(u"tasks"_s).toInt(), 1);
        QCOMPARE(info.value(u"max_queue_len"_s).toInt(), 50);
        QCOMPARE(info.value(u"download_ttl_hours"_s).toInt(), 24);
        // The reported address must match the URL the harness connects to, in the same string
        // form.
        QCOMPARE(info.value(u"app_addr"_s).toString(), m_service.baseUrl().toString());
    }

    void testSettingsRoundTrip()
    {
        // Every setting is sent back in the loop below, so each value must come back with the same
        // JSON type. For example, 30 must stay a number and "2.1" must stay a string. An empty
        // notice is accepted and stored as empty.
        const QJsonObject form{
            {u"site_title"_s, u"我的书站"_s}, {u"site_owner"_s, u"站长甲"_s}, {u"site_notice"_s, u""_s},
            {u"site_version"_s, u"2.1"_s},    {u"max_queue_len"_s, 30},       {u"download_ttl_hours"_s, 48},
            {u"disabled"_s, false},           {u"maintenance"_s, false},
        };
        const HttpReply saved = m_admin->post(u"/api/admin/settings"_s, form);
        QCOMPARE(saved.status, 200);
        QVERIFY(saved.object().value(u"ok"_s).toBool());
        const QJsonObject settings = m_admin->get(u"/api/admin/settings"_s).object();
        for (auto it = form.begin(); it != form.end(); ++it)
            QCOMPARE(settings.value(it.key()), it.value());
        // rate_limit_per_ip is absent from the form but is still reported, so saving a form does
        // not drop settings it leaves out.
        QVERIFY(settings.value(u"rate_limit_per_ip"_s).isDouble());
        // /api/site is read without a session, so the public site data reflects the saved values
        // straight away.
        const QJsonObject site = Client(m_service.baseUrl()).get(u"/api/site"_s).object();
        QCOMPARE(site.value(u"site_title"_s).toString(), u"我的书站"_s);
        QCOMPARE(site.value(u"site_version"_s).toString(), u"2.1"_s);
        QCOMPARE(site.value(u"site_notice"_s).toString(), u""_s);
        // The info endpoint reads the same stored limit, now 30 instead of 50.
        QCOMPARE(m_admin->get(u"/api/admin/info"_s).object().value(u"max_queue_len"_s).toInt(), 30);
    }

    // Each row is one invalid payload and the exact message expected. testSettingsRefusals also
    // checks that the stored settings stay byte-for-byte unchanged.
    void testSettingsRefusals_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("error");
        // This row pairs a valid title with an invalid limit. Because the whole save must be
        // refused, the title is not applied either.
        QTest::newRow("queue zero") << QByteArray(R"({"site_title":"新","max_queue_len":0})")
                                    << u"队列上限必须在 1 到 1000 之间"_s;
        QTest::newRow("queue negative")
            << QByteArray(R"({"max_queue_len":-5})") << u"队列上限必须在 1 到 1000 之间"_s;
        // A numeric string is refused, and so is 2.5, so the limit must be a JSON integer.
        QTest::newRow("queue text") << QByteArray(R"({"max_queue_len":"50"})")
                                    << u"字段“max_queue_len”必须是整数"_s;
        QTest::newRow("queue fraction")
            << QByteArray(R"({"max_queue_len":2.5})") << u"字段“max_queue_len”必须是整数"_s;
        QTest::newRow("ttl zero") << QByteArray(R"({"download_ttl_hours":0})")
                                  << u"下载保留小时数必须在 1 到 8760 之间"_s;
        QTest::newRow("flag text") << QByteArray(R"({"disabled":"yes"})")
                                   << u"字段“disabled”必须是布尔值（true 或 false）"_s;
        QTest::newRow("title number") << QByteArray(R"({"site_title":5})") << u"字段“site_title”必须是文本"_s;
        QTest::newRow("title empty") << QByteArray(R"({"site_title":"  "})") << u"站点名称不能为空"_s;
        // An unknown key is refused rather than ignored.
        QTest::newRow("unknown key") << QByteArray(R"({"theme":"dark"})") << u"未知的设置项“theme”"_s;
        QTest::newRow("not object") << QByteArray("[1]") << u"请求体必须是 JSON 对象"_s;
        // Texts every client shows: no control characters, no reordering, one line where one is meant.
        QTest::newRow("title with NUL")
            << QByteArray(R"({"site_title":"书站\u0000"})") << u"站点名称不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("title with BEL")
            << QByteArray(R"({"site_title":"书\u0007站"})") << u"站点名称不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("title with RLO") << QByteArray(R"({"site_title":"书站\u202egpj.exe"})")
                                        << u"站点名称不能包含控制字符或文字方向控制符"_s;
        // C1 controls (U+0080 to U+009F) are refused as well as ASCII controls.
        QTest::newRow("owner with C1")
            << QByteArray(R"({"site_owner":"站长\u009b31m"})") << u"站长不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("version with escape")
            << QByteArray(R"({"site_version":"1.0\u001bc"})") << u"版本号不能包含控制字符或文字方向控制符"_s;
        // A line break in the title gets its own message, separate from the control-character one.
        QTest::newRow("title on two lines")
            << QByteArray(R"({"site_title":"书\n站"})") << u"站点名称不能包含换行"_s;
        // The notice may contain line breaks, as testNoticeKeepsItsLines shows. This row is
        // refused for the U+2067 bidi isolate, not for its newline.
        QTest::newRow("notice with bidi isolate") << QByteArray(R"({"site_notice":"第一行\n\u2067第二行"})")
                                                  << u"公告不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("notice with NUL")
            << QByteArray(R"({"site_notice":"a\u0000b"})") << u"公告不能包含控制字符或文字方向控制符"_s;
    }

    // CRLF is stored as LF and a bare LF is kept. So "第一行\r\n第二行\n第三行" reads back with "\n" only.
    void testNoticeKeepsItsLines()
    {
        const HttpReply saved = m_admin->send("POST", u"/api/admin/settings"_s,
                                              QByteArray(R"({"site_notice":"第一行\r\n第二行\n第三行"})"));
        QCOMPARE(saved.status, 200);
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).object().value(u"site_notice"_s).toString(),
                 u"第一行\n第二行\n第三行"_s);
    }

    // Titles the administrator gives users follow the same text rules as the site texts, with the
    // same separate message for line breaks.
    void testUserTitlesRefuseControls_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("error");
        QTest::newRow("NUL") << u"书\u0000虫"_s << u"头衔不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("BEL") << u"书虫\u0007"_s << u"头衔不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("RLO") << u"\u202e虫书"_s << u"头衔不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("line break") << u"书\n虫"_s << u"头衔不能包含换行"_s;
    }

    // After each refusal, the title of "plain" reads back empty. toString gives an empty string
    // whether the title is missing or empty.
    void testUserTitlesRefuseControls()
    {
        QFETCH(QString, title);
        QFETCH(QString, error);
        const HttpReply reply =
            m_admin->post(u"/api/admin/set-title"_s, {{u"username"_s, u"plain"_s}, {u"title"_s, title}});
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), error);
        QCOMPARE(m_user->get(u"/api/me"_s).object().value(u"user"_s).toObject().value(u"title"_s).toString(),
                 QString());
    }

    // The raw body is compared rather than single keys, so a change to any setting, including
    // valid keys in the same payload, fails the row.
    void testSettingsRefusals()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        const QByteArray before = m_admin->get(u"/api/admin/settings"_s).body;
        const HttpReply reply = m_admin->send("POST", u"/api/admin/settings"_s, payload);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), error);
        QCOMPARE(m_admin->get(u"/api/admin/settings"_s).body, before); // nothing applied, not even valid keys
    }

    void testUserManagement()
    {
        // Returns usernames in the order the endpoint lists them. The comparisons below expect
        // creation order: admin, plain, then new accounts.
        auto usernames = [this] {
            QStringList names;
            for (const QJsonValue &u :
                 m_admin->get(u"/api/admin/users"_s).object().value(u"items"_s).toArray())
                names << u.toObject().value(u"username"_s).toString();
            return names;
        };
        QCOMPARE(usernames(), (QStringList{u"admin"_s, u"plain"_s}));
        const QJsonObject newUser{{u"username"_s, u"小明"_s}, {u"password"_s, u"xiaoming-1"_s}};
        QCOMPARE(m_admin->post(u"/api/admin/create-user"_s, newUser).status, 200);
        // Creating the same username a second time gives 409 and adds nothing.
        QCOMPARE(m_admin->post(u"/api/admin/create-user"_s, newUser).status, 409);
        // A one-character password is refused with 400. The list check at 198 shows the account
        // was not created.
        QCOMPARE(
            m_admin
                ->post(u"/api/admin/create-user"_s, {{u"username"_s, u"短密码"_s}, {u"password"_s, u"1"_s}})
                .status,
            400);
        QCOMPARE(usernames(), (QStringList{u"admin"_s, u"plain"_s, u"小明"_s}));

        Client xiaoming(m_service.baseUrl());
        QCOMPARE(xiaoming.login(u"小明"_s, u"xiaoming-1"_s).status, 200);

        QCOMPARE(
            m_admin->post(u"/api/admin/set-title"_s, {{u"username"_s, u"小明"_s}, {u"title"_s, u"书虫"_s}})
                .status,
            200);
        QCOMPARE(xiaoming.get(u"/api/me"_s).object().value(u"user"_s).toObject().value(u"title"_s).toString(),
                 u"书虫"_s);
        // Setting a title for an unknown username gives 404.
        QCOMPARE(
            m_admin->post(u"/api/admin/set-title"_s, {{u"username"_s, u"nobody"_s}, {u"title"_s, u"x"_s}})
                .status,
            404);

        // A new password ends the user's sessions; the old password stops working.
        QCOMPARE(m_admin
                     ->post(u"/api/admin/set-password"_s,
                            {{u"username"_s, u"小明"_s}, {u"password"_s, u"xiaoming-2"_s}})
                     .status,
                 200);
        // The session opened before the password change is no longer valid. A login with the old
        // password fails with 400, not 401.
        QCOMPARE(xiaoming.get(u"/api/me"_s).status, 401);
        QCOMPARE(Client(m_service.baseUrl()).login(u"小明"_s, u"xiaoming-1"_s).status, 400);
        QCOMPARE(xiaoming.login(u"小明"_s, u"xiaoming-2"_s).status, 200);

        // The signed-in administrator cannot delete its own account. An unknown name gives 404.
        // Deleting 小明 also ends that account's open session and refuses any further login.
        const HttpReply self = m_admin->post(u"/api/admin/delete-user"_s, {{u"username"_s, u"admin"_s}});
        QCOMPARE(self.status, 400);
        QCOMPARE(self.error(), u"不能删除当前登录的管理员账号"_s);
        QCOMPARE(m_admin->post(u"/api/admin/delete-user"_s, {{u"username"_s, u"nobody"_s}}).status, 404);
        QCOMPARE(m_admin->post(u"/api/admin/delete-user"_s, {{u"username"_s, u"小明"_s}}).status, 200);
        QCOMPARE(usernames(), (QStringList{u"admin"_s, u"plain"_s}));
        QCOMPARE(xiaoming.get(u"/api/me"_s).status, 401);
        QCOMPARE(Client(m_service.baseUrl()).login(u"小明"_s, u"xiaoming-2"_s).status, 400);
    }

    // Clearing removes both the finished task and the second submission, and the download URL of
    // the finished task then answers 404.
    void testClearRecords()
    {
        const qint64 done = m_user->submit(kBookSnow, u"txt"_s);
        // Blocks until the task reaches "done", so a download URL exists before the records are
        // cleared.
        const QString url = m_user->waitForState(done, {u"done"_s}).value(u"download_url"_s).toString();
        QVERIFY(!url.isEmpty());
        QVERIFY(m_user->submit(kBookShanhai, u"txt"_s) > 0);
        const HttpReply cleared = m_admin->send("POST", u"/api/admin/clear"_s, "{}");
        QCOMPARE(cleared.status, 200);
        const QJsonObject list = m_user->get(u"/api/tasks"_s).object();
        QCOMPARE(list.value(u"items"_s).toArray().size(), 0);
        QCOMPARE(list.value(u"running"_s).toInt(), 0);
        QCOMPARE(m_admin->get(u"/api/admin/info"_s).object().value(u"tasks"_s).toInt(), 0);
        QCOMPARE(m_user->get(url).status, 404);
        // Numbering goes on, so that a reader left open on an old task never sees another book.
        QVERIFY(m_user->submit(kBookSnow, u"txt"_s) > done + 1);
    }

    // A disabled site answers 503 with one message for reading, task listing, submitting and
    // registering. Login gets a different message. Only the administrator can still sign in and
    // search, and switching the flag off restores normal answers.
    void testSiteDisabled()
    {
        // The body carries only "disabled", so a partial save leaves the other settings as they
        // were.
        QCOMPARE(m_admin->post(u"/api/admin/settings"_s, {{u"disabled"_s, true}}).status, 200);
        QCOMPARE(Client(m_service.baseUrl()).get(u"/api/site"_s).object().value(u"disabled"_s).toBool(),
                 true);
        const QString closed = u"站点已关闭，暂停服务"_s;
        Client anonymous(m_service.baseUrl());
        QCOMPARE(anonymous.get(u"/api/search?q=abc"_s).status, 503);
        QCOMPARE(anonymous.get(u"/api/search?q=abc"_s).error(), closed);
        QCOMPARE(m_user->get(u"/api/tasks"_s).error(), closed);
        QCOMPARE(m_user->post(u"/api/tasks"_s, {{u"book_id"_s, kBookSnow}, {u"format"_s, u"txt"_s}}).status,
                 503);
        QCOMPARE(anonymous.registerUser(u"newbie"_s, u"newbie-pw"_s).status, 503);
        const HttpReply login = anonymous.login(u"plain"_s, u"plain-pw"_s);
        QCOMPARE(login.status, 503);
        QCOMPARE(login.error(), u"站点已关闭，仅管理员可以登录"_s);
        // The administrator keeps working and can open the site again.
        QCOMPARE(Client(m_service.baseUrl()).login(u"admin"_s, kAdminPassword).status, 200);
        QCOMPARE(m_admin->get(u"/api/search?q=%E5%B1%B1%E6%B5%B7"_s).status, 200);
        QCOMPARE(m_admin->post(u"/api/admin/settings"_s, {{u"disabled"_s, false}}).status, 200);
        // The same anonymous client that got 503 above now gets 200, so the service keeps no
        // lingering refusal once the flag is off.
        QCOMPARE(anonymous.get(u"/api/search?q=abc"_s).status, 200);
    }

    // Maintenance refuses only registering and submitting, with one message. Searching, listing
    // tasks and signing in go on.
    void testMaintenance()
    {
        QCOMPARE(m_admin->post(u"/api/admin/settings"_s, {{u"maintenance"_s, true}}).status, 200);
        const QString message = u"站点维护中，暂停注册和提交新任务"_s;
        const HttpReply submit =
            m_user->post(u"/api/tasks"_s, {{u"book_id"_s, kBookSnow}, {u"format"_s, u"txt"_s}});
        QCOMPARE(submit.status, 503);
        QCOMPARE(submit.error(), message);
        Client anonymous(m_service.baseUrl());
        QCOMPARE(anonymous.registerUser(u"newbie"_s, u"newbie-pw"_s).error(), message);
        // Reading and signing in go on.
        QCOMPARE(anonymous.get(u"/api/search?q=abc"_s).status, 200);
        QCOMPARE(m_user->get(u"/api/tasks"_s).status, 200);
        QCOMPARE(anonymous.login(u"plain"_s, u"plain-pw"_s).status, 200);
        // The administrator can still submit during maintenance, unlike m_user above.
        QVERIFY(m_admin->submit(kBookSnow, u"txt"_s) > 0);
    }

private:
    DevService m_service;
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_user;
};

QTEST_GUILESS_MAIN(DevServiceAdminTest)
#include "tst_devservice_admin.moc"
