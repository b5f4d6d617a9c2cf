import QtQuick
import QtQuick.Controls
import Tarvo

// A spinner with one line under it, centred in the space it is given. It takes the toolkit
// theme's colours and reads no day/night flag of its own.
Item {
    id: loading

    required property string text

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12

        BusyIndicator {
            objectName: "spinner"
            anchors.horizontalCenter: parent.horizontalCenter
            running: loading.visible
        }

        MLabel {
            objectName: "loadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: loading.text
            font.pixelSize: 13
        }
    }
}
