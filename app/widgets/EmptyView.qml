import QtQuick
import Tarvo

// A centred message for a list with nothing to show.
Item {
    id: empty

    required property string text

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    MLabel {
        id: label
        objectName: "emptyText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, empty.width)
        padding: 32
        text: empty.text
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 13
        color: AppTheme.textSecondary
    }
}
