pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// The reader's chapter list, with pull-to-refresh; it starts at its top whenever it is shown.
// Above the rows: a failed background refresh, and the way back to where the reader stopped.
// Keys: Up/Down move, Home/End jump, Enter opens the chapter.
Item {
    id: root

    required property ReaderController controller
    // Beside the text: the open chapter's row is the current one.
    property bool besideText: false

    Connections {
        target: root.controller
        function onChapterChanged() {
            if (root.besideText && root.controller.reading)
                list.currentIndex = root.controller.currentIndex;
        }
    }

    onVisibleChanged: {
        if (visible) {
            list.positionViewAtBeginning();
            list.currentIndex = -1;
            list.forceActiveFocus();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ErrorBanner {
            objectName: "refreshError"
            Layout.fillWidth: true
            visible: root.controller.refreshError !== ""
            message: root.controller.refreshError
            retryable: true
            onRetry: root.controller.load()
        }

        ItemDelegate {
            id: continueEntry
            objectName: "continueReading"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
            visible: root.controller.canContinue
            Layout.preferredHeight: 48
            leftPadding: 12
            rightPadding: 12
            text: root.controller.continueText
            onClicked: root.controller.continueReading()

            background: Rectangle {
                radius: 8
                color: continueEntry.down || continueEntry.hovered ? AppTheme.withAlpha(AppTheme.accent, 0x33)
                                                                   : AppTheme.withAlpha(AppTheme.accent, 0x1A)
            }
            contentItem: Row {
                spacing: 12
                MIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "menu_book_outlined"
                    size: 20
                    color: AppTheme.accent
                }
                MText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: continueEntry.availableWidth - x
                    text: continueEntry.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppTheme.accent
                }
            }
        }

        PullToRefreshList {
            id: list
            objectName: "chapterListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: root.controller.chapters
            spacing: 2
            topMargin: 12
            bottomMargin: 12
            leftMargin: 12
            rightMargin: 12
            reuseItems: true
            currentIndex: -1
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            onRefresh: root.controller.load()

            Keys.onPressed: event => {
                if (list.count === 0)
                    return;
                if (event.key === Qt.Key_Home) {
                    list.currentIndex = 0;
                } else if (event.key === Qt.Key_End) {
                    list.currentIndex = list.count - 1;
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && list.currentIndex >= 0) {
                    root.controller.openChapter(list.currentIndex);
                } else if (event.key === Qt.Key_Down && list.currentIndex < 0) {
                    list.currentIndex = 0;
                } else {
                    return;
                }
                event.accepted = true;
            }

            delegate: ItemDelegate {
                id: row

                required property int index
                required property int number
                required property string title
                required property bool lastRead

                objectName: "chapterRow_" + index
                width: ListView.view.width - 24
                height: 44
                leftPadding: 12
                rightPadding: 12
                text: row.title
                highlighted: ListView.isCurrentItem
                focusPolicy: Qt.NoFocus
                onClicked: root.controller.openChapter(row.index)

                contentItem: Row {
                    spacing: 16
                    MText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(24, implicitWidth)
                        text: row.number
                        font.pixelSize: 12
                        color: row.lastRead ? AppTheme.accent : AppTheme.textSecondary
                    }
                    MText {
                        objectName: "chapterRowTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: row.availableWidth - x - (row.lastRead ? 64 : 0)
                        text: row.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14
                        color: row.lastRead ? AppTheme.accent : AppTheme.textPrimary
                    }
                    MText {
                        objectName: "lastReadMark"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.lastRead
                        text: "上次读到"
                        font.pixelSize: 12
                        color: AppTheme.accent
                    }
                }
            }
        }
    }
}
