import QtQuick
import Tarvo

// Shown while the start-up sequence runs.
Rectangle {
    color: AppTheme.pageBackground

    Column {
        anchors.centerIn: parent
        spacing: 0

        MIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "menu_book"
            size: 56
            color: AppTheme.accent
        }
        Item { width: 1; height: 16 }
        MText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tarvo小说下载站"
            font.pixelSize: 18
            font.weight: Font.Bold
            font.letterSpacing: 2
            color: AppTheme.textPrimary
        }
        Item { width: 1; height: 8 }
        MText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "TarvoNovel"
            font.pixelSize: 12
            font.letterSpacing: 3
            color: AppTheme.textSecondary
        }
    }
}
