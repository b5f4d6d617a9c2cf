pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tarvo

// The bottom navigation bar of the root view on a narrow window: three destinations, one
// selected.
Rectangle {
    id: bar

    property int currentIndex: 0
    property var destinations: []
    // A small count on a destination (0 for none), by index.
    property var badges: []
    signal selected(int index)

    implicitHeight: 80
    color: AppTheme.surface

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: bar.destinations

            NavDestination {
                objectName: "nav_" + index
                current: index === bar.currentIndex
                badge: bar.badges[index] ?? 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: bar.selected(index)
            }
        }
    }
}
