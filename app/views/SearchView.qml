import QtQuick
import QtQuick.Controls
import Tarvo

Page {
    background: Rectangle { color: AppTheme.pageBackground }
    header: TopBar { title: "搜索小说" }
}
