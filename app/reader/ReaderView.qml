pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tarvo

// The online reader of one task's book, opened on top through Navigator with "taskId" and,
// when there is one, "title".
Page {
    id: page

    property real taskId: -1
    // The service's book ID when the opener knows it: the reading position is kept by book.
    property string bookId: ""
    // "title" is the page's own title property; the title bar shows the controller's.
    readonly property alias controller: controller
    readonly property bool active: page.StackView.status === StackView.Active

    background: Rectangle { color: AppTheme.pageBackground }

    ReaderController {
        id: controller
        taskId: page.taskId
        bookId: page.bookId
        title: page.title
    }

    Component.onCompleted: controller.start()

    function close() {
        if (page.StackView.view)
            page.StackView.view.pop();
    }

    // Keyboard: the reading view's arrows, pages, size and Esc back to the list; in the list
    // (see ChapterList) Esc closes the page, and the window's Alt+Left does so everywhere.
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
    Shortcut {
        sequences: ["Space", "PgDown"]
        enabled: page.active && controller.reading && !controller.chapterLoading
        onActivated: reading.pageDown()
    }
    Shortcut {
        sequences: ["Shift+Space", "PgUp"]
        enabled: page.active && controller.reading && !controller.chapterLoading
        onActivated: reading.pageUp()
    }
    // From the list, Esc closes the reader (as the window's Alt+Left does).
    Shortcut {
        sequence: "Esc"
        enabled: page.active && !controller.reading
        onActivated: page.close()
    }
    Shortcut {
        sequences: ["F5"]
        enabled: page.active && !controller.reading && !controller.loading
        onActivated: controller.load()
    }

    header: TopBar {
        showBack: true
        onBackClicked: page.close()

        MText {
            objectName: "readerTitle"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Math.max(56, barActions.width + 8))
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
            text: controller.barTitle
            font.pixelSize: 20
            color: AppTheme.textPrimary
        }

        Row {
            id: barActions
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter

            MButton {
                id: startButton
                objectName: "startReadingButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: controller.showStartReading
                variant: "text"
                text: "开始阅读"
                onClicked: controller.openChapter(0)
            }
            // Pull-to-refresh is a touch gesture: this (and F5) is the way for everybody else.
            MIconButton {
                objectName: "reloadButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: !controller.reading
                enabled: !controller.loading
                glyph: "refresh"
                text: "刷新目录"
                onClicked: controller.load()
            }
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
        text: controller.autoRefreshing ? "暂无章节（任务进行中，章节抓取后会自动出现）"
                                        : "暂无章节（任务可能还在下载中，请稍候刷新）"
    }

    ChapterList {
        objectName: "chapterList"
        anchors.fill: parent
        visible: !controller.loading && !controller.hasError && controller.chapterCount > 0 && !controller.reading
        controller: controller
    }

    ChapterReading {
        id: reading
        objectName: "chapterReading"
        anchors.fill: parent
        visible: !controller.loading && !controller.hasError && controller.chapterCount > 0 && controller.reading
        controller: controller
    }
}
