import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// Who is signed in, the theme switch and the site information.
Page {
    id: page

    readonly property alias controller: controller
    readonly property alias siteDialog: siteDialog

    // F5: the site information again (the rest follows the shared state by itself).
    function reload() {
        controller.reloadSiteInfo();
    }

    background: Rectangle { color: AppTheme.pageBackground }

    MineController {
        id: controller
        onSiteInfoRequested: lines => {
            siteDialog.lines = lines;
            siteDialog.open();
        }
    }

    SiteInfoDialog { id: siteDialog; objectName: "siteDialog" }

    header: TopBar { title: "我的" }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: cards.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: cards
            // A centred column of bounded width on a wide window.
            x: Adaptive.sideMargin(parent.width, Adaptive.readableWidth)
            y: 16
            width: parent.width - 2 * x
            spacing: 14

            MCard {
                objectName: "accountCard"
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 0

                    // Signed out
                    ColumnLayout {
                        objectName: "signedOut"
                        visible: !AppState.isLoggedIn
                        Layout.fillWidth: true
                        spacing: 0

                        MText {
                            Layout.fillWidth: true
                            text: "未登录"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppTheme.textPrimary
                        }
                        Item { implicitHeight: 6 }
                        MText {
                            Layout.fillWidth: true
                            text: "登录后即可查看我的提取任务"
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: AppTheme.textSecondary
                        }
                        Item { implicitHeight: 14 }
                        MButton {
                            objectName: "loginButton"
                            Layout.fillWidth: true
                            icon.source: AppTheme.icon("login")
                            text: "登录 / 注册"
                            onClicked: controller.openLogin()
                        }
                    }

                    // Signed in
                    RowLayout {
                        objectName: "signedIn"
                        visible: AppState.isLoggedIn
                        Layout.fillWidth: true
                        spacing: 12

                        Rectangle {
                            objectName: "avatar"
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 20
                            color: AppTheme.withAlpha(AppTheme.accent, 0x2E)

                            MText {
                                objectName: "avatarLetter"
                                anchors.centerIn: parent
                                text: controller.avatarLetter
                                font.pixelSize: 18
                                font.weight: Font.Bold
                                color: AppTheme.accent
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            MText {
                                objectName: "username"
                                Layout.fillWidth: true
                                text: AppState.user.username
                                elide: Text.ElideRight
                                font.pixelSize: 16
                                font.weight: Font.Bold
                                color: AppTheme.textPrimary
                            }
                            MText {
                                objectName: "userTitle"
                                Layout.fillWidth: true
                                visible: controller.userTitle.length > 0
                                text: controller.userTitle
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                color: AppTheme.textSecondary
                            }
                            MText {
                                objectName: "roleLine"
                                Layout.fillWidth: true
                                text: controller.roleLine
                                font.pixelSize: 12
                                color: AppTheme.positive
                            }
                        }

                        MButton {
                            objectName: "logoutButton"
                            Layout.alignment: Qt.AlignVCenter
                            variant: "outlined"
                            compact: true
                            tint: AppTheme.danger
                            outlineColor: AppTheme.withAlpha(AppTheme.danger, 0x99)
                            text: "退出登录"
                            onClicked: controller.logout()
                        }
                    }

                    Item { implicitHeight: 14; visible: controller.showAdminButton }

                    MButton {
                        objectName: "adminButton"
                        visible: controller.showAdminButton
                        variant: "outlined"
                        tint: AppTheme.warning
                        outlineColor: AppTheme.withAlpha(AppTheme.warning, 0x99)
                        icon.source: AppTheme.icon("admin_panel_settings_outlined")
                        text: "站长管理"
                        onClicked: controller.showAdminPanel()
                    }
                }
            }

            MCard {
                objectName: "settingsCard"
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            MText {
                                text: "日间模式"
                                font.pixelSize: 14
                                color: AppTheme.textPrimary
                            }
                            MText {
                                Layout.fillWidth: true
                                text: "切换亮色 / 暗色主题"
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: AppTheme.textSecondary
                            }
                        }

                        MSwitch {
                            id: daySwitch
                            objectName: "dayModeSwitch"
                            trackColor: AppTheme.accent
                            checked: AppState.dayMode
                            // The state flips the flag whatever the switch reports; the switch
                            // then shows the flag again.
                            onToggled: {
                                controller.toggleDayMode();
                                checked = Qt.binding(() => AppState.dayMode);
                            }
                        }
                    }

                    Item { implicitHeight: 8 }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: AppTheme.border
                    }
                    Item { implicitHeight: 4 }

                    ItemDelegate {
                        id: siteRow
                        objectName: "siteInfoRow"
                        Layout.fillWidth: true
                        leftPadding: 0
                        rightPadding: 0
                        onClicked: controller.showSiteInfo()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        Accessible.name: "站点信息"

                        FocusRing { shown: siteRow.visualFocus; baseRadius: 4 }

                        contentItem: RowLayout {
                            spacing: 16

                            MIcon {
                                Layout.alignment: Qt.AlignVCenter
                                glyph: "info_outline"
                                size: 20
                                color: AppTheme.onSurfaceVariant
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                MText {
                                    text: "站点信息"
                                    font.pixelSize: 14
                                    color: AppTheme.textPrimary
                                }
                                MText {
                                    objectName: "siteInfoText"
                                    Layout.fillWidth: true
                                    text: controller.siteInfoText
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    color: AppTheme.textSecondary
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
