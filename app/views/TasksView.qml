import QtQuick
import QtQuick.Controls
import Tarvo

Page {
    background: Rectangle { color: AppTheme.pageBackground }
    header: TopBar { title: "下载任务" }
}
