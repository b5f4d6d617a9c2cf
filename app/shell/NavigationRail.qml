pragma ComponentBehavior: Bound

import QtQuick
import Tarvo

// The navigation rail of the root view on a medium or wide window: the same destinations as
// the bottom bar, stacked at the top of a column on the left.
Rectangle {
    id: rail

    property int currentIndex: 0
    property var destinations: []
    // A small count on a destination (0 for none), by index.
    property var badges: []
    signal selected(int index)

    implicitWidth: Adaptive.railWidth
    color: AppTheme.surface

    Column {
        y: 12
        width: parent.width
        spacing: 4

        Repeater {
            model: rail.destinations

            NavDestination {
                objectName: "rail_" + index
                current: index === rail.currentIndex
                badge: rail.badges[index] ?? 0
                width: rail.width
                height: 72
                onClicked: rail.selected(index)
            }
        }
    }
}
