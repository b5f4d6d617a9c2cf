pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// Searching a book by title, share link or book ID; the hits with their read and download
// actions.
Page {
    id: page

    readonly property alias controller: controller
    // The open format sheet, if any. Made only while it is shown: a closed sheet kept in the
    // overlay takes the Enter key from text fields of pages opened later.
    property FormatSheet formatSheet: null

    background: Rectangle { color: AppTheme.pageBackground }

    SearchController {
        id: controller
        onFormatSheetRequested: (title, locked) => {
            const sheet = sheetComponent.createObject(page);
            sheet.closed.connect(() => {
                if (page.formatSheet === sheet)
                    page.formatSheet = null;
                sheet.destroy();
            });
            page.formatSheet = sheet;
            sheet.openFor(title, locked);
        }
    }

    Component {
        id: sheetComponent
        FormatSheet {
            objectName: "formatSheet"
            onChosen: format => controller.submitSheetChoice(format)
        }
    }

    // Cards side by side on a wide window; the column of cards, or of the grid, is centred
    // and bounded in width.
    readonly property int columns: Adaptive.gridColumns
    readonly property real sideMargin: Adaptive.sideMargin(width, Adaptive.columnWidth(columns))
    // The query of the last search asked for, and of the last one answered.
    property string pendingQuery
    property string answeredQuery

    function runSearch(text: string) {
        pendingQuery = text.trim();
        controller.search(text);
    }
    // Ctrl+F (the root view's shortcut): the query field, its text selected.
    function focusQuery() {
        queryField.forceActiveFocus(Qt.ShortcutFocusReason);
        queryField.selectAll();
    }
    // F5: the last search again.
    function reload() {
        if (pendingQuery.length > 0)
            runSearch(pendingQuery);
    }

    Connections {
        target: controller
        function onResultsChanged() { page.answeredQuery = page.pendingQuery }
    }

    header: TopBar { title: "搜索小说" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: page.sideMargin
            Layout.rightMargin: page.sideMargin
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            spacing: 8

            MTextField {
                id: queryField
                objectName: "queryField"
                Layout.fillWidth: true
                implicitHeight: 44
                topPadding: 0
                bottomPadding: 0
                rightPadding: 12
                leadingGlyph: "search"
                highlightFocus: false
                placeholderText: "书名 / 分享链接 / 书籍 ID"
                inputMethodHints: Qt.ImhNoPredictiveText
                EnterKey.type: Qt.EnterKeySearch
                onAccepted: page.runSearch(text)
            }

            MButton {
                objectName: "searchButton"
                text: "搜索"
                onClicked: page.runSearch(queryField.text)
            }
        }

        ErrorBanner {
            objectName: "searchError"
            Layout.fillWidth: true
            Layout.leftMargin: page.sideMargin - 16
            Layout.rightMargin: page.sideMargin - 16
            visible: controller.hasError
            message: controller.error
            retryable: true
            onRetry: page.runSearch(queryField.text)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            LoadingView {
                objectName: "searchLoading"
                anchors.fill: parent
                visible: controller.loading
                text: "搜索中…"
            }

            EmptyView {
                objectName: "searchEmpty"
                anchors.fill: parent
                visible: !controller.loading && controller.resultCount === 0
                // After a search that found nothing, what was looked for; before, how to start.
                text: page.answeredQuery.length > 0
                      ? "没有找到与「" + Bidi.isolate(page.answeredQuery) + "」相关的书"
                      : "输入关键词开始搜索"
            }

            ListView {
                id: list
                objectName: "resultList"
                anchors.fill: parent
                visible: page.columns === 1 && !controller.loading && controller.resultCount > 0
                clip: true
                // The model only while the list is the view shown: the grid takes it on a wide window.
                model: page.columns === 1 ? controller.results : null
                spacing: 10
                topMargin: 16
                bottomMargin: 16
                leftMargin: page.sideMargin
                rightMargin: page.sideMargin
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: ResultCard {
                    width: ListView.view.width - 2 * page.sideMargin
                    controller: page.controller
                }
            }

            CardGrid {
                id: grid
                objectName: "resultGrid"
                x: page.sideMargin
                width: parent.width - 2 * page.sideMargin + gap
                height: parent.height
                visible: page.columns > 1 && !controller.loading && controller.resultCount > 0
                clip: true
                columns: page.columns
                model: page.columns > 1 ? controller.results : null
                topMargin: 16
                bottomMargin: 16
                reuseItems: true

                delegate: ResultCard {
                    width: grid.cardWidth
                    height: grid.cellHeight - grid.gap
                    controller: page.controller
                    onImplicitHeightChanged: grid.measure()
                    Component.onCompleted: grid.measure()
                }
            }
        }
    }

    // One hit: cover, title, author, introduction and the read and download actions.
    component ResultCard: MCard {
        id: row

        required property int index
        required property string title
        required property string author
        required property string cover
        required property string intro
        required property SearchController controller

        objectName: "resultRow_" + index
        inset: 14

        RowLayout {
            spacing: 12

            BookCover {
                objectName: "bookCover"
                Layout.alignment: Qt.AlignTop
                cover: row.cover
                source: row.controller.coverUrl(row.cover)
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 0

                MText {
                    objectName: "hitTitle"
                    Layout.fillWidth: true
                    text: row.title
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: 15 // 14.5 in whole pixels
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                }
                MText {
                    objectName: "hitAuthor"
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    visible: row.author.length > 0
                    text: row.author
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                }
                MText {
                    objectName: "hitIntro"
                    Layout.fillWidth: true
                    Layout.topMargin: 5
                    visible: row.intro.length > 0
                    text: row.intro
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                }
                RowLayout {
                    Layout.topMargin: 10
                    spacing: 8

                    MButton {
                        objectName: "readButton"
                        variant: "outlined"
                        compact: true
                        tint: AppTheme.positive
                        outlineColor: AppTheme.withAlpha(AppTheme.positive, 0x99)
                        icon.source: AppTheme.icon("menu_book_outlined")
                        icon.width: 16
                        icon.height: 16
                        text: "阅读"
                        enabled: !row.controller.submitting
                        onClicked: row.controller.preview(row.index)
                    }
                    MButton {
                        objectName: "downloadButton"
                        variant: "outlined"
                        compact: true
                        tint: AppTheme.accent
                        outlineColor: AppTheme.withAlpha(AppTheme.accent, 0x99)
                        icon.source: AppTheme.icon("download_outlined")
                        icon.width: 16
                        icon.height: 16
                        text: "下载"
                        enabled: !row.controller.submitting
                        onClicked: row.controller.showFormatSheet(row.index)
                    }
                }
            }
        }
    }
}
