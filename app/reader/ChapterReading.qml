// Not a bound component: Qt 6.4 cannot create a ListView header from a bound one.

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// One chapter: its title and text at the chosen size, and the bar of chapter controls. The
// text is laid out line by line in a list, so only what is on screen is laid out.
Item {
    id: root

    required property ReaderController controller

    // The reading bar's icon buttons.
    component BarButton: MIconButton {
        implicitWidth: 40
        implicitHeight: 40
        iconSize: 22
    }

    // Above the text: the chapter's title, 3 larger than the text, then a gap of 16.
    Component {
        id: chapterHeading
        Column {
            width: chapterView.width - 40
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
                leftMargin: 20
                rightMargin: 20
                boundsBehavior: Flickable.StopAtBounds
                // Keep a screen's worth laid out ahead so scrolling does not lay out on the way.
                cacheBuffer: height
                // At the top until the reader scrolls away from it.
                property bool keepTop: true
                onMovementStarted: keepTop = false
                onMovementEnded: keepTop = atYBeginning
                ScrollIndicator.vertical: ScrollIndicator {}

                header: chapterHeading

                delegate: MText {
                    required property string display
                    width: chapterView.width - 40
                    text: display
                    wrapMode: Text.Wrap
                    font.pixelSize: root.controller.fontSize
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.9
                    color: AppTheme.textPrimary
                }

                // Each chapter, opened or refreshed, starts at its top.
                Connections {
                    target: root.controller
                    function onContentChanged() {
                        chapterView.keepTop = true;
                        chapterView.positionViewAtBeginning();
                    }
                    // A new size keeps the title in view while the text is read from its top.
                    function onFontSizeChanged() {
                        if (chapterView.keepTop)
                            Qt.callLater(chapterView.positionViewAtBeginning);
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
                    objectName: "contentsButton"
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
