#pragma once

#include "state/screen_controller.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

class AppState;

// The login and registration page's state and its one operation, `submit`. The page lives
// as long as this object; an answer that arrives after the page was closed still signs the
// user in and saves the session, and touches nothing of the page.
class LoginController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool registerMode READ registerMode NOTIFY registerModeChanged)
    // A submission is under way (the screen's `loading`).
    Q_PROPERTY(bool busy READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString title READ title NOTIFY registerModeChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY submitLabelChanged)
    Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY registerModeChanged)

public:
    explicit LoginController(QObject *parent = nullptr);
    // Tests: a page working on its own state instance.
    LoginController(AppState &state, QObject *parent = nullptr);

    QString username() const { return m_username; }
    void setUsername(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    bool registerMode() const { return m_registerMode; }
    bool busy() const { return loading(); }

    QString title() const;
    QString submitLabel() const;
    QString switchLabel() const;

    // Starts a submission; a second one may run alongside (Enter while busy).
    Q_INVOKABLE void submit();
    QCoro::Task<> submitAsync();
    // Flips between login and registration and removes the error; the fields stay.
    Q_INVOKABLE void toggleMode();

signals:
    void usernameChanged();
    void passwordChanged();
    void registerModeChanged();
    void submitLabelChanged();
    // Signed in and session saved while the page is open: the page closes itself.
    void closeRequested();

private:
    AppState &m_state;
    QString m_username;
    QString m_password;
    bool m_registerMode = false;
};
