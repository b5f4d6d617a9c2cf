import QtQuick
import QtQuick.Layouts
import Tarvo

// The site information dialog: one line per present field, closed by "好的" or a tap
// outside it.
MDialog {
    id: dialog

    property list<string> lines

    title: "站点信息"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: dialog.lines

            MText {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: AppTheme.onSurfaceVariant
            }
        }
    }

    actions: MButton {
        objectName: "okButton"
        variant: "text"
        text: "好的"
        onClicked: dialog.close()
    }
}
