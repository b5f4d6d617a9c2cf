pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tarvo

// The online reader of one task's book, opened on top through Navigator with "taskId" (the
// task ID as decimal text: a JS number cannot hold every ID) and, when there is one, "title".
Page {
    id: page

    property string taskId: ""
    // The service's book ID when the opener knows it: the reading position is kept by book.
    property string bookId: ""
    // "title" is the page's own title property; the title bar shows the controller's.
    readonly property alias controller: controller
    readonly property bool active: page.StackView.status === StackView.Active

    // Window width classes: from 840 the text keeps a comfortable measure, centred; from 1100
    // the chapter list stands beside the text instead of taking the page by turns. Narrower
    // windows show the one-column reader.
    readonly property real windowWidth: page.Window.width > 0 ? page.Window.width : page.width
    readonly property bool boundedMeasure: windowWidth >= 840
    readonly property bool listBeside: windowWidth >= 1100
    readonly property int listPaneWidth: 360

    background: Rectangle { color: AppTheme.pageBackground }

    ReaderController {
        id: controller
        taskKey: page.taskId
        bookId: page.bookId
        title: page.title
    }

    Component.onCompleted: controller.start()

    function close() {
        if (page.StackView.view)
            page.StackView.view.pop();
    }

    // Keyboard: the reading view's arrows, pages, size and Esc back to the list; in the list
    // (and wherever the list stands beside the text) Esc closes the page, and the window's
    // Alt+Left does so everywhere. F5 reloads the list wherever it is shown.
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
        enabled: page.active && controller.reading && !page.listBeside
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
        enabled: page.active && (!controller.reading || page.listBeside)
        onActivated: page.close()
    }
    Shortcut {
        sequences: ["F5"]
        enabled: page.active && (!controller.reading || page.listBeside) && !controller.loading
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
                visible: !controller.reading || page.listBeside
                enabled: !controller.loading
                glyph: "refresh"
                text: "刷新目录"
                onClicked: controller.load()
            }
        }
    }

    // Beside the text, a reload keeps the chapter being read on screen.
    readonly property bool showsBook: !controller.loading || (page.listBeside && controller.reading)

    LoadingView {
        objectName: "readerLoading"
        anchors.fill: parent
        visible: !page.showsBook
        text: "加载书籍…"
    }

    Item {
        anchors.fill: parent
        visible: page.showsBook && controller.hasError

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
        visible: page.showsBook && !controller.hasError && controller.chapterCount === 0
        text: controller.autoRefreshing ? "暂无章节（任务进行中，章节抓取后会自动出现）"
                                        : "暂无章节（任务可能还在下载中，请稍候刷新）"
    }

    readonly property bool showsChapters: page.showsBook && !controller.hasError && controller.chapterCount > 0

    ChapterList {
        objectName: "chapterList"
        width: page.listBeside ? page.listPaneWidth : parent.width
        height: parent.height
        visible: page.showsChapters && (!controller.reading || page.listBeside)
        controller: controller
        besideText: page.listBeside
    }

    Rectangle {
        objectName: "listDivider"
        x: page.listPaneWidth
        width: 1
        height: parent.height
        visible: page.listBeside && page.showsChapters
        color: AppTheme.border
    }

    // Beside the list, before a chapter is open.
    EmptyView {
        objectName: "readerPickChapter"
        x: page.listPaneWidth + 1
        width: parent.width - x
        height: parent.height
        visible: page.listBeside && page.showsChapters && !controller.reading
        text: "从左侧目录选择一章开始阅读"
    }

    ChapterReading {
        id: reading
        objectName: "chapterReading"
        x: page.listBeside ? page.listPaneWidth + 1 : 0
        width: parent.width - x
        height: parent.height
        visible: page.showsChapters && controller.reading
        controller: controller
        boundedMeasure: page.boundedMeasure
        listBeside: page.listBeside
    }
}
