import QtQuick
import QtQuick.Controls

// Cards in `columns` equal columns, rows as tall as the tallest card made so far (cards keep
// their own height; a grid needs one row height). The view's width includes one `gap` beyond
// its last column, so that every cell is a card plus the gap to its right: place it with its
// content width plus `gap`. Delegates take `cardWidth` and call `measure()` when their height
// may have changed.
GridView {
    id: grid

    property int columns: 2
    property real gap: 10
    readonly property real cardWidth: Math.max(0, cellWidth - gap)
    // The tallest card among those made; rows are this tall plus the gap.
    property real tallest: 0

    // Once per turn of the event loop, however many cards report.
    function measure() {
        remeasureTimer.start();
    }
    function remeasure() {
        let highest = 0;
        const children = contentItem.children;
        for (let i = 0; i < children.length; ++i) {
            const child = children[i];
            if (child.visible && child !== highlightItem)
                highest = Math.max(highest, child.implicitHeight);
        }
        if (highest > 0)
            tallest = highest;
    }

    cellWidth: Math.floor(width / Math.max(1, columns))
    // Until a card has been measured, rows of a likely height: never 0, which would make the
    // view create every card at once.
    cellHeight: Math.max(tallest, 120) + gap
    onCellWidthChanged: measure()
    boundsBehavior: Flickable.StopAtBounds
    ScrollIndicator.vertical: ScrollIndicator {}

    Timer {
        id: remeasureTimer
        interval: 0
        onTriggered: grid.remeasure()
    }
}
