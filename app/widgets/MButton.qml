import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Tarvo

// A Material 3 button: "filled", "outlined" or "text". `tint` is the fill of a filled button
// and the label colour of the others; `outlineColor` the border of an outlined one.
T.Button {
    id: control

    property string variant: "filled"
    property color tint: AppTheme.primary
    property color contentColor: variant === "filled" ? AppTheme.onPrimary : tint
    property color outlineColor: AppTheme.outline
    property bool compact: false

    readonly property color shownContentColor: enabled ? contentColor
                                                       : AppTheme.withAlpha(AppTheme.onSurface, 0x61)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: variant === "text" ? 12 : (String(icon.source).length > 0 ? 16 : 24) - (compact ? 8 : 0)
    rightPadding: variant === "text" ? 12 : 24 - (compact ? 8 : 0)
    topPadding: compact ? 6 : 10
    bottomPadding: compact ? 6 : 10
    spacing: 8
    font.pixelSize: compact ? 13 : 14
    font.weight: Font.Medium
    icon.width: 18
    icon.height: 18
    icon.color: shownContentColor
    focusPolicy: Qt.StrongFocus
    // Space presses a focused button already; Enter and Return do as well.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    // Icon and label side by side, centred; the label is plain text (a style's label would
    // read markup and take "&" for a mnemonic).
    contentItem: IconAndLabel { button: control; labelColor: control.shownContentColor }

    component IconAndLabel: Item {
        id: content

        required property T.Button button
        required property color labelColor
        readonly property bool hasIcon: String(button.icon.source).length > 0
                                        && button.display !== T.AbstractButton.TextOnly
        readonly property bool hasLabel: button.text.length > 0 && button.display !== T.AbstractButton.IconOnly
        readonly property real iconWidth: hasIcon ? Math.min(iconImage.implicitWidth, width) : 0
        readonly property real gap: hasIcon && hasLabel && iconImage.implicitWidth > 0 ? button.spacing : 0
        readonly property real labelWidth: hasLabel ? Math.min(labelText.implicitWidth, width - iconWidth - gap) : 0
        readonly property real startX: (width - (iconWidth + gap + labelWidth)) / 2

        implicitWidth: (hasIcon ? iconImage.implicitWidth : 0) + gap + (hasLabel ? labelText.implicitWidth : 0)
        implicitHeight: Math.max(hasIcon ? iconImage.implicitHeight : 0, hasLabel ? labelText.implicitHeight : 0)

        IconImage {
            id: iconImage
            visible: content.hasIcon
            x: Math.round(content.startX)
            y: Math.round((content.height - height) / 2)
            width: content.iconWidth
            height: Math.min(implicitHeight, content.height)
            source: content.button.icon.source
            sourceSize.width: content.button.icon.width
            sourceSize.height: content.button.icon.height
            color: content.button.icon.color
        }

        MText {
            id: labelText
            visible: content.hasLabel
            x: content.startX + content.iconWidth + content.gap
            y: (content.height - height) / 2
            width: content.labelWidth
            height: Math.min(implicitHeight, content.height)
            text: content.button.text
            font: content.button.font
            color: content.labelColor
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        implicitWidth: 48
        implicitHeight: control.compact ? 32 : 40
        radius: height / 2
        color: control.variant !== "filled" ? "transparent"
             : control.enabled ? control.tint : AppTheme.withAlpha(AppTheme.onSurface, 0x1F)
        border.width: control.variant === "outlined" ? 1 : 0
        border.color: control.enabled ? control.outlineColor : AppTheme.withAlpha(AppTheme.onSurface, 0x1F)

        // State layer: hover and press feedback in the label colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }

        FocusRing { shown: control.visualFocus; baseRadius: parent.radius }
    }
}
