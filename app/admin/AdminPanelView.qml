import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// The administration page: overview, site settings, users with the new-user form, and the
// button that clears all task records. The body is one list of the users whose header holds
// the upper cards and whose footer holds the form and the clear button, so only the rows on
// screen exist however many accounts the site has.
Page {
    id: page

    readonly property alias controller: controller
    readonly property alias body: body

    background: Rectangle { color: AppTheme.pageBackground }

    AdminPanelController {
        id: controller

        onTitleDialogRequested: (username, currentTitle) => {
            page.ask({
                title: "设置 " + Bidi.isolate(username) + " 的头衔",
                hasField: true,
                initialText: currentTitle,
                hint: "例如：站长",
                acceptLabel: "保存"
            }, text => controller.submitTitle(username, text));
        }
        onPasswordDialogRequested: username => {
            page.ask({
                title: "重置 " + Bidi.isolate(username) + " 的密码",
                hasField: true,
                password: true,
                hint: "新密码",
                acceptLabel: "重置"
            }, text => controller.submitPassword(username, text));
        }
        onDeleteDialogRequested: username => {
            page.ask({
                title: "删除用户",
                message: "确定删除用户 " + Bidi.isolate(username) + " 吗？此操作不可恢复。",
                acceptLabel: "删除",
                destructive: true
            }, () => controller.confirmDelete(username));
        }
        onClearDialogRequested: {
            page.ask({
                title: "清空记录",
                message: "确定清空全部任务记录吗？此操作不可恢复。",
                acceptLabel: "清空",
                destructive: true
            }, () => controller.confirmClear());
        }
    }

    // Overview and settings side by side on a wide window; the cards in a centred column of
    // bounded width.
    readonly property bool twoColumns: Adaptive.expanded
    readonly property real sideMargin: Adaptive.sideMargin(width, twoColumns ? 2 * Adaptive.gridCardWidth
                                                                             : Adaptive.readableWidth)

    // F5 while the page is on top.
    readonly property bool active: StackView.status === StackView.Active
    Shortcut {
        sequence: "F5"
        enabled: page.active && !controller.loading
        onActivated: controller.load()
    }

    // Saved settings change what every screen shows of the site.
    Connections {
        target: controller
        function onSavingChanged() {
            if (!controller.saving)
                SiteInfo.reload();
        }
    }

    // Where the users card starts in the header and ends in the footer of the body.
    property real usersTop: 0
    property real usersBottom: 0

    // Opens one dialog for one command; `action` runs only when its action button is pressed.
    function ask(properties: var, action: var) {
        properties.action = action;
        dialogComponent.createObject(page, properties).open();
    }

    Component { id: dialogComponent; AdminPanelDialog {} }

    header: TopBar {
        title: "站长管理"
        showBack: true
        onBackClicked: page.StackView.view.pop()
    }

    Component.onCompleted: controller.load()

    // The first content shown starts at the top; later reloads keep the scroll position.
    property bool shownOnce: false
    Timer { id: toTop; interval: 0; onTriggered: body.positionViewAtBeginning() }
    Connections {
        target: controller
        function onLoadingChanged() {
            if (!controller.loading && !controller.hasError && !page.shownOnce) {
                page.shownOnce = true;
                toTop.start();
            }
        }
    }

    LoadingView {
        objectName: "adminLoading"
        anchors.fill: parent
        visible: controller.loading
        text: "加载管理数据…"
    }

    ErrorBanner {
        objectName: "adminError"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        visible: !controller.loading && controller.hasError
        message: controller.error
        retryable: true
        onRetry: controller.load()
    }

    // A section heading of the cards.
    component Heading: MText {
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: AppTheme.textPrimary
    }

    // A dense outlined text field on a card.
    component CardField: MTextField {
        implicitHeight: 48
        topPadding: 12
        bottomPadding: 12
        leftPadding: 12
        rightPadding: 12
        font.pixelSize: 13
        backdrop: AppTheme.surface
        background: Rectangle {
            radius: 8
            color: AppTheme.surface
            border.width: parent.activeFocus ? 2 : 1
            border.color: parent.activeFocus ? AppTheme.primary : AppTheme.border
        }
    }

    // The icon buttons of a user row.
    component RowButton: MIconButton {
        implicitWidth: 36
        implicitHeight: 36
        iconSize: 18
        iconColor: AppTheme.onSurfaceVariant
    }

    // A list row with a check box; the row and the box both flip the flag.
    component CheckRow: ItemDelegate {
        id: checkRow
        property bool value
        signal flipped()
        leftPadding: 0
        rightPadding: 0
        topPadding: 2
        bottomPadding: 2
        onClicked: flipped()
        Keys.onReturnPressed: flipped()
        Keys.onEnterPressed: flipped()
        Accessible.name: text

        FocusRing { shown: checkRow.visualFocus; baseRadius: 4 }
        contentItem: RowLayout {
            MText {
                Layout.fillWidth: true
                text: checkRow.text
                font.pixelSize: 14
                color: AppTheme.textPrimary
            }
            CheckBox {
                objectName: checkRow.objectName + "Box"
                checked: checkRow.value
                onClicked: checkRow.flipped()
            }
        }
    }

    // Tab follows the page from top to bottom: the list's header, its rows by position, then
    // its footer (the list adds them to its content in the order it makes them).
    function restackBody() {
        const items = [];
        const content = body.contentItem;
        for (let i = 0; i < content.children.length; ++i) {
            const child = content.children[i];
            if (child !== body.headerItem && child !== body.footerItem)
                items.push(child);
        }
        items.sort((a, b) => a.y - b.y);
        if (body.headerItem)
            items.unshift(body.headerItem);
        if (body.footerItem)
            items.push(body.footerItem);
        for (let i = 1; i < items.length; ++i) {
            if (content.children[i] !== items[i])
                TabOrder.placeAfter(items[i], items[i - 1]);
        }
    }
    Connections {
        target: body.contentItem
        function onChildrenChanged() { restackTimer.start() }
    }
    Timer { id: restackTimer; interval: 0; onTriggered: page.restackBody() }

    // The header, rows and footer reach the page by its id across their components' boundary:
    // the page is not a bound component, since Qt 6.4 cannot create a ListView header from one.
    // qmllint disable unqualified
    ListView {
        id: body
        objectName: "adminBody"
        anchors.fill: parent
        visible: !page.controller.loading && !page.controller.hasError
        model: page.controller.users
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}

        // The users card: one frame behind its heading, the rows and the new-user form.
        MCard {
            objectName: "usersCard"
            parent: page.body.contentItem
            z: -1
            x: page.sideMargin
            width: page.body.width - 2 * page.sideMargin
            y: page.body.headerItem ? page.body.headerItem.y + page.usersTop : 0
            height: page.body.footerItem ? page.body.footerItem.y + page.usersBottom - y : 0
        }

        header: Column {
            Binding { target: page; property: "usersTop"; value: usersTop.y }
            width: page.body.width
            topPadding: 16
            leftPadding: page.sideMargin
            rightPadding: page.sideMargin
            spacing: 14

            Grid {
                id: upperCards
                columns: page.twoColumns ? 2 : 1
                columnSpacing: 14
                rowSpacing: 14
                readonly property real cardWidth: page.twoColumns ? (page.body.width - 2 * page.sideMargin - 14) / 2
                                                                  : page.body.width - 2 * page.sideMargin

                MCard {
                    objectName: "overviewCard"
                    width: upperCards.cardWidth

                    ColumnLayout {
                        spacing: 6

                        Heading { text: "站点概览"; Layout.bottomMargin: 4 }

                        Repeater {
                            model: page.controller.overview

                            RowLayout {
                                id: kvRow
                                required property var modelData
                                required property int index
                                objectName: "kv_" + index
                                Layout.fillWidth: true
                                spacing: 0

                                MText {
                                    objectName: "kvLabel"
                                    Layout.preferredWidth: 90
                                    Layout.alignment: Qt.AlignTop
                                    text: kvRow.modelData.label
                                    font.pixelSize: 13
                                    color: AppTheme.textSecondary
                                }
                                MText {
                                    objectName: "kvValue"
                                    Layout.fillWidth: true
                                    text: kvRow.modelData.value
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: AppTheme.textPrimary
                                }
                            }
                        }
                    }
                }

                MCard {
                    objectName: "settingsCard"
                    width: upperCards.cardWidth

                    ColumnLayout {
                        spacing: 0

                        Heading { text: "站点设置"; Layout.bottomMargin: 14 }

                        Repeater {
                            model: [
                                { key: "siteTitleInput", label: "站点名称", numeric: false },
                                { key: "siteOwnerInput", label: "站长", numeric: false },
                                { key: "siteNoticeInput", label: "公告", numeric: false },
                                { key: "siteVersionInput", label: "版本号", numeric: false },
                                { key: "maxQueueLenInput", label: "队列上限", numeric: true },
                                { key: "downloadTtlHoursInput", label: "下载保留小时数", numeric: true }
                            ]

                            CardField {
                                required property var modelData
                                objectName: modelData.key
                                Layout.fillWidth: true
                                Layout.bottomMargin: 10
                                label: modelData.label
                                // A numeric keyboard where the platform has one; any text is accepted.
                                inputMethodHints: modelData.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                                text: page.controller[modelData.key]
                                onTextEdited: page.controller[modelData.key] = text
                            }
                        }

                        CheckRow {
                            objectName: "disabledRow"
                            Layout.fillWidth: true
                            text: "禁用站点"
                            value: page.controller.disabled
                            onFlipped: page.controller.disabled = !page.controller.disabled
                        }
                        CheckRow {
                            objectName: "maintenanceRow"
                            Layout.fillWidth: true
                            text: "维护模式"
                            value: page.controller.maintenance
                            onFlipped: page.controller.maintenance = !page.controller.maintenance
                        }

                        MButton {
                            objectName: "saveButton"
                            Layout.fillWidth: true
                            Layout.topMargin: 10
                            icon.source: AppTheme.icon("save_outlined")
                            text: page.controller.saveLabel
                            enabled: !page.controller.saving
                            onClicked: page.controller.saveSettings()
                        }
                    }
                }
            }

            Item {
                id: usersTop
                width: page.body.width - 2 * page.sideMargin
                implicitHeight: usersHeading.implicitHeight + 16 + 6

                Heading {
                    id: usersHeading
                    objectName: "usersHeading"
                    x: 16
                    y: 16
                    text: "用户管理"
                }
            }
        }

        delegate: ItemDelegate {
            id: row
            required property int index
            required property string username
            required property string avatarLetter
            required property string subtitle

            objectName: "userRow_" + index
            x: page.sideMargin + 1
            width: page.body.width - 2 * page.sideMargin - 2
            implicitHeight: 56
            leftPadding: 15
            rightPadding: 9
            topPadding: 0
            bottomPadding: 0
            hoverEnabled: false
            down: false

            background: Item {}

            contentItem: RowLayout {
                spacing: 0

                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    color: AppTheme.withAlpha(AppTheme.accent, 0x26)

                    MText {
                        objectName: "rowAvatar"
                        anchors.centerIn: parent
                        text: row.avatarLetter
                        font.pixelSize: 12
                        color: AppTheme.accent
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 1

                    MText {
                        objectName: "rowName"
                        Layout.fillWidth: true
                        text: row.username
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        color: AppTheme.textPrimary
                    }
                    MText {
                        objectName: "rowSubtitle"
                        Layout.fillWidth: true
                        visible: row.subtitle.length > 0
                        text: row.subtitle
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: AppTheme.textSecondary
                    }
                }

                RowButton {
                    objectName: "titleButton"
                    glyph: "edit_outlined"
                    text: "设头衔"
                    onClicked: page.controller.setTitle(row.index)
                }
                RowButton {
                    objectName: "passwordButton"
                    glyph: "password_outlined"
                    text: "重置密码"
                    onClicked: page.controller.resetPassword(row.index)
                }
                RowButton {
                    objectName: "deleteButton"
                    glyph: "delete_outline"
                    iconColor: AppTheme.danger
                    text: "删除"
                    onClicked: page.controller.deleteUser(row.index)
                }
            }
        }

        footer: Column {
            Binding { target: page; property: "usersBottom"; value: usersForm.y + usersForm.height }
            width: page.body.width
            leftPadding: page.sideMargin
            rightPadding: page.sideMargin
            bottomPadding: 16
            spacing: 14

            ColumnLayout {
                id: usersForm
                width: page.body.width - 2 * page.sideMargin
                spacing: 0

                // The divider below the rows.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 20
                    Rectangle {
                        x: 16
                        width: parent.width - 32
                        anchors.verticalCenter: parent.verticalCenter
                        height: 1
                        color: AppTheme.border
                    }
                }

                MText {
                    Layout.leftMargin: 16
                    Layout.bottomMargin: 10
                    text: "新建用户"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    spacing: 8

                    CardField {
                        objectName: "newUsernameField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitWidth: 80
                        label: "用户名"
                        text: page.controller.newUsernameInput
                        onTextEdited: page.controller.newUsernameInput = text
                    }
                    CardField {
                        objectName: "newPasswordField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitWidth: 80
                        label: "密码"
                        echoMode: TextInput.Password
                        text: page.controller.newPasswordInput
                        onTextEdited: page.controller.newPasswordInput = text
                    }
                    MIconButton {
                        objectName: "createButton"
                        implicitWidth: 44
                        implicitHeight: 44
                        glyph: "add"
                        iconSize: 20
                        iconColor: AppTheme.onPrimary
                        fill: AppTheme.primary
                        text: "创建"
                        onClicked: page.controller.createUser()
                    }
                }
            }

            MButton {
                objectName: "clearButton"
                width: page.body.width - 2 * page.sideMargin
                variant: "outlined"
                tint: AppTheme.danger
                outlineColor: AppTheme.withAlpha(AppTheme.danger, 0x99)
                icon.source: AppTheme.icon("cleaning_services_outlined")
                text: "清空全部任务记录"
                onClicked: page.controller.clearRecords()
            }
        }
    }
    // qmllint enable unqualified
}
