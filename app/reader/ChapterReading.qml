// Not a bound component: Qt 6.4 cannot create a ListView header from a bound one.

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// One chapter: its title and text at the chosen size, and the bar of chapter controls. The
// text is laid out paragraph by paragraph in a list, so only what is on screen is laid out;
// the paragraph model cuts an outsized paragraph where one of our lines ends, and needs the
// text's font and line width for that.
Item {
    id: root

    required property ReaderController controller
    // A wide window: the text is a centred column of a comfortable measure (about 40 CJK
    // characters at the chosen size) instead of the window's whole width.
    property bool boundedMeasure: false
    // The chapter list stands beside the text: no "目录" in the bar.
    property bool listBeside: false

    function pageDown() { chapterView.pageDown(); }
    function pageUp() { chapterView.pageUp(); }

    // The reading bar's icon buttons.
    component BarButton: MIconButton {
        implicitWidth: 40
        implicitHeight: 40
        iconSize: 22
    }

    // Above the text: the chapter's title, 3 larger than the text, then a gap of 16. The
    // heading and the rows reach the page by id across their components' boundary (this file
    // is not a bound component, see above).
    // qmllint disable unqualified
    Component {
        id: chapterHeading
        Column {
            x: chapterView.sideMargin - 20
            width: chapterView.textWidth
            // The text area's top margin of 16 lives here: positioning at the beginning
            // does not keep a list's own top margin.
            topPadding: 16
            MText {
                objectName: "chapterTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.controller.currentChapterTitle
                font.pixelSize: root.controller.fontSize + 3
                font.weight: Font.Bold
                color: AppTheme.textPrimary
            }
            Item { width: 1; height: 16 }
        }
    }
    // qmllint enable unqualified

    // One empty line of the text: its font is the one the paragraph model lays out with, its
    // height the gap a run of blank lines leaves.
    MText {
        id: probe
        visible: false
        text: " "
        font.pixelSize: root.controller.fontSize
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.9
        renderType: Text.QtRendering
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            LoadingView {
                objectName: "chapterLoading"
                anchors.fill: parent
                visible: root.controller.chapterLoading
                text: "加载章节…"
            }

            ListView {
                id: chapterView
                objectName: "chapterText"
                anchors.fill: parent
                visible: !root.controller.chapterLoading
                clip: true
                model: root.controller.paragraphModel
                bottomMargin: 40
                // Margins of 20, wider where the column's measure is bounded: the extra space
                // is the text items' own offset (a list does not move its content when its
                // margins change).
                readonly property real sideMargin: root.boundedMeasure
                                                   ? Math.max(20, Math.floor((width - 40 * root.controller.fontSize) / 2))
                                                   : 20
                readonly property real textWidth: width - 2 * sideMargin
                leftMargin: 20
                rightMargin: 20
                boundsBehavior: Flickable.StopAtBounds
                // Keep a screen's worth laid out ahead so scrolling does not lay out on the way.
                cacheBuffer: height
                // At the top until the reader scrolls away from it.
                property bool keepTop: true
                onMovementStarted: keepTop = false
                onMovementEnded: {
                    keepTop = atYBeginning;
                    root.controller.setReadingOffset(readingOffset());
                }

                // How far the text is read: the character at the top of the view (the paragraph
                // there, plus the part of it scrolled past).
                function readingOffset() {
                    const y = contentY + 1;
                    const row = indexAt(width / 2, y);
                    if (row < 0)
                        return atYBeginning ? 0 : root.controller.paragraphModel.textOffset(count, 0);
                    const item = itemAtIndex(row);
                    const fraction = item && item.height > 0 ? (y - item.y) / item.height : 0;
                    return root.controller.paragraphModel.textOffset(row, fraction);
                }
                // The opposite: back where readingOffset() was taken.
                function restoreOffset(offset) {
                    if (offset <= 0)
                        return;
                    const position = root.controller.paragraphModel.rowPosition(offset);
                    const row = Math.floor(position);
                    positionViewAtIndex(row, ListView.Beginning);
                    const item = itemAtIndex(row);
                    if (item)
                        contentY = item.y + (position - row) * item.height;
                    keepTop = false;
                }
                // The rows follow the text's font and line width (see ParagraphModel): when they
                // change, the reader stays at the same place of the text.
                function applyTextLayout() {
                    if (textWidth <= 0)
                        return;
                    const offset = keepTop ? 0 : readingOffset();
                    if (!root.controller.paragraphModel.setTextLayout(probe.font, textWidth))
                        return;
                    if (keepTop)
                        positionViewAtBeginning();
                    else
                        restoreOffset(offset);
                }
                // Once per turn of the event loop, however often the width moves meanwhile.
                onTextWidthChanged: layoutTimer.restart()
                Component.onCompleted: applyTextLayout()
                // Space and PageDown: a screen further, and at the end the next chapter.
                function pageDown() {
                    if (atYEnd) {
                        root.controller.nextChapter();
                        return;
                    }
                    contentY = Math.min(contentY + height * 0.9, contentHeight + originY - height + bottomMargin);
                    keepTop = false;
                    root.controller.setReadingOffset(readingOffset());
                }
                function pageUp() {
                    contentY = Math.max(originY - headerItem.height, contentY - height * 0.9);
                    root.controller.setReadingOffset(readingOffset());
                }
                ScrollIndicator.vertical: ScrollIndicator {}

                header: chapterHeading

                // qmllint disable unqualified
                delegate: MText {
                    required property string display
                    required property bool gapBefore
                    x: chapterView.sideMargin - 20
                    width: chapterView.textWidth
                    // A run of blank lines in the text: one empty line above the paragraph.
                    topPadding: gapBefore ? probe.height : 0
                    text: display
                    wrapMode: Text.Wrap
                    font.pixelSize: root.controller.fontSize
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.9
                    color: AppTheme.textPrimary
                    // Laid out with the font's design metrics, as ParagraphModel cuts the rows.
                    renderType: Text.QtRendering
                }
                // qmllint enable unqualified

                Timer {
                    id: layoutTimer
                    interval: 0
                    onTriggered: chapterView.applyTextLayout()
                }
                // A remembered place, once the new chapter's rows exist.
                Timer {
                    id: restoreTimer
                    interval: 0
                    onTriggered: chapterView.restoreOffset(root.controller.restoreOffset)
                }

                // Each chapter, opened or refreshed, starts at its top.
                Connections {
                    target: root.controller
                    function onContentChanged() {
                        chapterView.keepTop = true;
                        chapterView.positionViewAtBeginning();
                        if (!root.controller.chapterLoading && root.controller.restoreOffset > 0)
                            restoreTimer.restart();
                    }
                    // A new size keeps the title in view while the text is read from its top, and
                    // the place in the text otherwise.
                    function onFontSizeChanged() {
                        // The rows are cut for the new size already (see ReaderController);
                        // the place is found again now and once the text items have the size.
                        const offset = chapterView.keepTop ? 0 : root.controller.savedOffset();
                        const place = () => {
                            if (chapterView.keepTop)
                                chapterView.positionViewAtBeginning();
                            else
                                chapterView.restoreOffset(offset);
                        };
                        place();
                        Qt.callLater(place);
                    }
                }
            }
        }

        Rectangle {
            objectName: "readerBar"
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 12
            color: AppTheme.surface

            Rectangle { width: parent.width; height: 1; color: AppTheme.border }

            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 0

                BarButton {
                    objectName: "previousButton"
                    glyph: "chevron_left"
                    text: "上一章"
                    enabled: root.controller.canPrevious
                    onClicked: root.controller.previousChapter()
                }
                MText {
                    objectName: "chapterCounter"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.controller.counterText
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                }
                BarButton {
                    objectName: "nextButton"
                    // The left chevron turned round: the way forward.
                    rotation: 180
                    glyph: "chevron_left"
                    text: "下一章"
                    enabled: root.controller.canNext
                    onClicked: root.controller.nextChapter()
                }
                BarButton {
                    objectName: "contentsButton"
                    visible: !root.listBeside
                    glyph: "list_outlined"
                    text: "目录"
                    onClicked: root.controller.showList()
                }
                BarButton {
                    objectName: "refreshChapterButton"
                    glyph: "refresh"
                    text: "刷新本章"
                    onClicked: root.controller.refreshChapter()
                }
                BarButton {
                    objectName: "smallerButton"
                    glyph: "text_decrease"
                    text: "减小字号"
                    enabled: root.controller.canDecrease
                    onClicked: root.controller.decreaseFont()
                }
                BarButton {
                    objectName: "largerButton"
                    glyph: "text_increase"
                    text: "增大字号"
                    enabled: root.controller.canIncrease
                    onClicked: root.controller.increaseFont()
                }
            }
        }
    }
}
