import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// An error strip: icon, wrapping message and, for a retryable failure, a "重试" button.
T.Control {
    id: banner

    required property string message
    // Shows the retry button; each press emits `retry` once.
    property bool retryable: false
    signal retry()

    // Set in from the surrounding space (insets), then inner spacing inside the strip.
    leftInset: 16
    rightInset: 16
    topInset: 8
    bottomInset: 0
    leftPadding: leftInset + 12
    rightPadding: rightInset + 12
    topPadding: topInset + 10
    bottomPadding: bottomInset + 10
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        objectName: "bannerFill"
        radius: 10
        color: AppTheme.withAlpha(AppTheme.danger, 0x1A)
        border.width: 1
        border.color: AppTheme.withAlpha(AppTheme.danger, 0x59)
    }

    contentItem: RowLayout {
        spacing: 0

        MIcon {
            Layout.alignment: Qt.AlignVCenter
            glyph: "error_outline"
            size: 16
            color: AppTheme.danger
        }

        Item { implicitWidth: 8 }

        MText {
            objectName: "bannerText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: banner.message
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: AppTheme.textPrimary
        }

        MButton {
            objectName: "retryButton"
            visible: banner.retryable
            Layout.alignment: Qt.AlignVCenter
            variant: "text"
            text: "重试"
            topPadding: 6
            bottomPadding: 6
            onClicked: banner.retry()
        }
    }
}
