import QtQuick
import QtQuick.Templates as T
import Tarvo

// An outlined text field with a floating label: inside the field while it is empty and
// unfocused, on the border above it otherwise.
T.TextField {
    id: field

    property string label
    // What lies around the field; the label's notch hides the border with it.
    property color backdrop: AppTheme.pageBackground

    readonly property bool labelUp: activeFocus || length > 0 || preeditText.length > 0

    implicitWidth: Math.max(implicitBackgroundWidth, 200)
    implicitHeight: 56
    leftPadding: 16
    rightPadding: 16
    topPadding: 16
    bottomPadding: 16
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 14
    color: AppTheme.textPrimary
    selectionColor: AppTheme.withAlpha(AppTheme.primary, 0x66)
    selectedTextColor: AppTheme.textPrimary
    passwordCharacter: "•"

    background: Rectangle {
        radius: 12
        color: AppTheme.surface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? AppTheme.primary : AppTheme.border
    }

    Rectangle {
        id: notch
        visible: field.label.length > 0
        x: 12
        y: field.labelUp ? -height / 2 : (field.height - height) / 2
        width: floating.implicitWidth + 8
        height: floating.implicitHeight
        gradient: Gradient {
            GradientStop { position: 0.0; color: field.labelUp ? field.backdrop : AppTheme.surface }
            GradientStop { position: 0.5; color: field.labelUp ? field.backdrop : AppTheme.surface }
            GradientStop { position: 0.5001; color: AppTheme.surface }
            GradientStop { position: 1.0; color: AppTheme.surface }
        }
        Behavior on y { NumberAnimation { duration: 120 } }

        Text {
            id: floating
            objectName: "fieldLabel"
            x: 4
            text: field.label
            font.pixelSize: field.labelUp ? 12 : 14
            color: field.activeFocus ? AppTheme.primary : AppTheme.textSecondary
        }
    }
}
