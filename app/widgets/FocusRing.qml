import QtQuick
import Tarvo

// The keyboard focus ring of a control: a 2-pixel outline in the primary colour, 2 pixels
// outside the shape it surrounds, shown while the control has focus from the keyboard.
// Place it as a child of the control's background (or of the shape to outline).
Rectangle {
    property bool shown: false
    property real baseRadius: 0

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: baseRadius > 0 ? baseRadius + 3 : 0
    color: "transparent"
    border.width: 2
    border.color: AppTheme.primary
    visible: shown
    z: 10
}
