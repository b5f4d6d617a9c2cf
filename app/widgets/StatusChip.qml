import QtQuick
import QtQuick.Templates as T
import Tarvo

// A small pill-shaped label in the caller's colour; the same in both themes.
T.Control {
    id: chip

    required property string label
    required property color color

    leftPadding: 8
    rightPadding: 8
    topPadding: 3
    bottomPadding: 3
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        objectName: "chipFill"
        radius: 999
        color: AppTheme.withAlpha(chip.color, 0x26)
    }

    contentItem: MText {
        objectName: "chipText"
        text: chip.label
        font.pixelSize: 11
        color: chip.color
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }
}
