import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// The main screen: the three destinations, all created at once and kept alive, and the
// navigation that chooses the one shown: a bar at the bottom of a narrow window, a rail on
// the left of a wider one.
Page {
    id: root

    property int currentIndex: 0
    // The root view is the page on top: its keys are live (not under the reader, say).
    readonly property bool active: StackView.status === StackView.Active || !StackView.view

    readonly property var destinations: [
        { label: "搜索", icon: "search_outlined", selectedIcon: "search" },
        { label: "任务", icon: "download_outlined", selectedIcon: "download" },
        { label: "我的", icon: "person_outline", selectedIcon: "person" }
    ]

    // The task destination counts the own tasks finished since it was last shown.
    readonly property var badges: [0, tasksView.controller.unseenFinished, 0]

    function select(index: int) {
        currentIndex = index;
    }

    // F5: the data of the destination shown is loaded again.
    function reload() {
        switch (currentIndex) {
        case 0: searchView.reload(); break;
        case 1: tasksView.controller.load(); break;
        case 2: mineView.reload(); break;
        }
    }

    background: Rectangle { color: AppTheme.pageBackground }

    Shortcut { sequence: "Ctrl+1"; enabled: root.active; onActivated: root.select(0) }
    Shortcut { sequence: "Ctrl+2"; enabled: root.active; onActivated: root.select(1) }
    Shortcut { sequence: "Ctrl+3"; enabled: root.active; onActivated: root.select(2) }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: root.active
        onActivated: {
            root.select(0);
            searchView.focusQuery();
        }
    }
    Shortcut {
        sequence: "F5"
        enabled: root.active
        onActivated: root.reload()
    }

    // Made only on a window wide enough for it: a narrow window pays nothing for the rail.
    Loader {
        id: rail
        active: !Adaptive.compact
        width: active ? Adaptive.railWidth : 0
        height: parent.height
        // Not a bound component (Qt 6.4 cannot create one from a Loader), so the rail reaches
        // the root view by its id across the component's boundary.
        // qmllint disable unqualified
        sourceComponent: NavigationRail {
            objectName: "navigationRail"
            destinations: root.destinations
            currentIndex: root.currentIndex
            badges: root.badges
            onSelected: index => root.select(index)
        }
        // qmllint enable unqualified
    }

    StackLayout {
        objectName: "destinations"
        anchors.fill: parent
        anchors.leftMargin: rail.width
        currentIndex: root.currentIndex

        SearchView { id: searchView; objectName: "searchView" }
        TasksView { id: tasksView; objectName: "tasksView" }
        MineView { id: mineView; objectName: "mineView" }
    }

    footer: NavigationBar {
        objectName: "navigationBar"
        visible: Adaptive.compact
        destinations: root.destinations
        currentIndex: root.currentIndex
        badges: root.badges
        onSelected: index => root.select(index)
    }

    // The task list counts as seen while it is the destination shown.
    Binding {
        target: tasksView.controller
        property: "onScreen"
        value: root.currentIndex === 1 && root.active
    }
}
