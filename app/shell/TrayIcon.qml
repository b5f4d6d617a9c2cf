import QtQuick
import Qt.labs.platform as Platform
import Tarvo

// The tray icon of a platform whose notifications are a tray icon's messages (Windows shows
// them as toasts). Made only there: elsewhere notifications go to the session's service.
Platform.SystemTrayIcon {
    id: tray

    // The window brought back when the icon or a message is clicked.
    required property Window appWindow

    function bringBack() {
        appWindow.show();
        appWindow.raise();
        appWindow.requestActivate();
    }

    visible: available
    icon.source: "qrc:/tarvo/app-icon/32.png"
    tooltip: "Tarvo小说"
    onActivated: tray.bringBack()
    onMessageClicked: tray.bringBack()

    Connections {
        target: DesktopNotifier
        function onTrayMessageRequested(summary: string, body: string) {
            tray.showMessage(summary, body);
        }
    }
}
