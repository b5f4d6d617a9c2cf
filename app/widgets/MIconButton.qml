import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Tarvo

// A round icon button. `text` says what it does: it is the button's accessible name and its
// tooltip (shown on hover, as plain text); the icon is all that is drawn.
T.AbstractButton {
    id: control

    property string glyph
    property real iconSize: 24
    property color iconColor: AppTheme.textPrimary
    // The circle behind the icon; transparent for a plain icon button.
    property color fill: "transparent"
    property int toolTipDelay: 500

    implicitWidth: 48
    implicitHeight: 48
    display: T.AbstractButton.IconOnly
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        MIcon {
            anchors.centerIn: parent
            glyph: control.glyph
            size: control.iconSize
            color: control.enabled ? control.iconColor : AppTheme.withAlpha(control.iconColor, 0x61)
        }
    }

    background: Rectangle {
        radius: width / 2
        color: control.fill

        // State layer: hover and press feedback in the icon's colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.iconColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }

        FocusRing { shown: control.visualFocus; baseRadius: parent.radius }
    }

    // Made only while the pointer is on the button or it has the keyboard focus: a list of
    // many rows keeps no tooltips.
    // (Not a bound component: Qt 6.4 cannot create one from a Loader, so the tooltip reaches
    // the button by its id across the component's boundary.)
    Loader {
        active: (control.hovered || control.visualFocus) && control.text.length > 0
        sourceComponent: ToolTip {
            id: tip
            // qmllint disable unqualified
            parent: control
            delay: control.toolTipDelay
            text: control.text
            // qmllint enable unqualified
            // Opened once made, so that the delay applies.
            Component.onCompleted: visible = true
            contentItem: MText {
                text: tip.text
                font: tip.font
                wrapMode: Text.Wrap
                color: tip.Material.foreground
            }
        }
    }
}
