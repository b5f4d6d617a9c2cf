import QtQuick
import QtQuick.Layouts
import Tarvo

// One modal question of the administration page: a title, an optional text, an optional
// text field, "取消" and one action. Only the action answers (with the field's text, exactly
// as typed); "取消", Escape and a tap outside close it without an answer. Each dialog is
// created for one command and destroyed when it closes, together with its field.
MDialog {
    id: dialog

    property bool hasField: false
    property bool password: false
    property string initialText
    property string hint
    property string acceptLabel
    property bool destructive: false
    // Runs with the field's text when the action button is pressed.
    property var action

    objectName: "adminDialog"
    focus: true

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

    actions: [
        MButton {
            objectName: "dialogCancel"
            variant: "text"
            text: "取消"
            onClicked: dialog.close()
        },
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
    ]

    onOpened: {
        if (hasField)
            field.forceActiveFocus();
    }
    onClosed: destroy()
}
