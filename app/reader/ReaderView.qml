pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tarvo

// The online reader of one task's book, opened on top through Navigator with "taskId" and,
// when there is one, "title".
Page {
    id: page

    property real taskId: -1
    // "title" is the page's own title property; the title bar shows the controller's.
    readonly property alias controller: controller
    readonly property bool active: page.StackView.status === StackView.Active

    background: Rectangle { color: AppTheme.pageBackground }

    ReaderController {
        id: controller
        taskId: page.taskId
        title: page.title
    }

    Component.onCompleted: controller.load()

    function close() {
        if (page.StackView.view)
            page.StackView.view.pop();
    }

    // Keyboard: the reading view's arrows, size and Esc (the window's Alt+Left closes the page).
    Shortcut {
        sequence: "Left"
        enabled: page.active && controller.reading && controller.canPrevious
        onActivated: controller.previousChapter()
    }
    Shortcut {
        sequence: "Right"
        enabled: page.active && controller.reading && controller.canNext
        onActivated: controller.nextChapter()
    }
    Shortcut {
        sequences: ["Ctrl++", "Ctrl+="]
        enabled: page.active && controller.reading
        onActivated: controller.increaseFont()
    }
    Shortcut {
        sequence: "Ctrl+-"
        enabled: page.active && controller.reading
        onActivated: controller.decreaseFont()
    }
    Shortcut {
        sequence: "Esc"
        enabled: page.active && controller.reading
        onActivated: controller.showList()
    }

    header: TopBar {
        showBack: true
        onBackClicked: page.close()

        MText {
            objectName: "readerTitle"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Math.max(56, startButton.visible ? startButton.width + 8 : 0))
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
            text: controller.barTitle
            font.pixelSize: 20
            color: AppTheme.textPrimary
        }

        MButton {
            id: startButton
            objectName: "startReadingButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            visible: controller.showStartReading
            variant: "text"
            text: "开始阅读"
            onClicked: controller.openChapter(0)
        }
    }

    LoadingView {
        objectName: "readerLoading"
        anchors.fill: parent
        visible: controller.loading
        text: "加载书籍…"
    }

    Item {
        anchors.fill: parent
        visible: !controller.loading && controller.hasError

        ErrorBanner {
            objectName: "readerError"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            message: controller.error
            retryable: true
            onRetry: controller.load()
        }
    }

    EmptyView {
        objectName: "readerEmpty"
        anchors.fill: parent
        visible: !controller.loading && !controller.hasError && controller.chapterCount === 0
        text: "暂无章节（任务可能还在下载中，请稍候刷新）"
    }

    ChapterList {
        objectName: "chapterList"
        anchors.fill: parent
        visible: !controller.loading && !controller.hasError && controller.chapterCount > 0 && !controller.reading
        controller: controller
    }

    ChapterReading {
        objectName: "chapterReading"
        anchors.fill: parent
        visible: !controller.loading && !controller.hasError && controller.chapterCount > 0 && controller.reading
        controller: controller
    }
}
