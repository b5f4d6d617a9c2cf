import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// One modal question of the administration page: a title, an optional text, an optional
// text field, "取消" and one action. Only the action answers (with the field's text, exactly
// as typed); "取消", Escape and a tap outside close it without an answer. Each dialog is
// created for one command and destroyed when it closes, together with its field.
T.Dialog {
    id: dialog

    property string titleText
    property string message
    property bool hasField: false
    property bool password: false
    property string initialText
    property string hint
    property string acceptLabel
    property bool destructive: false
    // Runs with the field's text when the action button is pressed.
    property var action

    objectName: "adminDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 320, 400)
    modal: true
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

    header: Text {
        objectName: "dialogTitle"
        text: dialog.titleText
        padding: 24
        bottomPadding: 16
        wrapMode: Text.Wrap
        font.pixelSize: 22
        color: AppTheme.onSurface
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            visible: dialog.message.length > 0
            text: dialog.message
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: AppTheme.onSurfaceVariant
        }

        MTextField {
            id: field
            objectName: "dialogField"
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: dialog.hasField
            label: dialog.hint
            text: dialog.initialText
            echoMode: dialog.password ? TextInput.Password : TextInput.Normal
            backdrop: AppTheme.surfaceContainerHigh
            // Enter does nothing here: only the buttons act.
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: parent.top
            spacing: 4

            MButton {
                objectName: "dialogCancel"
                variant: "text"
                text: "取消"
                onClicked: dialog.close()
            }
            MButton {
                objectName: "dialogAccept"
                variant: "text"
                tint: dialog.destructive ? AppTheme.danger : AppTheme.primary
                text: dialog.acceptLabel
                onClicked: {
                    const answer = field.text;
                    dialog.close();
                    if (dialog.action)
                        dialog.action(answer);
                }
            }
        }
    }

    onOpened: {
        if (hasField)
            field.forceActiveFocus();
    }
    onClosed: destroy()
}
