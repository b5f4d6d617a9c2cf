import QtQuick
import Tarvo

// The transient notice at the bottom of the window; shows what Notices.show asks for, with a
// button when the notice has an action ("打开文件夹"). It stays while the pointer is on it.
Rectangle {
    id: notice

    // Space kept free below the notice (the navigation bar when it is shown).
    property real bottomMargin: 16
    property bool shown: false
    property alias text: label.text
    property string actionText

    function show(text: string, durationMs: int, actionText: string) {
        label.text = text;
        notice.actionText = actionText;
        hideTimer.interval = durationMs;
        hideTimer.restart();
        shown = true;
    }

    // Centred on the content, right of the navigation rail when there is one.
    x: Adaptive.contentLeft + (parent.width - Adaptive.contentLeft - width) / 2
    y: parent.height - height - bottomMargin
    z: 1000
    width: Math.min(parent.width - Adaptive.contentLeft - 24, 560)
    height: Math.max(label.implicitHeight + 28, actionButton.visible ? actionButton.implicitHeight + 12 : 0)
    radius: 4
    color: AppTheme.inverseSurface
    opacity: shown ? 1 : 0
    visible: opacity > 0

    Behavior on opacity { NumberAnimation { duration: 150 } }

    HoverHandler { id: hover }

    MText {
        id: label
        objectName: "noticeText"
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32 - (actionButton.visible ? actionButton.width + 8 : 0)
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: AppTheme.inverseOnSurface
    }

    MButton {
        id: actionButton
        objectName: "noticeAction"
        visible: notice.actionText.length > 0
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 8
        variant: "text"
        compact: true
        // The inverse primary colour reads on the dark notice in both themes.
        tint: AppTheme.inversePrimary
        text: notice.actionText
        onClicked: {
            notice.shown = false;
            Notices.triggerAction();
        }
    }

    Timer {
        id: hideTimer
        // Not while the pointer rests on the notice: it is being read or about to be clicked.
        onTriggered: hover.hovered ? restart() : notice.shown = false
    }

    Connections {
        target: Notices
        function onRequested(text: string, durationMs: int, actionText: string) {
            notice.show(text, durationMs, actionText);
        }
    }
}
