import QtQuick
import QtQuick.Templates as T
import Tarvo

// An outlined text field. With a `label`, the label floats: inside the field while it is empty
// and unfocused, on the border above it otherwise. Without one, `placeholderText` shows while
// the field is empty. `leadingGlyph` puts an icon at the start. What is typed is always plain
// text.
T.TextField {
    id: field

    property string label
    property string leadingGlyph
    // What lies around the field; the label's notch hides the border with it.
    property color backdrop: AppTheme.pageBackground
    // A focused field's border turns to the primary colour and 2 pixels wide.
    property bool highlightFocus: true

    readonly property bool labelUp: activeFocus || length > 0 || preeditText.length > 0
    // A field reached from the keyboard always shows its focus, also one that does not
    // highlight a focus given by a click.
    readonly property bool focusShown: activeFocus && (highlightFocus || focusReason === Qt.TabFocusReason
                                                       || focusReason === Qt.BacktabFocusReason
                                                       || focusReason === Qt.ShortcutFocusReason)

    implicitWidth: Math.max(implicitBackgroundWidth, 200)
    implicitHeight: 56
    leftPadding: leadingGlyph.length > 0 ? 12 + 20 + 8 : 16
    rightPadding: 16
    topPadding: 16
    bottomPadding: 16
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 14
    color: AppTheme.textPrimary
    selectionColor: AppTheme.withAlpha(AppTheme.primary, 0x66)
    selectedTextColor: AppTheme.textPrimary
    placeholderTextColor: AppTheme.textSecondary
    passwordCharacter: "•"

    background: Rectangle {
        radius: 12
        color: AppTheme.surface
        border.width: field.focusShown ? 2 : 1
        border.color: field.focusShown ? AppTheme.primary : AppTheme.border
    }

    MIcon {
        visible: field.leadingGlyph.length > 0
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        glyph: field.leadingGlyph
        size: 20
        color: AppTheme.textSecondary
    }

    MText {
        objectName: "fieldPlaceholder"
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height
        verticalAlignment: Text.AlignVCenter
        visible: field.label.length === 0 && field.length === 0 && field.preeditText.length === 0
        text: field.placeholderText
        elide: Text.ElideRight
        font: field.font
        color: field.placeholderTextColor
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

        MText {
            id: floating
            objectName: "fieldLabel"
            x: 4
            text: field.label
            font.pixelSize: field.labelUp ? 12 : 14
            color: field.activeFocus ? AppTheme.primary : AppTheme.textSecondary
        }
    }
}
