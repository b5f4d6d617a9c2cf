import QtQuick
import QtQuick.Templates as T
import Tarvo

// A flat top bar with a centred title and, on pages opened on top, a back action.
Rectangle {
    id: bar

    property string title
    property bool showBack: false
    signal backClicked()

    implicitHeight: 56
    color: AppTheme.surface

    T.ToolButton {
        id: back
        objectName: "backButton"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        onClicked: bar.backClicked()

        contentItem: Item {
            MIcon {
                anchors.centerIn: parent
                glyph: "arrow_back"
                color: AppTheme.textPrimary
            }
        }
        background: Rectangle {
            radius: 24
            color: AppTheme.textPrimary
            opacity: back.down ? 0.12 : back.hovered ? 0.08 : 0
        }
    }

    Text {
        objectName: "topBarTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * 56)
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        text: bar.title
        font.pixelSize: 20
        color: AppTheme.textPrimary
    }
}
