import QtQuick
import Tarvo

// The state label of a task card: the state as the service names it ("queued", "running",
// "done", "failed", "canceled"), shown by its label in its colour. The one place that maps a
// task's state to what the card shows; a state not listed here draws nothing.
StatusChip {
    id: chip

    required property string status

    readonly property var shown: {
        switch (chip.status) {
        case "queued": return { label: "排队中", color: AppTheme.warning };
        case "running": return { label: "下载中", color: AppTheme.accent };
        case "done": return { label: "已完成", color: AppTheme.positive };
        case "failed": return { label: "失败", color: AppTheme.danger };
        case "canceled": return { label: "已取消", color: AppTheme.neutral };
        default: return null;
        }
    }

    visible: shown !== null
    label: shown ? shown.label : ""
    color: shown ? shown.color : "transparent"
}
