// The QML screens on the offscreen platform: start-up with the service unreachable, the
// root view's destinations, the shared components in both themes, the login page, the mine
// view and the bottom notice. One window runs through the functions in order, as a person
// would use it.

#include "common/desktop_notifier.h"
#include "coro_test.h"
#include "memory_secret_store.h"
#include "quick_find.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "state/theme.h"

#include <QMetaMethod>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Loads the application once, with TARVO_BASE_URL pointing at a closed port, and runs its test
// functions in declaration order against that one window, so each function starts from the screen
// and state the earlier ones left. Some functions drive the real screens by clicking items found
// by object name; others build small QML snippets with create() and check their layout and
// colours. AppState, Notices, AppTheme and DesktopNotifier are changed directly to reach states
// the unreachable service cannot produce. PropertyHistory records short-lived property values
// during the login request.
Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;

namespace {

// Types ASCII text into the focused item (QTest has keyClicks only for widgets).
void typeText(QWindow *window, const QString &text)
{
    // toLatin1 gives 0 for characters outside Latin-1, so only plain ASCII text types as written.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

QColor colorOf(const QObject *o, const char *property = "color")
{
    // Gives an invalid QColor when the property is missing or is not a colour.
    return o->property(property).value<QColor>();
}

QQuickItem *backgroundOf(const QObject *control)
{
    // Controls expose their background item through the background property; the result is null
    // when there is none.
    return control->property("background").value<QQuickItem *>();
}

} // namespace

// Every value a property takes, recorded on its change signal: a state that lasts only as long
// as a request to a closed port is seen however fast that request fails.
class PropertyHistory : public QObject {
    Q_OBJECT
public:
    // The notify signal is known only at run time, so it is connected to record() through
    // meta-methods. Only changes after construction are recorded.
    PropertyHistory(QObject *target, const char *name) : m_target(target), m_name(name)
    {
        const QMetaObject *meta = target->metaObject();
        const QMetaMethod notify = meta->property(meta->indexOfProperty(name)).notifySignal();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
        connect(target, notify, this, slot);
    }
    // Values in the order they changed; the value at construction time is not included.
    QVariantList values;

public slots:
    void record() { values.append(m_target->property(m_name)); }

private:
    // Not owned; the target has to outlive this object.
    QObject *m_target;
    // Has to point at storage that outlives this object, which string literals do.
    const char *m_name;
};

// Keeps the engine, the window and the secret store across all test functions, which share one
// start-up.
class QmlScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with the MemorySecretStore handed to AppState, so the test can read that store's log
    // of accesses.
    std::shared_ptr<MemorySecretStore::Shared> m_secrets = std::make_shared<MemorySecretStore::Shared>();
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;

    // By object name, in the object tree and then in the visual tree (delegates of a
    // Repeater have no object parent).
    template<typename T = QQuickItem>
    T *find(const char *name, QObject *under = nullptr) const
    {
        // When `under` is not an item, such as a popup, the visual search starts at the window's
        // content item and can find a match outside `under`.
        QObject *root = under ? under : m_window;
        const QString wanted = QString::fromLatin1(name);
        if (auto *found = root->findChild<T *>(wanted))
            return found;
        QQuickItem *start = qobject_cast<QQuickItem *>(root);
        if (!start)
            start = m_window->contentItem();
        return qobject_cast<T *>(findItemByName(start, wanted));
    }

    void click(QQuickItem *item) { clickItem(m_window, item); }

    QObject *pageStack() const { return find<QObject>("pageStack"); }
    // The page stack is looked up again on every call.
    int stackDepth() const { return pageStack()->property("depth").toInt(); }
    // Waits for the page stack to have `depth` pages and no transition running.
    bool settleStack(int depth) const { return settlePageStack(m_window, depth); }

    // Adds the QtQuick and Tarvo imports in front of the snippet. Returns null and logs the errors
    // when the snippet does not compile or create. The returned pointer owns the object; a parent
    // only sets the visual parent, so the item is drawn in the window.
    std::unique_ptr<QObject> create(const QByteArray &qml, QQuickItem *parent = nullptr)
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Tarvo\n" + qml, QUrl(u"inline.qml"_s));
        if (component.isError()) {
            qWarning() << component.errors();
            return nullptr;
        }
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            qWarning() << component.errors();
        if (auto *item = qobject_cast<QQuickItem *>(object.get()); item && parent)
            item->setParentItem(parent);
        return object;
    }

    // toggleDayMode runs to completion through runSync. The theme's surface colour must then match
    // the palette's value for that mode, which also waits for bindings to follow.
    void setDayMode(bool day)
    {
        if (AppState::shared().dayMode() != day)
            runSync(AppState::shared().toggleDayMode());
        QTRY_COMPARE(AppTheme::shared().surface().rgba(), Palette::Surface.pick(day));
    }

private slots:
    void initTestCase()
    {
        // Nothing listens on port 1: every request fails at once.
        qputenv("TARVO_BASE_URL", "http://127.0.0.1:1");
        QQuickStyle::setStyle(u"Material"_s);
        // The secret store starts empty, so start-up finds no stored session.
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(m_secrets));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(m_window);
    }

    void cleanupTestCase() { m_engine.reset(); }

    // The splash state is checked before waiting for the window to be exposed, so the first state
    // is seen.
    void startupShowsRootViewWithServiceUnreachable()
    {
        QObject *app = m_window->property("app").value<QObject *>();
        QVERIFY(app);
        QCOMPARE(m_window->title(), u"Tarvo小说下载站"_s);
        QVERIFY(!app->property("ready").toBool());
        QVERIFY(find("splash")->isVisible());
        QVERIFY(!find("rootView"));
        QVERIFY(QTest::qWaitForWindowExposed(m_window));

        // Readiness may take up to 15 seconds while every request fails.
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);

        QTRY_VERIFY(find("rootView"));
        QVERIFY(!find("splash")->isVisible());
        QVERIFY(!AppState::shared().isLoggedIn());
        QVERIFY(!AppState::shared().hasSiteConfig());
        // The site request failed: the line says so (a click retries).
        QCOMPARE(find<QObject>("siteInfoText")->property("text").toString(), u"加载失败，点击重试"_s);
        // No stored session: nobody was asked who is signed in.
        QCOMPARE(m_secrets->log, QStringList{u"read tarvo_cookies"_s});
    }

    void tabsKeepTheirScreens()
    {
        QQuickItem *destinations = find("destinations");
        QPointer<QQuickItem> search = find("searchView");
        QPointer<QQuickItem> tasks = find("tasksView");
        QPointer<QQuickItem> mine = find("mineView");
        QVERIFY(search && tasks && mine);
        QCOMPARE(destinations->property("currentIndex").toInt(), 0);
        QVERIFY(search->isVisible() && !tasks->isVisible() && !mine->isVisible());
        search->setProperty("marker", 42); // stands for state held by the screen

        click(find("nav_1"));
        QCOMPARE(destinations->property("currentIndex").toInt(), 1);
        QVERIFY(!search->isVisible() && tasks->isVisible());
        click(find("nav_2"));
        QVERIFY(mine->isVisible());
        click(find("nav_2")); // the shown one again: nothing changes
        QCOMPARE(destinations->property("currentIndex").toInt(), 2);
        click(find("nav_0"));

        // The QPointers are still set and the same objects are found again, so switching tabs
        // neither destroyed nor recreated the screens.
        QVERIFY(search && tasks && mine);
        QCOMPARE(find("searchView"), search.data());
        QCOMPARE(find("tasksView"), tasks.data());
        QCOMPARE(find("mineView"), mine.data());
        QVERIFY(search->isVisible());
        QCOMPARE(search->property("marker").toInt(), 42);
    }

    void themeSwitchRecoloursOnlyDayNightComponents()
    {
        // Starts at night so the first block of checks sees the night colours.
        setDayMode(false);
        auto root = create(
            "\n"
            "            Column {\n"
            "                width: 300\n"
            "                MCard { objectName: \"card\"; width: 300; Item { implicitHeight: 10 } }\n"
            "                EmptyView { objectName: \"empty\"; text: \"暂无任务\" }\n"
            "                ErrorBanner { objectName: \"banner\"; width: 300; message: \"加载失败: 超时\" "
            "}\n"
            "                LoadingView { objectName: \"loading\"; text: \"加载任务中…\" }\n"
            "                StatusChip { objectName: \"chip\"; label: \"排队中\"; color: \"#F5B64C\" }\n"
            "            }");
        QVERIFY(root);
        QObject *card = find<QObject>("card", root.get());
        QObject *empty = find<QObject>("emptyText", root.get());
        QObject *bannerText = find<QObject>("bannerText", root.get());
        QObject *bannerFill = find<QObject>("bannerFill", root.get());
        QObject *loading = find<QObject>("loadingText", root.get());
        QObject *chipFill = find<QObject>("chipFill", root.get());
        QObject *chipText = find<QObject>("chipText", root.get());
        QVERIFY(card && empty && bannerText && bannerFill && loading && chipFill && chipText);

        QCOMPARE(colorOf(backgroundOf(card)).rgba(), 0xFF171A23u);
        QCOMPARE(backgroundOf(card)
                     ->property("border")
                     .value<QObject *>()
                     ->property("color")
                     .value<QColor>()
                     .rgba(),
                 0xFF262B38u);
        QCOMPARE(colorOf(empty).rgba(), 0xFF8B93A7u);
        QCOMPARE(colorOf(bannerText).rgba(), 0xFFE6E9F0u);
        const QRgb loadingBefore = colorOf(loading).rgba();

        // The same items must change after the switch, which shows the components follow the
        // theme.
        setDayMode(true);

        QCOMPARE(colorOf(backgroundOf(card)).rgba(), 0xFFFFFFFFu);
        QCOMPARE(backgroundOf(card)
                     ->property("border")
                     .value<QObject *>()
                     ->property("color")
                     .value<QColor>()
                     .rgba(),
                 0xFFE0E0E0u);
        QCOMPARE(colorOf(empty).rgba(), 0xFF666666u);
        QCOMPARE(colorOf(bannerText).rgba(), 0xFF333333u);
        // The same in both themes:
        QCOMPARE(colorOf(bannerFill).rgba(), 0x1AFF5C6Cu);
        QCOMPARE(colorOf(loading).rgba(), loadingBefore);
        QCOMPARE(colorOf(chipFill).rgba(), 0x26F5B64Cu);
        QCOMPARE(colorOf(chipText).rgba(), 0xFFF5B64Cu);

        // Back to night, the state that dayModeSwitch expects at its start.
        setDayMode(false);
    }

    void cardInset_data()
    {
        QTest::addColumn<QByteArray>("insetLine");
        QTest::addColumn<int>("inset");
        // An empty line leaves the default inset. For example, a width of 200 with inset 16 puts
        // the child at (16, 16), 168 wide, and the card's implicit height is 10 + 32 = 42.
        QTest::newRow("default") << QByteArray() << 16;
        QTest::newRow("14") << "inset: 14"_ba << 14;
    }

    void cardInset()
    {
        QFETCH(QByteArray, insetLine);
        QFETCH(int, inset);
        auto card = create("MCard { width: 200; " + insetLine
                           + "\n Item { objectName: \"child\"; implicitHeight: 10 } }");
        QVERIFY(card);
        auto *child = find("child", card.get());
        QCOMPARE(child->x(), qreal(inset));
        QCOMPARE(child->y(), qreal(inset));
        QCOMPARE(child->width(), qreal(200 - 2 * inset));
        QCOMPARE(card->property("implicitHeight").toReal(), qreal(10 + 2 * inset));
    }

    // The tray icon that carries notifications where the platform shows them as its messages
    // (Windows): it loads here too, belongs to the window it is in, and takes a message.
    void trayIconLoads()
    {
        // Parented to the content item, so it belongs to this window.
        auto tray = create("TrayIcon {}", m_window->contentItem());
        QVERIFY(tray);
        // A click on the icon brings back the window it is in.
        m_window->hide();
        QVERIFY(QMetaObject::invokeMethod(tray.get(), "bringBack"));
        QVERIFY(m_window->isVisible());
        // No result is checked; the emit runs the icon's handling of a message while the window
        // exists.
        emit DesktopNotifier::shared().trayMessageRequested(u"《书》已完成，可以下载了"_s, QString());
    }

    void errorBannerRetry()
    {
        // Without retryable, the retry button is hidden.
        auto plain =
            create("ErrorBanner { width: 300; message: \"搜索失败: 超时\" }", m_window->contentItem());
        QVERIFY(!find("retryButton", plain.get())->isVisible());

        // z and y put this banner above other content, so the click lands on its button.
        auto banner =
            create("ErrorBanner {\n"
                   "                z: 100; y: 100; width: 300; retryable: true\n"
                   "                message: \"加载失败: "
                   "这是一条很长很长的错误信息，它必须在横幅里换行显示，而重试按钮仍然留在这一行的末尾。\"\n"
                   "            }",
                   m_window->contentItem());
        QVERIFY(banner);
        auto *button = find("retryButton", banner.get());
        auto *text = find("bannerText", banner.get());
        QSignalSpy retry(banner.get(), SIGNAL(retry()));

        QVERIFY(button->isVisible());
        QVERIFY(text->property("lineCount").toInt() > 1);
        const QPointF buttonEnd =
            button->mapToItem(qobject_cast<QQuickItem *>(banner.get()), QPointF(button->width(), 0));
        // The button ends at 300 - 16 - 12 = 272 in banner coordinates, even though the long
        // message wraps over several lines.
        QCOMPARE(buttonEnd.x(), 300.0 - 16 - 12);
        QVERIFY(text->x() + text->width() <= button->x());

        click(button);
        QCOMPARE(retry.count(), 1);
    }

    // An empty submit is refused without a request, and the banner shows the prompt.
    void loginPage()
    {
        click(find("nav_2"));
        click(find("loginButton"));
        QVERIFY(settleStack(2));
        QObject *login = find<QObject>("loginView");
        QVERIFY(login);
        auto *banner = find("errorBanner", login);
        auto *title = find<QObject>("topBarTitle", login);
        QCOMPARE(title->property("text").toString(), u"登录"_s);
        QVERIFY(!banner->isVisible());

        click(find("submitButton", login));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->property("message").toString(), u"请输入用户名和密码"_s);

        click(find("usernameField", login));
        typeText(m_window, u"bob"_s);
        click(find("passwordField", login));
        typeText(m_window, u"secret"_s);
        // The histories are created after typing, so they record only the changes caused by the
        // submission.
        PropertyHistory submitText(find("submitButton", login), "text");
        PropertyHistory submitEnabled(find("submitButton", login), "enabled");
        PropertyHistory modeEnabled(find("modeButton", login), "enabled");
        QTest::keyClick(m_window, Qt::Key_Return); // Enter in the password field submits
        // Busy while the request is out, then back, with both buttons off meanwhile.
        QTRY_COMPARE(submitText.values, (QVariantList{u"请稍候…"_s, u"登录"_s}));
        QCOMPARE(submitEnabled.values, (QVariantList{false, true}));
        QCOMPARE(modeEnabled.values, (QVariantList{false, true}));
        const QString failure = banner->property("message").toString();
        QVERIFY(banner->isVisible());
        QVERIFY(!failure.isEmpty() && failure != u"请输入用户名和密码"_s);
        // The failure message must not repeat the typed password.
        QVERIFY(!failure.contains(u"secret"_s));

        // Switching mode keeps the typed user name and hides the banner.
        click(find("modeButton", login));
        QCOMPARE(title->property("text").toString(), u"注册"_s);
        QCOMPARE(find("submitButton", login)->property("text").toString(), u"注册并登录"_s);
        QVERIFY(!banner->isVisible());
        QCOMPARE(find("usernameField", login)->property("text").toString(), u"bob"_s);

        // The QPointer shows the page object is destroyed once it has been popped.
        QPointer<QObject> page(login);
        click(find("backButton", login));
        QVERIFY(settleStack(1));
        QTRY_VERIFY(page.isNull());
        QVERIFY(!AppState::shared().isLoggedIn());
    }

    void mineViewSignedIn()
    {
        click(find("nav_2"));
        QVERIFY(find("signedOut")->isVisible());
        QVERIFY(!find("adminButton")->isVisible());

        // setUser puts the app into the signed-in state directly, without the service.
        User admin;
        admin.username = u"alice"_s;
        admin.isAdmin = true;
        admin.highRank = true;
        admin.title = u"资深书友"_s;
        AppState::shared().setUser(admin);

        QVERIFY(!find("signedOut")->isVisible());
        QVERIFY(find("signedIn")->isVisible());
        // The avatar shows the first letter of alice in upper case.
        QCOMPARE(find("avatarLetter")->property("text").toString(), u"A"_s);
        QCOMPARE(find("username")->property("text").toString(), u"alice"_s);
        QCOMPARE(find("userTitle")->property("text").toString(), u"资深书友"_s);
        QCOMPARE(find("roleLine")->property("text").toString(), u"管理员 · 高权限"_s);
        QCOMPARE(colorOf(find("roleLine")).rgba(), 0xFF34C98Au);
        QVERIFY(find("adminButton")->isVisible());

        click(find("adminButton"));
        QVERIFY(settleStack(2));
        QVERIFY(find("adminPanel"));
        QCOMPARE(find<QObject>("topBarTitle", find("adminPanel"))->property("text").toString(),
                 u"站长管理"_s);
        click(find("backButton", find("adminPanel")));
        QVERIFY(settleStack(1));
        QTRY_VERIFY(!find("adminPanel"));

        // Cleared so that the later functions run signed out.
        AppState::shared().setUser(std::nullopt);
        QVERIFY(find("signedOut")->isVisible());
        QVERIFY(!find("adminButton")->isVisible());
    }

    void siteDialog()
    {
        click(find("nav_2"));
        QObject *dialog = find<QObject>("siteDialog");
        QVERIFY(dialog);
        click(find("siteInfoRow"));
        // With no site configuration yet, the row opens nothing.
        QVERIFY(!dialog->property("visible").toBool()); // no configuration: nothing opens

        SiteConfig config;
        config.siteTitle = u"书站"_s;
        config.siteVersion = u"2.1"_s;
        config.maintenance = true;
        AppState::shared().setSiteConfig(config);
        // Title and version are each isolated with U+2068 and U+2069 inside the line.
        QCOMPARE(find("siteInfoText")->property("text").toString(), u"\u2068书站\u2069 · v\u20682.1\u2069"_s);

        click(find("siteInfoRow"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("lines").toStringList(),
                 (QStringList{u"名称：\u2068书站\u2069"_s, u"版本：\u20682.1\u2069"_s, u"状态：维护中"_s}));
        auto *ok = dialog->findChild<QQuickItem *>(u"okButton"_s);
        QVERIFY(ok);
        click(ok);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // Cleared so that the later functions see no configuration.
        AppState::shared().setSiteConfig(std::nullopt);
    }

    void dayModeSwitch()
    {
        click(find("nav_2"));
        auto *toggle = find("dayModeSwitch");
        // Relies on themeSwitchRecoloursOnlyDayNightComponents having left night mode.
        QVERIFY(!AppState::shared().dayMode());
        QVERIFY(!toggle->property("checked").toBool());

        click(toggle);
        QVERIFY(AppState::shared().dayMode());
        QVERIFY(AppTheme::shared().dayMode());
        QVERIFY(toggle->property("checked").toBool());
        QTRY_COMPARE(colorOf(m_window).rgba(), Palette::PageBackground.day);

        click(toggle);
        QVERIFY(!AppState::shared().dayMode());
        QVERIFY(!toggle->property("checked").toBool());
        QTRY_COMPARE(colorOf(m_window).rgba(), Palette::PageBackground.night);
    }

    void bottomNotice()
    {
        auto *notice = find("bottomNotice");
        QVERIFY(!notice->property("shown").toBool());

        // shown turns true during this call; the waits after it then see the notice become
        // visible, and later clear shown and hide by itself.
        Notices::shared().show(u"已提交：三体"_s, 300);

        QVERIFY(notice->property("shown").toBool());
        QCOMPARE(notice->property("text").toString(), u"已提交：三体"_s);
        QTRY_VERIFY(notice->isVisible());
        QTRY_VERIFY(!notice->property("shown").toBool());
        QTRY_VERIFY(!notice->isVisible());
    }
};

QTEST_MAIN(QmlScreensTest)
#include "tst_qmlscreens.moc"
