import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// The site information dialog: one line per present field, closed by "好的" or a tap
// outside it.
T.Dialog {
    id: dialog

    property list<string> lines

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 320, 400)
    modal: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 24
    topPadding: 0

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    background: Rectangle {
        radius: 28
        color: AppTheme.surfaceContainerHigh
    }

    T.Overlay.modal: Rectangle { color: AppTheme.withAlpha("#000000", 0x52) }

    header: Text {
        objectName: "dialogTitle"
        text: "站点信息"
        padding: 24
        bottomPadding: 16
        font.pixelSize: 22
        color: AppTheme.onSurface
    }

    contentItem: ColumnLayout {
        spacing: 6

        Repeater {
            model: dialog.lines

            Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: AppTheme.onSurfaceVariant
            }
        }
    }

    footer: Item {
        implicitHeight: okButton.implicitHeight + 24
        MButton {
            id: okButton
            objectName: "okButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: parent.top
            variant: "text"
            text: "好的"
            onClicked: dialog.close()
        }
    }
}
