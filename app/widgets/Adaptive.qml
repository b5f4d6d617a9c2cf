pragma Singleton

import QtQuick

// The window's width class, after Material 3's window size classes: compact below 600 px
// (bottom navigation, full-width lists), medium from 600 (a navigation rail and a centred
// content column of bounded width), expanded from 840 (grids of cards where lists benefit).
// The window sets `windowWidth`; screens read the rest.
QtObject {
    readonly property int mediumWidth: 600
    readonly property int expandedWidth: 840
    // Lines and fields keep a readable length: lists and forms are at most this wide.
    readonly property int readableWidth: 720
    // One card of a grid is at most this wide.
    readonly property int gridCardWidth: 540
    readonly property int railWidth: 80

    property real windowWidth: 420
    // Left of the content while the rail is shown (notices and dialogs centre on the content).
    property real contentLeft: 0

    readonly property bool compact: windowWidth < mediumWidth
    readonly property bool expanded: windowWidth >= expandedWidth
    readonly property int gridColumns: !expanded ? 1 : windowWidth >= 1500 ? 3 : windowWidth >= 1000 ? 2 : 1

    // The space left and right of a centred column at most `maxWidth` wide (16 at least, as
    // on a narrow window).
    function sideMargin(width: real, maxWidth: real): real {
        return Math.max(16, Math.floor((width - maxWidth) / 2));
    }
    // The widest column for `columns` cards side by side.
    function columnWidth(columns: int): real {
        return columns > 1 ? columns * gridCardWidth : readableWidth;
    }
}
