pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// The bottom sheet of output formats for one hit. Its buttons take the submitting flag as it
// was when the sheet opened; a tap closes the sheet and then asks for the submission.
Drawer {
    id: sheet

    property string bookTitle
    // Set when the sheet opens; the sheet does not follow the flag afterwards.
    property bool locked: false
    signal chosen(string format)

    readonly property var formats: [
        { label: "TXT · 纯文本", value: "txt" },
        { label: "EPUB · 电子书", value: "epub" },
        { label: "PDF · 文档", value: "pdf" }
    ]

    function openFor(title: string, submitting: bool) {
        bookTitle = title;
        locked = submitting;
        open();
    }

    edge: Qt.BottomEdge
    modal: true
    // Takes the keyboard while open: Escape closes it, Tab stays among its buttons.
    focus: true
    // Dragging closes the open sheet; no swipe from the edge opens it without a book.
    interactive: sheet.opened
    // The sheet spans the window (its dimming follows its width), but on a wider window only
    // a panel at most 640 wide, centred on the content, is drawn and holds the buttons.
    width: parent ? parent.width : 0
    readonly property real panelWidth: Adaptive.compact ? width : Math.min(640, width - Adaptive.contentLeft)
    readonly property real panelX: Adaptive.compact ? 0 : Adaptive.contentLeft + (width - Adaptive.contentLeft - panelWidth) / 2
    height: column.implicitHeight + topPadding + bottomPadding
    // Each side set on its own: the style's drawer sets them one by one, over `padding`.
    leftPadding: panelX + 16
    rightPadding: width - panelX - panelWidth + 16
    topPadding: 16
    bottomPadding: 16

    background: Item {
        Rectangle {
            x: sheet.panelX
            width: sheet.panelWidth
            height: parent.height
            color: AppTheme.surface
            radius: 16
            // Square lower corners: only the top of the sheet is rounded.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        MText {
            objectName: "sheetTitle"
            Layout.fillWidth: true
            text: "选择下载格式 · " + Bidi.isolate(sheet.bookTitle)
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: AppTheme.textPrimary
        }

        Item { implicitHeight: 16 }

        Repeater {
            model: sheet.formats

            MButton {
                required property var modelData
                required property int index
                objectName: "format_" + modelData.value
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                topPadding: 14
                bottomPadding: 14
                icon.source: AppTheme.icon("download_outlined")
                icon.width: 18
                icon.height: 18
                text: modelData.label
                enabled: !sheet.locked
                onClicked: {
                    const format = modelData.value;
                    sheet.close();
                    sheet.chosen(format);
                }
            }
        }
    }
}
