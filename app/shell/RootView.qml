import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// The main screen: the three destinations, all created at once and kept alive, and the
// bottom navigation bar that chooses the one shown.
Page {
    id: root

    property int currentIndex: 0

    background: Rectangle { color: AppTheme.pageBackground }

    StackLayout {
        objectName: "destinations"
        anchors.fill: parent
        currentIndex: root.currentIndex

        SearchView { objectName: "searchView" }
        TasksView { objectName: "tasksView" }
        MineView { objectName: "mineView" }
    }

    footer: NavigationBar {
        objectName: "navigationBar"
        currentIndex: root.currentIndex
        onSelected: index => root.currentIndex = index
    }
}
