// Renders every screen built so far, in the night and the day theme, into PNG files:
//     tarvo_screenshots OUTPUT_DIR
// The window talks to a small scripted service on 127.0.0.1, is driven by simulated clicks
// and key presses like a person would drive it, and is photographed at each step.

#include "common/translations.h"
#include "memory_secret_store.h"
#include "shooter.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "state/theme.h"
#include "test_server.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Points the app at a small scripted HTTP service, loads the main window with the Material style,
// throwaway preferences and in-memory secrets, and photographs it through a Shooter. The service's
// handler asks the reader, search, tasks and admin routes first and answers the site, login and
// logout requests itself. After start-up, one pass in the night theme and one in the day theme
// each click and type through the tabs, the site dialog, login and registration and the scene
// helpers, shooting at each step. The exit status is 1 if any shot failed.
Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// Gives the first answer any route produces. Only requests no route takes reach the fixed answers
// below, and unknown paths get a 404.
Response serve(const TestServer::Request &request)
{
    for (auto route : {readerRoute, searchRoute, tasksRoute, adminRoute}) {
        if (auto answer = route(request))
            return *answer;
    }
    const QByteArray path = request.target;
    if (path == "/api/site")
        return Response::json(200, R"({"site_title":"Tarvo小说下载站","site_version":"2.1.0",
            "site_owner":"Tarvo","site_notice":"每日凌晨 3 点例行维护，届时暂停下载约 10 分钟。",
            "disabled":false,"maintenance":true})");
    // Always 401, so each pass begins signed out, which the mine-signed-out shot relies on.
    if (path == "/api/me")
        return Response::json(401, R"({"error":"未登录"})");
    if (path == "/api/login" || path == "/api/register") {
        // A plain substring test on the request body, shared by login and register. The password
        // "wrong" typed at 554 gives the 400 for the refused-login shot. The password "secret"
        // typed later succeeds and sets the session cookie.
        if (request.body.contains("\"password\":\"wrong\""))
            return Response::json(400, R"({"error":"用户名或密码错误"})");
        return Response::json(200,
                              R"({"ok":true,"user":{"username":"alice","is_admin":true,"high_rank":true,
                                  "title":"资深书友"}})",
                              {"Set-Cookie: sid=demo-session; Path=/; HttpOnly"});
    }
    if (path == "/api/logout")
        return Response::json(200, R"({"ok":true})");
    return Response::json(404, R"({"error":"未找到"})");
}

// An overlay stacked above the window's content by z: 500. It shows the shared components in fixed
// states: four status chips, a retryable and a plain error banner, a loading view and an empty
// view.
const char *GalleryQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

Rectangle {
    anchors.fill: parent
    z: 500
    color: AppTheme.pageBackground
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TopBar { Layout.fillWidth: true; title: "组件一览" }
        MCard {
            Layout.fillWidth: true; Layout.margins: 16
            ColumnLayout {
                spacing: 8
                Text { text: "MCard 默认内边距 16"; color: AppTheme.textPrimary; font.pixelSize: 14 }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    StatusChip { label: "排队中"; color: AppTheme.warning }
                    StatusChip { label: "下载中"; color: AppTheme.accent }
                    StatusChip { label: "已完成"; color: AppTheme.positive }
                    StatusChip { label: "失败"; color: AppTheme.danger }
                }
            }
        }
        ErrorBanner {
            Layout.fillWidth: true
            retryable: true
            message: "加载失败: 连接服务器超时，请检查网络后重试。这一行足够长，会在横幅中换行。"
        }
        ErrorBanner { Layout.fillWidth: true; message: "请输入用户名和密码" }
        LoadingView { Layout.fillWidth: true; Layout.preferredHeight: 140; text: "加载任务中…" }
        EmptyView { Layout.fillWidth: true; Layout.fillHeight: true; text: "暂无任务" }
    }
}
)";

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Returns 2 for wrong usage. Every other early failure returns 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", argv[1]);
        return 1;
    }

    TestServer server;
    if (!server.listen())
        return 1;
    server.setHandler(serve);
    // Set before the engine loads Main.qml below, so the address is in place before any QML is
    // loaded.
    qputenv("TARVO_BASE_URL", server.baseUrl().toUtf8());

    // The preferences live in a temporary directory removed at exit, so each run starts from the
    // same state.
    QTemporaryDir prefsDir;
    auto secrets = std::make_shared<MemorySecretStore::Shared>();
    AppState::shared().setStores(std::make_unique<SettingsPreferenceStore>(prefsDir.filePath(u"prefs.ini"_s)),
                                 std::make_unique<MemorySecretStore>(secrets));
    QQuickStyle::setStyle(u"Material"_s);
    installQtTranslations(app); // Qt's own texts (the file dialog's) in Chinese, as the client has them
    AppTheme::applyFont(app);

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    engine.load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().at(0));
    Shooter s(window, outDir);

    // Taken before waiting for "ready", to catch the splash the window shows while starting up.
    s.shoot(u"splash-night"_s); // before start-up has read anything
    QObject *tarvoApp = window->property("app").value<QObject *>();
    if (!QTest::qWaitFor([&] { return tarvoApp->property("ready").toBool(); }, 15000))
        return 1;
    s.settle();

    // Both components are compiled once here and instantiated once per theme inside the loop.
    QQmlComponent galleryComponent(&engine);
    galleryComponent.setData(GalleryQml, QUrl(u"gallery.qml"_s));
    QQmlComponent splashComponent(&engine);
    splashComponent.setData("import QtQuick\nimport Tarvo\nSplash { anchors.fill: parent; z: 500 }",
                            QUrl(u"splash.qml"_s));

    // Night comes first, then day. The theme is switched through the mine tab's day-mode switch
    // only when it differs from the wanted one.
    for (const bool day : {false, true}) {
        const QString theme = day ? u"day"_s : u"night"_s;
        if (AppState::shared().dayMode() != day) {
            s.click(s.find(u"nav_2"_s));
            s.click(s.find(u"dayModeSwitch"_s));
            s.settle();
        }
        if (day) {
            // The overlay is owned by this block, so it is destroyed when the block ends and the
            // search shot below shows no splash.
            std::unique_ptr<QObject> splash(splashComponent.create());
            if (auto *item = qobject_cast<QQuickItem *>(splash.get()))
                item->setParentItem(window->contentItem());
            s.settle(100);
            s.shoot(u"splash-day"_s);
        }

        s.click(s.find(u"nav_0"_s));
        s.settle();
        s.shoot(u"search-"_s + theme);
        // The notice lasts 1500 ms. The settle here and the settle(1400) after the shot let it go
        // before the tasks picture.
        Notices::shared().show(u"已提交：三体（排队第 2 位）"_s, 1500);
        s.settle();
        s.shoot(u"notice-"_s + theme);
        s.settle(1400); // gone before the next picture
        s.click(s.find(u"nav_1"_s));
        s.settle();
        s.shoot(u"tasks-"_s + theme);
        s.click(s.find(u"nav_2"_s));
        s.settle();
        s.shoot(u"mine-signed-out-"_s + theme);

        s.click(s.find(u"siteInfoRow"_s));
        s.settle();
        s.shoot(u"site-dialog-"_s + theme);
        // The OK button is looked up inside the site dialog, a child of the mine view, and not in
        // the whole window.
        s.click(s.find(u"okButton"_s, s.find(u"mineView"_s)->findChild<QObject *>(u"siteDialog"_s)));
        s.settle();

        s.click(s.find(u"loginButton"_s));
        s.settle();
        QQuickItem *login = s.find(u"loginView"_s);
        s.shoot(u"login-"_s + theme);
        s.click(s.find(u"submitButton"_s, login));
        s.settle();
        s.shoot(u"login-empty-error-"_s + theme);
        s.type(s.find(u"usernameField"_s, login), u"alice"_s);
        s.type(s.find(u"passwordField"_s, login), u"wrong"_s);
        s.click(s.find(u"submitButton"_s, login));
        s.settle();
        s.shoot(u"login-refused-"_s + theme);
        s.click(s.find(u"modeButton"_s, login));
        s.settle();
        s.shoot(u"register-"_s + theme);
        // Switches back from register to login. Ctrl+A selects the "wrong" still in the password
        // field, so the typed text replaces it and Return submits.
        s.click(s.find(u"modeButton"_s, login));
        s.click(s.find(u"passwordField"_s, login));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeText(window, u"secret"_s);
        QTest::keyClick(window, Qt::Key_Return);
        // A longer wait, so the signed-in mine screen is shown before its shot.
        s.settle(700);
        s.shoot(u"mine-signed-in-"_s + theme);

        // These scene helpers run while signed in, right after the successful login.
        shootSearchScenes(s, theme);
        shootReaderScenes(s, theme);
        shootTasksScenes(s, theme);
        shootAdminScenes(s, theme);
        shootWideScenes(s, theme);
        s.click(s.find(u"nav_2"_s));
        s.settle();

        {
            // The gallery is scoped to this block, so it is destroyed before logout and before the
            // next theme's shots.
            std::unique_ptr<QObject> gallery(galleryComponent.create());
            if (auto *item = qobject_cast<QQuickItem *>(gallery.get()))
                item->setParentItem(window->contentItem());
            else
                std::fprintf(stderr, "%s\n", qPrintable(galleryComponent.errorString()));
            s.settle(300);
            s.shoot(u"components-"_s + theme);
        }

        // Signing out returns the app to the signed-out state, so the day pass repeats the same
        // sequence of screens.
        s.click(s.find(u"logoutButton"_s));
        s.settle();
    }
    // Fails the run if any shot failed, even though every step ran.
    return s.failed() ? 1 : 0;
}
