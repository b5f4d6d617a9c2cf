import QtQuick
import QtQuick.Layouts
import Tarvo

// One task of the task list: title and state, author, detail line, queue position and the
// actions the task's state allows.
MCard {
    id: card

    required property TasksController controller
    required property int index
    required property string taskKey
    required property bool downloading
    required property string title
    required property string authorLine
    required property string detail
    required property string stateLabel
    required property string positionLine
    required property bool canDownload
    required property bool canRead
    required property bool canCancel

    // The task's state as the service names it ("" when it gave none the client knows).
    required property string status

    readonly property bool saving: downloading

    objectName: "taskCard_" + taskKey
    inset: 14

    ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            MText {
                objectName: "taskTitle"
                Layout.fillWidth: true
                text: card.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15 // 14.5, rounded as pixel sizes are whole
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
            }
            TaskStatusChip {
                objectName: "stateChip"
                status: card.status
            }
        }

        MText {
            objectName: "authorLine"
            visible: card.authorLine.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 3
            text: card.authorLine
            elide: Text.ElideRight
            font.pixelSize: 12
            color: AppTheme.textSecondary
        }

        MText {
            objectName: "detailLine"
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: card.detail
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: AppTheme.textSecondary
        }

        MText {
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
                text: card.saving ? "取消下载" : "下载文件"
                onClicked: card.saving ? card.controller.cancelDownload(card.index)
                                       : card.controller.download(card.index)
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
            MIconButton {
                objectName: "cancelButton"
                visible: card.canCancel
                implicitWidth: 32
                implicitHeight: 32
                glyph: "close"
                iconSize: 18
                iconColor: AppTheme.danger
                text: "取消任务"
                onClicked: card.controller.cancel(card.index)
            }
        }
    }
}
