import QtQuick
import Qt.labs.platform as Platform
import Tarvo

// The tray icon of a platform whose notifications are a tray icon's messages (Windows shows
// them as toasts). Loaded only there: elsewhere notifications go to the session's service.
Item {
    id: root

    // The window brought back when the icon or a message is clicked: the one it is loaded in.
    function bringBack() {
        const window = root.Window.window;
        if (!window)
            return;
        window.show();
        window.raise();
        window.requestActivate();
    }

    Platform.SystemTrayIcon {
        id: tray
        visible: available
        icon.source: "qrc:/tarvo/app-icon/32.png"
        tooltip: "Tarvo小说"
        onActivated: root.bringBack()
        onMessageClicked: root.bringBack()
    }

    Connections {
        target: DesktopNotifier
        function onTrayMessageRequested(summary: string, body: string) {
            tray.showMessage(summary, body);
        }
    }
}
