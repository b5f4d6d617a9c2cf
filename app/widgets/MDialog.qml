import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// A modal Material 3 dialog: the title, an optional message, the caller's own content below
// it, and the action buttons at the bottom right. Escape and a tap outside close it; it is
// centred on the content.
//
//     MDialog {
//         title: "删除用户"
//         message: "确定删除用户 " + Bidi.isolate(name) + " 吗？"
//         actions: [ MButton { variant: "text"; text: "取消"; onClicked: dialog.reject() } ]
//     }
T.Dialog {
    id: dialog

    // Plain text under the title; empty: none.
    property string message
    // What follows the message, top to bottom (a column, 12 apart).
    default property alias content: column.data
    // The buttons, left to right.
    property alias actions: actionRow.data

    parent: T.Overlay.overlay
    // Centred on the content, right of the navigation rail when there is one.
    x: parent ? Adaptive.contentLeft + (parent.width - Adaptive.contentLeft - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: Math.min(parent ? parent.width - Adaptive.contentLeft - 48 : 320, 400)
    modal: true
    // Takes the keyboard while open: Escape closes it, Tab stays among its controls.
    focus: true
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

    header: MText {
        objectName: "dialogTitle"
        text: dialog.title
        padding: 24
        bottomPadding: 16
        wrapMode: Text.Wrap
        font.pixelSize: 22
        color: AppTheme.onSurface
    }

    // The dialog's one content item, so the dialog takes its size.
    ColumnLayout {
        id: column
        width: parent ? parent.width : 0
        spacing: 12

        MText {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            visible: dialog.message.length > 0
            text: dialog.message
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: AppTheme.onSurfaceVariant
        }
    }

    footer: Item {
        implicitHeight: actionRow.implicitHeight + 24

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: parent.top
            spacing: 8
        }
    }
}
