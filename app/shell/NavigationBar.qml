pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarvo

// The bottom navigation bar of the root view: three destinations, one selected.
Rectangle {
    id: bar

    property int currentIndex: 0
    signal selected(int index)

    readonly property var destinations: [
        { label: "搜索", icon: "search_outlined", selectedIcon: "search" },
        { label: "任务", icon: "download_outlined", selectedIcon: "download" },
        { label: "我的", icon: "person_outline", selectedIcon: "person" }
    ]

    implicitHeight: 80
    color: AppTheme.surface

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: bar.destinations

            T.AbstractButton {
                id: destination

                required property var modelData
                required property int index
                readonly property bool current: destination.index === bar.currentIndex

                objectName: "nav_" + destination.index
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: bar.selected(destination.index)

                contentItem: Item {
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        width: 64
                        height: 32
                        radius: 16
                        color: destination.current ? AppTheme.withAlpha(AppTheme.accent, 0x2E)
                                                   : "transparent"

                        // Hover and press feedback.
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: AppTheme.onSurface
                            opacity: destination.down ? 0.12 : destination.hovered ? 0.08 : 0
                        }

                        MIcon {
                            anchors.centerIn: parent
                            glyph: destination.current ? destination.modelData.selectedIcon
                                                       : destination.modelData.icon
                            color: destination.current ? AppTheme.onSecondaryContainer
                                                       : AppTheme.onSurfaceVariant
                        }
                    }

                    MText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12 + 32 + 4
                        text: destination.modelData.label
                        font.pixelSize: 12
                        font.weight: destination.current ? Font.Bold : Font.Medium
                        color: destination.current ? AppTheme.onSurface : AppTheme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
