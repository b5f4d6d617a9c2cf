pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tarvo

// The reader's chapter list, with pull-to-refresh; it starts at its top whenever it is shown.
Item {
    id: root

    required property ReaderController controller

    onVisibleChanged: if (visible) list.positionViewAtBeginning()

    PullToRefreshList {
        id: list
        objectName: "chapterListView"
        anchors.fill: parent
        clip: true
        model: root.controller.chapters
        spacing: 2
        topMargin: 12
        bottomMargin: 12
        leftMargin: 12
        rightMargin: 12
        reuseItems: true
        onRefresh: root.controller.load()

        delegate: ItemDelegate {
            id: row

            required property int index
            required property int number
            required property string title

            objectName: "chapterRow_" + index
            width: ListView.view.width - 24
            height: 44
            leftPadding: 12
            rightPadding: 12
            text: row.title
            onClicked: root.controller.openChapter(row.index)

            contentItem: Row {
                spacing: 16
                MText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(24, implicitWidth)
                    text: row.number
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                }
                MText {
                    objectName: "chapterRowTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.availableWidth - x
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 14
                    color: AppTheme.textPrimary
                }
            }
        }
    }
}
