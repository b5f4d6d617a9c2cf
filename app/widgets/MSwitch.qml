import QtQuick
import QtQuick.Templates as T
import Tarvo

// A Material 3 switch whose track takes `trackColor` when on.
T.Switch {
    id: control

    property color trackColor: AppTheme.primary

    implicitWidth: Math.max(implicitBackgroundWidth, implicitIndicatorWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 4
    focusPolicy: Qt.StrongFocus
    // Space flips a focused switch already; Enter and Return do as well.
    Keys.onReturnPressed: { toggle(); toggled(); }
    Keys.onEnterPressed: { toggle(); toggled(); }

    indicator: Rectangle {
        objectName: "switchTrack"
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 52
        implicitHeight: 32
        radius: 16
        color: control.checked ? control.trackColor : AppTheme.surfaceVariant
        border.width: control.checked ? 0 : 2
        border.color: AppTheme.outline
        opacity: control.enabled ? 1 : 0.38

        Rectangle {
            readonly property real size: control.checked || control.down ? 24 : 16
            width: control.down ? 28 : size
            height: width
            radius: width / 2
            x: control.checked ? parent.width - width - (parent.height - height) / 2
                               : (parent.height - height) / 2
            y: (parent.height - height) / 2
            color: control.checked ? AppTheme.onPrimary : AppTheme.outline
            Behavior on x { NumberAnimation { duration: 120 } }
            Behavior on width { NumberAnimation { duration: 120 } }
        }

        // Hover and press feedback around the thumb.
        Rectangle {
            width: 40
            height: 40
            radius: 20
            x: control.checked ? parent.width - 36 : -4
            y: -4
            color: control.checked ? control.trackColor : AppTheme.onSurface
            opacity: control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }

        FocusRing { shown: control.visualFocus; baseRadius: parent.radius }
    }
}
