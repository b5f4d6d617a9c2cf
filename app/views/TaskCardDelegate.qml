import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// One task of the task list: title and state, author, detail line, queue position and the
// actions the task's state allows.
MCard {
    id: card

    required property TasksController controller
    required property int index
    required property var taskId
    required property string title
    required property string authorLine
    required property string detail
    required property string stateLabel
    required property color stateColor
    required property string positionLine
    required property bool canDownload
    required property bool canRead
    required property bool canCancel

    readonly property bool saving: controller.downloadingId === taskId

    objectName: "taskCard_" + taskId
    inset: 14

    ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "taskTitle"
                Layout.fillWidth: true
                text: card.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15 // 14.5, rounded as pixel sizes are whole
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
            }
            StatusChip {
                objectName: "stateChip"
                visible: card.stateLabel.length > 0
                label: card.stateLabel
                color: card.stateColor
            }
        }

        Text {
            objectName: "authorLine"
            visible: card.authorLine.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 3
            text: card.authorLine
            elide: Text.ElideRight
            font.pixelSize: 12
            color: AppTheme.textSecondary
        }

        Text {
            objectName: "detailLine"
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: card.detail
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: AppTheme.textSecondary
        }

        Text {
            objectName: "positionLine"
            visible: card.positionLine.length > 0
            Layout.topMargin: 4
            text: card.positionLine
            font.pixelSize: 12
            color: AppTheme.warning
        }

        RowLayout {
            objectName: "actionRow"
            visible: card.canDownload || card.canRead || card.canCancel
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 0

            MButton {
                objectName: "downloadButton"
                visible: card.canDownload
                Layout.rightMargin: 8
                variant: "outlined"
                compact: true
                tint: AppTheme.positive
                outlineColor: AppTheme.withAlpha(AppTheme.positive, 0x99)
                icon.source: AppTheme.icon("download_outlined")
                icon.width: 16
                icon.height: 16
                text: card.saving ? "下载中…" : "下载文件"
                enabled: !card.saving
                onClicked: card.controller.download(card.index)
            }
            MButton {
                objectName: "readButton"
                visible: card.canRead
                variant: "outlined"
                compact: true
                tint: AppTheme.accent
                outlineColor: AppTheme.withAlpha(AppTheme.accent, 0x99)
                icon.source: AppTheme.icon("menu_book_outlined")
                icon.width: 16
                icon.height: 16
                text: "在线阅读"
                onClicked: card.controller.openReader(card.index)
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: cancelButton
                objectName: "cancelButton"
                visible: card.canCancel
                implicitWidth: 32
                implicitHeight: 32
                onClicked: card.controller.cancel(card.index)
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: "取消任务"

                contentItem: Item {
                    MIcon {
                        anchors.centerIn: parent
                        glyph: "close"
                        size: 18
                        color: AppTheme.danger
                    }
                }
                background: Rectangle {
                    radius: 16
                    color: AppTheme.danger
                    opacity: cancelButton.down ? 0.16 : cancelButton.hovered ? 0.08 : 0
                }
            }
        }
    }
}
