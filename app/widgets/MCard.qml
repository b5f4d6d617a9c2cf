import QtQuick
import QtQuick.Templates as T
import Tarvo

// A framed surface holding one child, inset on all four sides.
T.Control {
    id: card

    // The framed content; it is given the card's width less the inset.
    default property alias child: card.contentItem
    property real inset: 16

    padding: inset
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: 14
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.border
    }
}
