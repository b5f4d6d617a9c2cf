import QtQuick
import QtQuick.Templates as T
import Tarvo

// One destination of the navigation bar or rail: the indicator pill with the icon, the label
// under it. Enter, Return and Space select it from the keyboard; a focus ring shows where the
// keyboard is.
T.AbstractButton {
    id: destination

    required property var modelData
    required property int index
    property bool current: false
    // Things new behind this destination (the task list's finished tasks); 0 shows nothing.
    property int badge: 0

    focusPolicy: Qt.StrongFocus
    text: modelData.label
    Accessible.role: Accessible.PageTab
    Accessible.name: badge > 0 ? modelData.label + "，" + badge + " 项新内容" : modelData.label
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12
            width: 64
            height: 32
            radius: 16
            color: destination.current ? AppTheme.withAlpha(AppTheme.accent, 0x2E) : "transparent"

            // Hover and press feedback.
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: AppTheme.onSurface
                opacity: destination.down ? 0.12 : destination.hovered || destination.visualFocus ? 0.08 : 0
            }

            MIcon {
                anchors.centerIn: parent
                glyph: destination.current ? destination.modelData.selectedIcon : destination.modelData.icon
                color: destination.current ? AppTheme.onSecondaryContainer : AppTheme.onSurfaceVariant
            }

            FocusRing { shown: destination.visualFocus; baseRadius: parent.radius }

        }

        MText {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 12 + 32 + 4
            text: destination.modelData.label
            font.pixelSize: 12
            font.weight: destination.current ? Font.Bold : Font.Medium
            color: destination.current ? AppTheme.onSurface : AppTheme.onSurfaceVariant
        }
    }

    // The count, on the icon's upper right corner.
    Rectangle {
        objectName: "badge"
        visible: destination.badge > 0
        x: destination.width / 2 + 4
        y: 12 + 2
        width: Math.max(16, badgeText.implicitWidth + 8)
        height: 16
        radius: 8
        color: AppTheme.danger

        MText {
            id: badgeText
            objectName: "badgeText"
            anchors.centerIn: parent
            text: destination.badge > 99 ? "99+" : String(destination.badge)
            font.pixelSize: 11
            font.weight: Font.Medium
            color: "white"
        }
    }
}
