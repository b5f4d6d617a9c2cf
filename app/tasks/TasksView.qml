pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tarvo

// The task list: own or all tasks, refreshed every five seconds for the whole run, with
// cancelling, saving finished files and opening them in the reader.
Page {
    id: page

    readonly property alias controller: controller
    readonly property alias taskList: list
    readonly property alias cancelDialog: cancelDialog
    readonly property alias saveDialog: saveDialog
    readonly property alias replaceDialog: replaceDialog

    background: Rectangle { color: AppTheme.pageBackground }

    // Cards side by side on a wide window; the column of cards, or of the grid, is centred
    // and bounded in width.
    readonly property int columns: Adaptive.gridColumns
    readonly property real sideMargin: Adaptive.sideMargin(width, Adaptive.columnWidth(columns))

    TasksController {
        id: controller
        onCancelRequested: (taskKey, message) => {
            cancelDialog.taskKey = taskKey;
            cancelDialog.message = message;
            cancelDialog.open();
        }
        onSaveDialogRequested: (suggestedName, suggestedFile, nameFilter, extension, mimeType, folder) => {
            saveDialog.nameFilters = [nameFilter];
            saveDialog.defaultSuffix = extension;
            saveDialog.currentFolder = folder;
            saveDialog.selectedFile = suggestedFile;
            saveDialog.suggestedName = suggestedName;
            saveDialog.open();
        }
        onReplaceRequested: message => {
            replaceDialog.message = message;
            replaceDialog.open();
        }
    }

    header: TopBar { title: "下载任务" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "tabRow"
            Layout.fillWidth: true
            Layout.leftMargin: page.sideMargin
            Layout.rightMargin: page.sideMargin
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            spacing: 0

            TabPill { objectName: "tab_0"; tasks: controller; label: "我的提取"; index: 0 }
            TabPill { objectName: "tab_1"; tasks: controller; label: "全站提取"; index: 1 }
            Item { Layout.fillWidth: true }
            MText {
                objectName: "countsText"
                text: controller.countsText
                font.pixelSize: 12
                color: AppTheme.textSecondary
            }
        }

        ErrorBanner {
            objectName: "errorBanner"
            Layout.fillWidth: true
            Layout.leftMargin: page.sideMargin - 16
            Layout.rightMargin: page.sideMargin - 16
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
                visible: controller.loading && list.count === 0 && grid.count === 0
                text: "加载任务中…"
            }

            EmptyView {
                objectName: "emptyView"
                anchors.fill: parent
                visible: !controller.loading && list.count === 0 && grid.count === 0
                text: "暂无任务，去搜索页提交一个吧"
            }

            PullToRefreshList {
                id: list
                objectName: "taskList"
                anchors.fill: parent
                visible: count > 0
                clip: true
                // The model only while the list is the view shown: the grid takes it on a wide window.
                model: page.columns === 1 ? controller.tasks : null
                spacing: 10
                topMargin: 16
                bottomMargin: 16
                leftMargin: page.sideMargin
                rightMargin: page.sideMargin
                refreshing: controller.refreshing
                onRefresh: controller.pullToRefresh()

                delegate: TaskCardDelegate {
                    width: ListView.view.width - 2 * page.sideMargin
                    controller: page.controller
                }
            }

            // A wide window: no pull to refresh (a touch gesture), F5 does it.
            CardGrid {
                id: grid
                objectName: "taskGrid"
                x: page.sideMargin
                width: parent.width - 2 * page.sideMargin + gap
                height: parent.height
                visible: count > 0
                clip: true
                columns: page.columns
                model: page.columns > 1 ? controller.tasks : null
                topMargin: 16
                bottomMargin: 16

                delegate: TaskCardDelegate {
                    width: grid.cardWidth
                    controller: page.controller
                    onImplicitHeightChanged: grid.measure()
                    Component.onCompleted: grid.measure()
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

        contentItem: MText {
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

    MDialog {
        id: cancelDialog
        objectName: "cancelDialog"

        property string taskKey

        title: "取消任务"

        actions: [
            MButton {
                objectName: "keepButton"
                variant: "text"
                text: "再想想"
                onClicked: cancelDialog.reject()
            },
            MButton {
                objectName: "confirmCancelButton"
                variant: "text"
                text: "取消任务"
                onClicked: cancelDialog.accept()
            }
        ]

        onAccepted: controller.confirmCancelKey(taskKey)
    }

    MDialog {
        id: replaceDialog
        objectName: "replaceDialog"

        title: "替换文件"

        actions: [
            MButton {
                objectName: "keepFileButton"
                variant: "text"
                text: "取消"
                onClicked: replaceDialog.reject()
            },
            MButton {
                objectName: "replaceButton"
                variant: "text"
                text: "替换"
                onClicked: replaceDialog.accept()
            }
        ]

        onAccepted: controller.answerReplace(true)
        onRejected: controller.answerReplace(false)
    }

    // The name goes back in once the dialog has shown the new folder.
    Timer {
        id: keepNameTimer
        interval: 0
        onTriggered: saveDialog.keepName()
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDialog"

        // The name the dialog suggests. Opening another folder selects that folder's first
        // entry; the suggested name is put back, in the new folder, once the dialog is done.
        property string suggestedName

        function keepName() {
            if (!visible || suggestedName.length === 0)
                return;
            // Qt's own dialog (where the platform has none) saves what its name field holds;
            // the field is told the name as if typed. A native dialog keeps its name itself.
            const field = findNamed(page.Overlay.overlay, "fileNameTextField");
            if (field && field.visible) {
                field.text = suggestedName;
                field.editingFinished();
            } else {
                selectedFile = currentFolder + "/" + encodeURIComponent(suggestedName);
            }
        }
        function findNamed(item: Item, name: string): Item {
            if (!item)
                return null;
            if (item.objectName === name)
                return item;
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name);
                if (found)
                    return found;
            }
            return null;
        }

        fileMode: FileDialog.SaveFile
        // Qt's own dialog names its button "打开" in every mode; this one saves.
        acceptLabel: "保存"
        // Replacing a file is asked once, by the client's own question, on every platform.
        // (Qt 6.4's type information lacks the options' type; the flag is set all the same.)
        // qmllint disable
        options: FileDialog.DontConfirmOverwrite
        // qmllint enable
        onCurrentFolderChanged: keepNameTimer.restart()
        onAccepted: controller.answerSaveDialog(selectedFile, currentFolder)
        onRejected: controller.answerSaveDialog("")
    }
}
