import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo

// The application window: the splash while start-up runs, then the page stack whose first
// page is the root view. Colours follow AppTheme, which blends them on a theme change.
ApplicationWindow {
    id: window

    // Every page that screens may open through Navigator, by name.
    readonly property var pages: ({
        "LoginView": loginPage,
        "AdminPanel": adminPage,
        "ReaderView": readerPage
    })
    readonly property alias app: app

    // The first size fits the screen's free area (a 1366×768 screen with a taskbar included),
    // leaving room for the title bar, so the bottom navigation is visible on first start.
    // Later starts open where the window was left (WindowGeometry), which also shows it.
    readonly property int titleBarAllowance: 48
    readonly property int availableHeight: Math.max(320, Screen.desktopAvailableHeight - titleBarAllowance)

    width: 420
    height: Math.min(760, availableHeight)
    minimumWidth: 360
    minimumHeight: Math.min(560, availableHeight)
    title: "Tarvo小说下载站"
    color: AppTheme.pageBackground
    font.pixelSize: 14

    Material.theme: AppTheme.dayMode ? Material.Light : Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary
    Material.background: AppTheme.pageBackground
    Material.foreground: AppTheme.textPrimary

    TarvoApp { id: app }

    WindowGeometry { id: geometry; window: window }
    Component.onCompleted: geometry.restoreAndShow()

    // The width class the screens lay themselves out by, and where the content starts while
    // the root view shows its navigation rail.
    Binding { target: Adaptive; property: "windowWidth"; value: window.width }
    Binding {
        target: Adaptive
        property: "contentLeft"
        value: app.ready && stack.depth === 1 && !Adaptive.compact ? Adaptive.railWidth : 0
    }

    Splash {
        objectName: "splash"
        anchors.fill: parent
        visible: !app.ready
    }

    // Filled when start-up is over: the root view and its screens start their work then.
    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        visible: app.ready
    }

    Connections {
        target: app
        function onReadyChanged() {
            if (app.ready && stack.depth === 0)
                stack.push(rootPage);
        }
    }

    Connections {
        target: Navigator
        function onOpenRequested(page: string, properties: var) {
            const component = window.pages[page];
            if (component)
                stack.push(component, properties);
        }
    }

    Shortcut {
        sequence: "Alt+Left"
        enabled: stack.depth > 1
        onActivated: stack.pop()
    }

    Component { id: rootPage; RootView { objectName: "rootView" } }
    Component { id: loginPage; LoginView { objectName: "loginView" } }
    Component { id: adminPage; AdminPanelView { objectName: "adminPanel" } }
    Component { id: readerPage; ReaderView { objectName: "readerView" } }

    // Notifications as the tray icon's messages where the platform shows them that way. By
    // address, so that no other platform loads the tray's module.
    Loader {
        active: DesktopNotifier.usesTray
        source: active ? "TrayIcon.qml" : ""
    }

    BottomNotice {
        objectName: "bottomNotice"
        // Above the bottom navigation bar while the root view shows it.
        bottomMargin: stack.depth === 1 && Adaptive.compact ? 80 + 12 : 16
    }
}
