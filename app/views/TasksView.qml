pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// The task list: own or all tasks, refreshed every five seconds for the whole run, with
// cancelling, saving finished files and opening them in the reader.
Page {
    id: page

    readonly property alias controller: controller
    readonly property alias taskList: list
    readonly property alias cancelDialog: cancelDialog
    readonly property alias saveDialog: saveDialog

    background: Rectangle { color: AppTheme.pageBackground }

    TasksController {
        id: controller
        onCancelRequested: (id, message) => {
            cancelDialog.taskId = id;
            cancelDialog.message = message;
            cancelDialog.open();
        }
        onSaveDialogRequested: (suggestedName, suggestedFile, nameFilter, extension, mimeType) => {
            saveDialog.nameFilters = [nameFilter];
            saveDialog.defaultSuffix = extension;
            saveDialog.selectedFile = suggestedFile;
            saveDialog.open();
        }
    }

    header: TopBar { title: "下载任务" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "tabRow"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            spacing: 0

            TabPill { objectName: "tab_0"; tasks: controller; label: "我的提取"; index: 0 }
            TabPill { objectName: "tab_1"; tasks: controller; label: "全站提取"; index: 1 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "countsText"
                text: controller.countsText
                font.pixelSize: 12
                color: AppTheme.textSecondary
            }
        }

        ErrorBanner {
            objectName: "errorBanner"
            Layout.fillWidth: true
            visible: controller.hasError
            message: controller.error
            retryable: true
            onRetry: controller.load()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            LoadingView {
                objectName: "loadingView"
                anchors.fill: parent
                visible: controller.loading && list.count === 0
                text: "加载任务中…"
            }

            EmptyView {
                objectName: "emptyView"
                anchors.fill: parent
                visible: !controller.loading && list.count === 0
                text: "暂无任务，去搜索页提交一个吧"
            }

            ListView {
                id: list
                objectName: "taskList"

                // Released past this far above the top, the list reloads.
                readonly property real pullDistance: 64
                property bool armed: false

                anchors.fill: parent
                visible: count > 0
                clip: true
                model: controller.tasks
                spacing: 10
                topMargin: 16
                bottomMargin: 16
                leftMargin: 16
                rightMargin: 16
                // Draggable also when shorter than the screen, so it can always be pulled.
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.DragOverBounds
                ScrollIndicator.vertical: ScrollIndicator {}

                onVerticalOvershootChanged: {
                    if (dragging && verticalOvershoot < -pullDistance)
                        armed = true;
                }
                onDraggingChanged: {
                    if (!dragging && armed) {
                        armed = false;
                        controller.pullToRefresh();
                    }
                }

                delegate: TaskCardDelegate {
                    width: ListView.view.width - 32
                    controller: page.controller
                }
            }

            // Pull-to-refresh: follows the pull, then spins until the reload ends.
            Rectangle {
                objectName: "refreshIndicator"
                readonly property real pull: Math.min(1, Math.max(0, -list.verticalOvershoot / list.pullDistance))
                anchors.horizontalCenter: parent.horizontalCenter
                y: controller.refreshing ? 12 : -height + pull * (height + 12)
                width: 40
                height: 40
                radius: 20
                visible: list.visible && (controller.refreshing || (list.dragging && pull > 0))
                color: AppTheme.surface
                border.width: 1
                border.color: AppTheme.border

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    running: controller.refreshing
                    opacity: controller.refreshing ? 1 : parent.pull
                }
            }
        }
    }

    component TabPill: AbstractButton {
        id: pill

        required property TasksController tasks
        required property string label
        required property int index
        readonly property bool selected: tasks.tab === index

        Layout.rightMargin: 8
        leftPadding: 14
        rightPadding: 14
        topPadding: 6
        bottomPadding: 6
        onClicked: tasks.selectTab(index)

        contentItem: Text {
            text: pill.label
            font.pixelSize: 14
            font.weight: Font.Medium
            color: pill.selected ? AppTheme.accent : AppTheme.textSecondary
        }
        background: Rectangle {
            radius: 999
            color: pill.selected ? AppTheme.withAlpha(AppTheme.accent, 0x24) : AppTheme.surface
        }
    }

    T.Dialog {
        id: cancelDialog
        objectName: "cancelDialog"

        property var taskId
        property string message

        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 400)
        modal: true
        title: "取消任务"
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        padding: 24
        topPadding: 0

        implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding,
                                implicitHeaderWidth, implicitFooterWidth)
        implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding
                                 + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                                 + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

        background: Rectangle {
            radius: 28
            color: AppTheme.surfaceContainerHigh
        }

        T.Overlay.modal: Rectangle { color: AppTheme.withAlpha("#000000", 0x52) }

        header: Text {
            text: cancelDialog.title
            padding: 24
            bottomPadding: 16
            font.pixelSize: 22
            color: AppTheme.onSurface
        }

        contentItem: Text {
            objectName: "cancelMessage"
            text: cancelDialog.message
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: AppTheme.onSurfaceVariant
        }

        footer: Item {
            implicitHeight: confirmButton.implicitHeight + 24
            RowLayout {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.top: parent.top
                spacing: 8
                MButton {
                    objectName: "keepButton"
                    variant: "text"
                    text: "再想想"
                    onClicked: cancelDialog.reject()
                }
                MButton {
                    id: confirmButton
                    objectName: "confirmCancelButton"
                    variant: "text"
                    text: "取消任务"
                    onClicked: cancelDialog.accept()
                }
            }
        }

        onAccepted: controller.confirmCancel(taskId)
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        fileMode: FileDialog.SaveFile
        onAccepted: controller.answerSaveDialog(selectedFile, currentFolder)
        onRejected: controller.answerSaveDialog("")
    }
}
