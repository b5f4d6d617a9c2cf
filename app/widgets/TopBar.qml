import QtQuick
import Tarvo

// A flat top bar with a centred title and, on pages opened on top, a back action.
Rectangle {
    id: bar

    property string title
    property bool showBack: false
    signal backClicked()

    implicitHeight: 56
    color: AppTheme.surface
    // Tab takes the back action before the page's content, as the eye reads it: the bar goes
    // before the content among the page's children, and stays drawn above it.
    z: 1
    Component.onCompleted: {
        const content = parent ? parent.contentItem : null;
        if (content && content.parent === parent)
            TabOrder.placeBefore(bar, content);
    }

    MIconButton {
        objectName: "backButton"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        glyph: "arrow_back"
        text: "返回"
        onClicked: bar.backClicked()
    }

    MText {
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
