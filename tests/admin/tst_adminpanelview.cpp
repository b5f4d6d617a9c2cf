// The administration page on the offscreen platform, in the whole window against a scripted
// service: the Mine view's entry by role, the loaded body, the dialogs (cancel, Escape and a
// tap outside send nothing), the error banner with its retry, and 5,000 accounts.

#include "memory_secret_store.h"
#include "quick_find.h"
#include "state/app_state.h"
#include "test_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the real Main.qml window on the offscreen platform against a local TestServer whose
// handler is route(), so every request the app makes gets a scripted answer and is recorded.
// initTestCase loads the app, waits until it is ready and taps nav_2. The slots then run in
// declaration order on that one window and share state: the user set through AppState, the admin
// page left open by earlier slots, the recorded request log, and the m_forbidden and m_userCount
// switches that route() reads. Helpers find items by objectName, wait for dialogs to open or go
// away, and filter the request log.
Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

void typeText(QWindow *window, const QString &text)
{
    // Each character is sent as its own key click from its Latin-1 value, which suits the ASCII
    // texts typed here, such as "abc" and " boss ".
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Parses the JSON text and builds a User from its top-level object; the signed-out case is handled
// by the caller, which passes std::nullopt instead.
User userFrom(const QByteArray &json) { return User::fromJson(QJsonDocument::fromJson(json).object()); }

} // namespace

class AdminPanelViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Keeps every request it answers until clearRequests(); adminRequests() and posts() read this
    // log.
    TestServer m_server;
    // Held by pointer so cleanupTestCase can destroy the engine and its window explicitly.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Root object of m_engine; not owned here.
    QQuickWindow *m_window = nullptr;
    // When true, route() answers 403 to every request except /api/site and /api/me.
    bool m_forbidden = false;
    // Number of accounts route() lists. 3 gives admin, bob and user2;
    // manyUsersBuildOnlyVisibleRows raises it to 5000 and restores it so later slots see three
    // rows.
    int m_userCount = 3;

    QQuickItem *find(const QString &name, QObject *under = nullptr) const
    {
        // When under is given, the search is limited to items below it, which keeps rows and
        // dialogs from matching same-named items elsewhere.
        return findNamed(m_window, name, under);
    }

    void click(QQuickItem *item) { clickItem(m_window, item); }

    QObject *pageStack() const { return m_window->findChild<QObject *>(u"pageStack"_s); }
    // Depth 2 means the admin page is pushed on top of the main view; depth 1 means it has been
    // popped.
    bool settleStack(int depth) const { return settlePageStack(m_window, depth); }

    QQuickItem *page() const { return find(u"adminPanel"_s); }
    // Read afresh on each call from the page's controller property, so it always follows the page
    // currently open.
    QObject *controller() const { return QQmlProperty::read(page(), u"controller"_s).value<QObject *>(); }
    QQuickItem *body() const { return find(u"adminBody"_s, page()); }

    // Requests of this page so far (the tasks tab keeps refreshing its list meanwhile).
    QList<TestServer::Request> adminRequests() const
    {
        QList<TestServer::Request> out;
        for (const auto &r : m_server.requests()) {
            // One full load of the page issues three such requests: info, settings and users.
            if (r.target.startsWith("/api/admin"))
                out << r;
        }
        return out;
    }

    // POST requests the page sent so far.
    QList<QByteArray> posts() const
    {
        QList<QByteArray> out;
        for (const auto &r : m_server.requests()) {
            // Each entry is the target and body joined by a space, for example "/api/admin/clear
            // {}".
            if (r.method == "POST")
                out << r.target + ' ' + r.body;
        }
        return out;
    }

    // Scrolls so that the users card's top is at the top of the body.
    void scrollToUsers()
    {
        // Subtracting 8 leaves a small margin above the card; the wait lets the list build the
        // rows at the new position.
        body()->setProperty("contentY", find(u"usersCard"_s, page())->y() - 8);
        QTest::qWait(50);
    }

    QObject *openDialog()
    {
        QObject *dialog = nullptr;
        // Polls until a child named adminDialog exists and reports opened; returns null if
        // QTest::qWaitFor times out.
        const bool opened = QTest::qWaitFor([&] {
            dialog = page()->findChild<QObject *>(u"adminDialog"_s);
            return dialog && dialog->property("opened").toBool();
        });
        return opened ? dialog : nullptr;
    }

    bool dialogGone()
    {
        // Waits for the dialog object itself to disappear, not merely to be hidden.
        return QTest::qWaitFor([&] { return !page()->findChild<QObject *>(u"adminDialog"_s); });
    }

    Response route(const TestServer::Request &r) const
    {
        const QByteArray path = r.target;
        // These two are answered before the m_forbidden check, so the forbidden switch never
        // affects them. The 401 for /api/me keeps the app signed out; tests set the user through
        // AppState instead.
        if (path == "/api/site")
            return Response::json(200, R"({"site_title":"书站"})");
        if (path == "/api/me")
            return Response::json(401, R"({"error":"未登录"})");
        if (m_forbidden)
            return Response::json(403, R"({"error":"需要管理员权限"})");
        if (path == "/api/admin/info")
            return Response::json(200, R"({"tasks":12,"queued":1,"running":2,"users":3,"max_queue_len":40,
                "rate_limit_per_ip":10,"download_ttl_hours":24})");
        if (path == "/api/admin/settings" && r.method == "GET")
            return Response::json(200, R"({"site_title":"书站","site_owner":"老王","site_notice":"",
                "site_version":"2.1","max_queue_len":30,"disabled":false,"maintenance":true})");
        if (path == "/api/admin/users") {
            // The first two entries are fixed and the loop adds user2 up to user(m_userCount-1),
            // so the list always holds m_userCount accounts. With 5000, the last one is user4999
            // at index 4999.
            QByteArray items = R"({"username":"admin","is_admin":true,"title":"站长"},{"username":"bob"})";
            for (int i = 2; i < m_userCount; ++i)
                items += ",{\"username\":\"user" + QByteArray::number(i) + "\"}";
            return Response::json(200, "{\"items\":[" + items + "]}");
        }
        // Everything else, including every POST command, gets a plain success body.
        return Response::json(200, R"({"ok":true})");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_server.setHandler([this](const TestServer::Request &r) { return route(r); });
        // The server's URL is exported before the engine is created.
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        QQuickStyle::setStyle(u"Material"_s);
        // Preferences go to a file in the temporary directory and secrets stay in memory.
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecretStore::Shared>()));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *app = m_window->property("app").value<QObject *>();
        // Start-up may be slow on the offscreen platform, hence the 15 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);
        // Tapped once here; every later slot expects the view holding adminButton to be current.
        click(find(u"nav_2"_s));
    }

    void cleanupTestCase() { m_engine.reset(); }

    void entryFollowsRole_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("shown");
        QTest::newRow("signed out") << QByteArray() << false;
        QTest::newRow("plain user") << R"({"username":"bob"})"_ba << false;
        QTest::newRow("high rank only") << R"({"username":"hal","high_rank":true})"_ba << false;
        QTest::newRow("administrator") << R"({"username":"admin","is_admin":true})"_ba << true;
    }

    void entryFollowsRole()
    {
        QFETCH(QByteArray, user);
        QFETCH(bool, shown);
        // A null row means signed out.
        AppState::shared().setUser(user.isNull() ? std::nullopt : std::optional<User>(userFrom(user)));
        QQuickItem *button = find(u"adminButton"_s);
        // Only the administrator row shows the button; high_rank alone does not.
        QCOMPARE(button->isVisible(), shown);
        if (!shown)
            return;
        QCOMPARE(button->property("text").toString(), u"站长管理"_s);
        QVERIFY(button->isEnabled());
        // Compared as raw ARGB: the outline uses the same RGB with a lower alpha byte.
        QCOMPARE(button->property("contentColor").value<QColor>().rgba(), 0xFFF5B64Cu);
        QCOMPARE(button->property("outlineColor").value<QColor>().rgba(), 0x99F5B64Cu);
        QVERIFY(QQmlProperty::read(button, u"icon.source"_s)
                    .toUrl()
                    .path()
                    .endsWith(u"/admin_panel_settings_outlined.svg"_s));
        QCOMPARE(QQmlProperty::read(button, u"icon.width"_s).toInt(), 18);
    }

    void opensLoadingThenShowsLoadedBody()
    {
        AppState::shared().setUser(userFrom(R"({"username":"admin","is_admin":true})"));
        // Cleared first so the target list below holds only this load's requests.
        m_server.clearRequests();
        click(find(u"adminButton"_s));
        QVERIFY(page());
        // It starts in the loading state, with nothing of the body shown.
        QVERIFY(controller()->property("loading").toBool());
        QVERIFY(find(u"adminLoading"_s, page())->isVisible());
        QVERIFY(!body()->isVisible());
        QVERIFY(settleStack(2));

        QTRY_VERIFY(body()->isVisible());
        QVERIFY(!find(u"adminLoading"_s, page())->isVisible());
        QVERIFY(!find(u"adminError"_s, page())->isVisible());
        QStringList targets;
        for (const auto &r : adminRequests())
            targets << QString::fromLatin1(r.target);
        QCOMPARE(targets,
                 (QStringList{u"/api/admin/info"_s, u"/api/admin/settings"_s, u"/api/admin/users"_s}));

        // Overview: label and value of each row; no tomato row without an address.
        QStringList rows;
        // The loop stops at the first index with no kv_ row, so it fails if rows are missing or
        // extra ones appear.
        for (int i = 0; QQuickItem *row = find(u"kv_%1"_s.arg(i), page()); ++i) {
            rows << find(u"kvLabel"_s, row)->property("text").toString() + u"="_s
                        + find(u"kvValue"_s, row)->property("text").toString();
        }
        // The info reply carries no minutes value, and the rate row is expected to show a dash in
        // its place.
        QCOMPARE(rows, (QStringList{u"任务总数=12"_s, u"排队中=1"_s, u"下载中=2"_s, u"用户数=3"_s,
                                    u"队列上限=40"_s, u"限流=10 次/- 分钟"_s, u"下载保留=24 小时"_s}));

        QCOMPARE(find(u"siteTitleInput"_s, page())->property("text").toString(), u"书站"_s);
        // The field shows the settings value (30), not the info value (40); the TTL of 24 can only
        // come from info, since the settings reply has none.
        QCOMPARE(find(u"maxQueueLenInput"_s, page())->property("text").toString(), u"30"_s);
        QCOMPARE(find(u"downloadTtlHoursInput"_s, page())->property("text").toString(), u"24"_s);
        QVERIFY(!find(u"disabledRowBox"_s, page())->property("checked").toBool());
        QVERIFY(find(u"maintenanceRowBox"_s, page())->property("checked").toBool());
        QCOMPARE(find(u"saveButton"_s, page())->property("text").toString(), u"保存设置"_s);

        scrollToUsers();
        QQuickItem *first = find(u"userRow_0"_s, page());
        QVERIFY(first);
        QCOMPARE(find(u"rowAvatar"_s, first)->property("text").toString(), u"A"_s);
        // The title is wrapped in U+2068/U+2069 isolation marks. bob has neither a title nor admin
        // rights, so his subtitle is hidden.
        QCOMPARE(find(u"rowSubtitle"_s, first)->property("text").toString(), u"\u2068站长\u2069 · 管理员"_s);
        QVERIFY(!find(u"rowSubtitle"_s, find(u"userRow_1"_s, page()))->isVisible());
    }

    void formEditsStayOnThePage()
    {
        // The numeric field takes any text; the check-box row flips the flag; nothing is sent.
        body()->setProperty("contentY", -10000);
        // The far negative contentY and positionViewAtBeginning together return the list to its
        // top.
        QMetaObject::invokeMethod(body(), "positionViewAtBeginning");
        QTest::qWait(50);
        m_server.clearRequests();
        QQuickItem *queue = find(u"maxQueueLenInput"_s, page());
        // Maps the field into content coordinates and scrolls so it sits 100 px below the top
        // edge.
        body()->setProperty(
            "contentY",
            queue->mapToItem(body()->property("contentItem").value<QQuickItem *>(), QPointF()).y() - 100);
        QTest::qWait(50);
        click(queue);
        // Select-all first so the typed text replaces the loaded "30".
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        typeText(m_window, u"abc"_s);
        QTest::keyClick(m_window, Qt::Key_Return); // Enter does nothing
        QCOMPARE(controller()->property("maxQueueLenInput").toString(), u"abc"_s);
        // Tapping the row and then the box checks that both toggle the same flag.
        click(find(u"disabledRow"_s, page()));
        QVERIFY(controller()->property("disabled").toBool());
        click(find(u"disabledRowBox"_s, page()));
        QVERIFY(!controller()->property("disabled").toBool());
        // Gives any stray request time to arrive before the log is checked.
        QTest::qWait(50);
        QVERIFY(adminRequests().isEmpty());
    }

    void titleDialogAnswers()
    {
        scrollToUsers();
        m_server.clearRequests();
        QQuickItem *row = find(u"userRow_0"_s, page());

        // Cancel, Escape and a tap outside: closed, nothing sent.
        for (int way = 0; way < 3; ++way) {
            click(find(u"titleButton"_s, row));
            QObject *dialog = openDialog();
            QVERIFY(dialog);
            QCOMPARE(dialog->property("title").toString(), u"设置 \u2068admin\u2069 的头衔"_s);
            QCOMPARE(find(u"dialogField"_s, dialog)->property("text").toString(), u"站长"_s);
            if (way == 0)
                click(find(u"dialogCancel"_s, dialog));
            else if (way == 1)
                QTest::keyClick(m_window, Qt::Key_Escape);
            else
                QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(4, m_window->height() - 4));
            QVERIFY(dialogGone());
        }
        QTest::qWait(50);
        QVERIFY(posts().isEmpty());

        click(find(u"titleButton"_s, row));
        QObject *dialog = openDialog();
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        // Padded with spaces; the POST below expects "boss" trimmed.
        typeText(m_window, u" boss "_s);
        QTest::keyClick(m_window, Qt::Key_Return); // Enter does nothing
        QVERIFY(dialog->property("opened").toBool());
        click(find(u"dialogAccept"_s, dialog));
        QVERIFY(dialogGone());
        QTRY_COMPARE(posts(),
                     QList<QByteArray>{R"(/api/admin/set-title {"username":"admin","title":"boss"})"});
        // The page reloads after the command.
        QTRY_COMPARE(adminRequests().size(), 4);
        QTRY_VERIFY(body()->isVisible());
    }

    void passwordDeleteAndClearDialogs()
    {
        scrollToUsers();
        m_server.clearRequests();

        click(find(u"passwordButton"_s, find(u"userRow_1"_s, page())));
        QObject *dialog = openDialog();
        QCOMPARE(dialog->property("title").toString(), u"重置 \u2068bob\u2069 的密码"_s);
        QCOMPARE(find(u"dialogField"_s, dialog)->property("echoMode").toInt(), 2); // TextInput.Password
        // The missing POST is checked after the delete dialog below, together with that dialog's
        // cancel.
        click(find(u"dialogAccept"_s, dialog)); // empty: nothing sent, nothing shown
        QVERIFY(dialogGone());

        click(find(u"deleteButton"_s, find(u"userRow_1"_s, page())));
        dialog = openDialog();
        QCOMPARE(dialog->property("title").toString(), u"删除用户"_s);
        QCOMPARE(find(u"dialogMessage"_s, dialog)->property("text").toString(),
                 u"确定删除用户 \u2068bob\u2069 吗？此操作不可恢复。"_s);
        QVERIFY(!find(u"dialogField"_s, dialog)->isVisible());
        click(find(u"dialogCancel"_s, dialog));
        QVERIFY(dialogGone());
        QTest::qWait(50);
        QVERIFY(posts().isEmpty());
        QVERIFY(!find(u"bottomNotice"_s)->property("shown").toBool());

        // The clear button sits at the end of the list.
        QMetaObject::invokeMethod(body(), "positionViewAtEnd");
        QTest::qWait(50);
        click(find(u"clearButton"_s, page()));
        dialog = openDialog();
        QCOMPARE(dialog->property("title").toString(), u"清空记录"_s);
        QCOMPARE(find(u"dialogMessage"_s, dialog)->property("text").toString(),
                 u"确定清空全部任务记录吗？此操作不可恢复。"_s);
        click(find(u"dialogAccept"_s, dialog));
        QVERIFY(dialogGone());
        QTRY_COMPARE(posts(), QList<QByteArray>{"/api/admin/clear {}"});
        QTRY_VERIFY(body()->isVisible());
    }

    void errorBannerAndRetry()
    {
        // Turns every admin request into a 403; load is invoked directly on the controller.
        m_forbidden = true;
        QMetaObject::invokeMethod(controller(), "load");
        QQuickItem *banner = find(u"adminError"_s, page());
        QTRY_VERIFY(banner->isVisible());
        // The banner shows the error field of the server's reply.
        QCOMPARE(banner->property("message").toString(), u"需要管理员权限"_s);
        QVERIFY(!body()->isVisible());
        QVERIFY(!find(u"adminLoading"_s, page())->isVisible());

        // Reset before the retry so the retried load succeeds.
        m_forbidden = false;
        click(find(u"retryButton"_s, banner));
        QTRY_VERIFY(body()->isVisible());
        QVERIFY(!banner->isVisible());
    }

    // 5,000 accounts: the list holds them all, but only the rows on screen are built.
    void manyUsersBuildOnlyVisibleRows()
    {
        m_userCount = 5000;
        QMetaObject::invokeMethod(controller(), "load");
        QTRY_VERIFY(body()->isVisible());
        // The body's count equals the number of accounts, so every user is a model entry of this
        // list.
        QCOMPARE(body()->property("count").toInt(), 5000);
        const auto rowsBuilt = [&] {
            int rows = 0;
            // Counts children of the content item named userRow_; the bool adds 0 or 1.
            for (QQuickItem *child : body()->property("contentItem").value<QQuickItem *>()->childItems())
                rows += child->objectName().startsWith(u"userRow_"_s);
            return rows;
        };
        scrollToUsers();
        QVERIFY2(rowsBuilt() < 60, qPrintable(QString::number(rowsBuilt())));
        QMetaObject::invokeMethod(body(), "positionViewAtEnd");
        QTest::qWait(50);
        // Row 4999 is the last account, so building it shows the list scrolled to the very end.
        QVERIFY(find(u"userRow_4999"_s, page()));
        QVERIFY2(rowsBuilt() < 60, qPrintable(QString::number(rowsBuilt())));
        m_userCount = 3;
    }

    void backReturnsToMineView()
    {
        // The QPointer becomes null once the page object is deleted, which the wait below relies
        // on.
        QPointer<QQuickItem> panel = page();
        click(find(u"backButton"_s, panel));
        QVERIFY(settleStack(1));
        QTRY_VERIFY(panel.isNull());
        QVERIFY(find(u"mineView"_s)->isVisible());
        QVERIFY(find(u"adminButton"_s)->isVisible());
    }
};

QTEST_MAIN(AdminPanelViewTest)
#include "tst_adminpanelview.moc"
