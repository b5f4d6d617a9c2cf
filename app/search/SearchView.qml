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

    Shortcut {
        sequence: "Ctrl+F"
        enabled: page.visible
        onActivated: {
            queryField.forceActiveFocus();
            queryField.selectAll();
        }
    }

    header: TopBar { title: "搜索小说" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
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
                onAccepted: controller.search(text)
            }

            MButton {
                objectName: "searchButton"
                text: "搜索"
                onClicked: controller.search(queryField.text)
            }
        }

        ErrorBanner {
            objectName: "searchError"
            Layout.fillWidth: true
            visible: controller.hasError
            message: controller.error
            retryable: true
            onRetry: controller.search(queryField.text)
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
                text: "输入关键词开始搜索"
            }

            ListView {
                id: list
                objectName: "resultList"
                anchors.fill: parent
                visible: !controller.loading && controller.resultCount > 0
                clip: true
                model: controller.results
                spacing: 10
                topMargin: 16
                bottomMargin: 16
                leftMargin: 16
                rightMargin: 16
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: MCard {
                    id: row

                    required property int index
                    required property string title
                    required property string author
                    required property string cover
                    required property string intro

                    objectName: "resultRow_" + index
                    width: ListView.view.width - 32
                    inset: 14

                    RowLayout {
                        spacing: 12

                        BookCover {
                            objectName: "bookCover"
                            Layout.alignment: Qt.AlignTop
                            cover: row.cover
                            source: controller.coverUrl(row.cover)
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
                                    enabled: !controller.submitting
                                    onClicked: controller.preview(row.index)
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
                                    enabled: !controller.submitting
                                    onClicked: controller.showFormatSheet(row.index)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
