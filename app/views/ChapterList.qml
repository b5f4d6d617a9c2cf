pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Tarvo

// The reader's chapter list, with pull-to-refresh; it starts at its top whenever it is shown.
Item {
    id: root

    required property ReaderController controller
    // How far the list must be pulled down to refresh.
    readonly property real pullThreshold: 72

    onVisibleChanged: if (visible) list.positionViewAtBeginning()

    ListView {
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
        // Always draggable, also when the rows fit: pulling down is how the list refreshes.
        boundsBehavior: Flickable.DragOverBounds
        flickableDirection: Flickable.VerticalFlick
        boundsMovement: Flickable.StopAtBounds
        reuseItems: true
        ScrollIndicator.vertical: ScrollIndicator {}

        onDragEnded: if (-verticalOvershoot >= root.pullThreshold) root.controller.load()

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
            onClicked: root.controller.openChapter(row.index)

            contentItem: Row {
                spacing: 16
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(24, implicitWidth)
                    text: row.number
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                }
                Text {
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

    // The pull indicator: an arc that closes as the list is pulled towards the threshold.
    Rectangle {
        id: indicator
        objectName: "pullIndicator"
        readonly property real pull: Math.max(0, -list.verticalOvershoot)
        visible: pull > 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(pull, root.pullThreshold) - height - 4
        width: 36
        height: 36
        radius: 18
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.border

        Shape {
            anchors.centerIn: parent
            width: 20
            height: 20
            ShapePath {
                strokeWidth: 2.5
                strokeColor: AppTheme.primary
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 10; centerY: 10; radiusX: 8; radiusY: 8
                    startAngle: -90
                    sweepAngle: 330 * Math.min(1, indicator.pull / root.pullThreshold)
                }
            }
        }
    }
}
