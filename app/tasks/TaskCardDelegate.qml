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
    required property bool canRetry
    // Saved of all chapters (0–1) of a running task, -1 when not known.
    required property real progress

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

        // The queue position of a waiting task and the progress bar of a running one share
        // this line, so that the buttons below stay where they are when the task starts.
        Item {
            objectName: "statusSlot"
            visible: card.status === "queued" || card.status === "running"
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: positionText.implicitHeight

            MText {
                id: positionText
                objectName: "positionLine"
                visible: card.positionLine.length > 0
                text: card.positionLine
                font.pixelSize: 12
                color: AppTheme.warning
            }

            // Saved of all chapters, when the service tells both.
            Rectangle {
                objectName: "progressBar"
                visible: card.progress >= 0
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 4
                radius: 2
                color: AppTheme.withAlpha(AppTheme.accent, 0x33)

                Accessible.role: Accessible.ProgressBar
                Accessible.name: "下载进度 " + Math.round(card.progress * 100) + "%"

                Rectangle {
                    objectName: "progressFill"
                    width: parent.width * Math.max(0, Math.min(1, card.progress))
                    height: parent.height
                    radius: parent.radius
                    color: AppTheme.accent
                }
            }
        }

        RowLayout {
            objectName: "actionRow"
            visible: card.canDownload || card.canRead || card.canCancel || card.canRetry
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8

            // The buttons go onto a second line when the card is too narrow for them.
            Flow {
                objectName: "actionFlow"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.alignment: Qt.AlignTop
                spacing: 8

                MButton {
                    objectName: "downloadButton"
                    visible: card.canDownload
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
                MButton {
                    objectName: "retryButton"
                    visible: card.canRetry
                    variant: "outlined"
                    compact: true
                    tint: AppTheme.accent
                    outlineColor: AppTheme.withAlpha(AppTheme.accent, 0x99)
                    icon.source: AppTheme.icon("refresh")
                    icon.width: 16
                    icon.height: 16
                    text: "重新提交"
                    onClicked: card.controller.retry(card.index)
                }
            }
            MIconButton {
                objectName: "cancelButton"
                visible: card.canCancel
                Layout.alignment: Qt.AlignTop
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
