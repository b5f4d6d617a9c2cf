/*
 * Drives the sign-in page: the username and password fields, the labels that follow register mode
 * and the busy flag, and one submit coroutine that calls either registration or login, stores the
 * signed-in user in the shared AppState, saves the session and then asks the page to close. A
 * refused response, a thrown error from the request or a failed save becomes the page's error
 * text.
 */
#include "login_controller.h"

#include "api_service.h"
#include "app_state.h"
#include "errors.h"

#include <QPointer>

LoginController::LoginController(QObject *parent) : LoginController(AppState::shared(), parent) {}

LoginController::LoginController(AppState &state, QObject *parent) : QObject(parent), m_state(state)
{
    // The submit label reads both register mode and busy, so a change to either re-announces it.
    connect(this, &LoginController::registerModeChanged, this, &LoginController::submitLabelChanged);
    connect(this, &LoginController::busyChanged, this, &LoginController::submitLabelChanged);
}

void LoginController::setUsername(const QString &text)
{
    if (text == m_username)
        return;
    m_username = text;
    emit usernameChanged();
}

void LoginController::setPassword(const QString &text)
{
    if (text == m_password)
        return;
    m_password = text;
    emit passwordChanged();
}

QString LoginController::title() const
{
    return m_registerMode ? QStringLiteral("注册") : QStringLiteral("登录");
}

QString LoginController::submitLabel() const
{
    if (m_busy)
        return QStringLiteral("请稍候…");
    return m_registerMode ? QStringLiteral("注册并登录") : QStringLiteral("登录");
}

QString LoginController::switchLabel() const
{
    return m_registerMode ? QStringLiteral("已有账号？去登录") : QStringLiteral("没有账号？去注册");
}

void LoginController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void LoginController::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void LoginController::toggleMode()
{
    m_registerMode = !m_registerMode;
    emit registerModeChanged();
    // An error from the other mode no longer applies once the mode flips.
    setError(std::nullopt);
}

void LoginController::submit()
{
    // Starts the coroutine without awaiting it; its outcome reaches the page only through the
    // property signals and closeRequested.
    submitTask();
}

QCoro::Task<> LoginController::submitTask()
{
    // Only the username is trimmed; the password is sent exactly as typed, so a password made of
    // spaces is accepted.
    const QString username = m_username.trimmed();
    const QString password = m_password;
    if (username.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("请输入用户名和密码"));
        co_return;
    }
    setBusy(true);
    setError(std::nullopt);

    // Only locals are used once the page may be gone.
    QPointer<LoginController> self(this);
    AppState &state = m_state;
    ApiService &api = state.api();
    const bool registering = m_registerMode;
    try {
        // Not a conditional expression: GCC 12 miscompiles co_await inside ?:.
        LoginResponse response;
        if (registering)
            response = co_await api.registerUser(username, password);
        else
            response = co_await api.login(username, password);
        if (!response.user) {
            if (!self)
                co_return;
            setBusy(false);
            setError(response.error.value_or(QStringLiteral("操作失败")));
            co_return;
        }
        // The user is stored and the session saved even when the page has closed, since both go to
        // the shared state; on success busy stays set while the page closes.
        state.setUser(response.user);
        co_await state.persistSession();
        if (!self)
            co_return;
        emit closeRequested();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setBusy(false);
        setError(errorText(e));
    }
}
