import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Tarvo

// A vertical list that refreshes when it is pulled down past `pullDistance` and let go. It can
// be pulled also when its rows fit; the rows follow the pull. A round indicator comes down with
// the pull, its arc closing towards the threshold; while `refreshing`, it stays and spins.
ListView {
    id: list

    // Set while the refresh started by a pull is running.
    property bool refreshing: false
    readonly property real pullDistance: 64
    // How far the list is pulled down, in pixels.
    readonly property real pull: Math.max(0, -verticalOvershoot)
    signal refresh()

    property bool armed: false

    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragOverBounds
    ScrollIndicator.vertical: ScrollIndicator {}

    onVerticalOvershootChanged: {
        if (dragging && pull >= pullDistance)
            armed = true;
    }
    onRefreshingChanged: if (!refreshing) spinner.rotation = 0
    onDraggingChanged: {
        if (!dragging && armed) {
            armed = false;
            list.refresh();
        }
    }

    Rectangle {
        id: indicator
        objectName: "pullIndicator"
        // Over the rows, not among them.
        parent: list
        anchors.horizontalCenter: parent.horizontalCenter
        y: list.refreshing ? 12 : Math.min(list.pull, list.pullDistance) - height - 4
        width: 40
        height: 40
        radius: 20
        visible: list.refreshing || (list.dragging && list.pull > 0)
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.border

        Shape {
            id: spinner
            anchors.centerIn: parent
            width: 24
            height: 24

            RotationAnimator on rotation {
                running: list.refreshing
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }

            ShapePath {
                strokeWidth: 2.5
                strokeColor: AppTheme.primary
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 12; centerY: 12; radiusX: 9; radiusY: 9
                    startAngle: -90
                    sweepAngle: list.refreshing ? 270 : 330 * Math.min(1, list.pull / list.pullDistance)
                }
            }
        }
    }
}
