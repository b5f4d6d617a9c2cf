import QtQuick
import QtQuick.Controls
import Tarvo

// The administration page; for now only its frame.
Page {
    id: page

    background: Rectangle { color: AppTheme.pageBackground }
    header: TopBar {
        title: "站长管理"
        showBack: true
        onBackClicked: page.StackView.view.pop()
    }
}
