import QtQuick
import Tarvo

// The transient notice at the bottom of the window; shows what Notices.show asks for.
Rectangle {
    id: notice

    // Space kept free below the notice (the navigation bar when it is shown).
    property real bottomMargin: 16
    property bool shown: false
    property alias text: label.text

    function show(text: string, durationMs: int) {
        label.text = text;
        hideTimer.interval = durationMs;
        hideTimer.restart();
        shown = true;
    }

    // Centred on the content, right of the navigation rail when there is one.
    x: Adaptive.contentLeft + (parent.width - Adaptive.contentLeft - width) / 2
    y: parent.height - height - bottomMargin
    z: 1000
    width: Math.min(parent.width - Adaptive.contentLeft - 24, 560)
    height: label.implicitHeight + 28
    radius: 4
    color: AppTheme.inverseSurface
    opacity: shown ? 1 : 0
    visible: opacity > 0

    Behavior on opacity { NumberAnimation { duration: 150 } }

    MText {
        id: label
        objectName: "noticeText"
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: AppTheme.inverseOnSurface
    }

    Timer {
        id: hideTimer
        onTriggered: notice.shown = false
    }

    Connections {
        target: Notices
        function onRequested(text: string, durationMs: int) { notice.show(text, durationMs) }
    }
}
