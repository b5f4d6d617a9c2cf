import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo

// Signing in or registering; closes itself once the session is saved.
Page {
    id: page

    readonly property alias controller: controller

    background: Rectangle { color: AppTheme.pageBackground }

    LoginController {
        id: controller
        onCloseRequested: {
            if (page.StackView.view && page.StackView.view.currentItem === page)
                page.StackView.view.pop();
        }
    }

    header: TopBar {
        title: controller.title
        showBack: true
        onBackClicked: page.StackView.view.pop()
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: form
            // A centred column of bounded width on a wide window.
            x: Math.max(24, Math.floor((parent.width - Adaptive.readableWidth) / 2))
            y: 24
            width: parent.width - 2 * x
            spacing: 0

            Item { implicitHeight: 12 }

            MTextField {
                id: usernameField
                objectName: "usernameField"
                Layout.fillWidth: true
                label: "用户名"
                onTextChanged: controller.username = text
                onAccepted: passwordField.forceActiveFocus()
            }

            Item { implicitHeight: 14 }

            MTextField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                label: "密码"
                echoMode: TextInput.Password
                onTextChanged: controller.password = text
                // Runs also while busy: only the buttons are disabled then.
                onAccepted: controller.submit()
            }

            Item { implicitHeight: 12; visible: controller.hasError }

            ErrorBanner {
                objectName: "errorBanner"
                Layout.fillWidth: true
                visible: controller.hasError
                message: controller.error
            }

            Item { implicitHeight: 20 }

            MButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                topPadding: 14
                bottomPadding: 14
                text: controller.submitLabel
                enabled: !controller.busy
                onClicked: controller.submit()
            }

            Item { implicitHeight: 10 }

            MButton {
                objectName: "modeButton"
                Layout.fillWidth: true
                variant: "text"
                text: controller.switchLabel
                enabled: !controller.busy
                onClicked: controller.toggleMode()
            }
        }
    }

    Component.onCompleted: usernameField.forceActiveFocus()
}
