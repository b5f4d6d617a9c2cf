/*
 * Holds the login and registration form and submits it: the typed name and password, a flag that
 * chooses between the two operations, and labels derived from that flag and from the screen's
 * loading state. submit starts submitAsync, which checks the fields, marks the screen as loading
 * and runs signInAsync through the screen's run wrapper. That helper calls the service, stores the
 * user in AppState and persists the session; only a result that is not dropped closes the page or
 * clears loading.
 */
#include "account/login_controller.h"

#include "common/errors.h"
#include "net/api_service.h"
#include "state/app_state.h"

LoginController::LoginController(QObject *parent) : LoginController(AppState::shared(), parent) {}

LoginController::LoginController(AppState &state, QObject *parent) : ScreenController(parent), m_state(state)
{
    // submitLabel depends on both the mode and loading, so both changes re-notify it; without
    // these connections the button text would stay stale.
    connect(this, &LoginController::registerModeChanged, this, &LoginController::submitLabelChanged);
    connect(this, &LoginController::loadingChanged, this, &LoginController::submitLabelChanged);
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
    if (loading())
        return QStringLiteral("请稍候…");
    return m_registerMode ? QStringLiteral("注册并登录") : QStringLiteral("登录");
}

QString LoginController::switchLabel() const
{
    return m_registerMode ? QStringLiteral("已有账号？去登录") : QStringLiteral("没有账号？去注册");
}

void LoginController::toggleMode()
{
    m_registerMode = !m_registerMode;
    emit registerModeChanged();
    // Switching mode clears any error left from the other mode's attempt.
    setError(std::nullopt);
}

void LoginController::submit() { submitAsync(); }

namespace {
// Signs in or registers; the answer's user, or its refusal as the failure.
QCoro::Task<> signInAsync(AppState &state, bool registering, QString username, QString password)
{
    ApiService &api = state.api();
    // Not a conditional expression: GCC 12 miscompiles co_await inside ?:.
    LoginResponse response;
    if (registering)
        response = co_await api.registerUser(username, password);
    else
        response = co_await api.login(username, password);
    // A response without a user becomes a thrown failure that the run wrapper reports, with the
    // service's own error text or a generic one.
    if (!response.user)
        throw TarvoError(response.error.value_or(QStringLiteral("操作失败")));
    // Signed in and saved even when the page is closed by now.
    state.setUser(response.user);
    co_await state.persistSession();
}
} // namespace

QCoro::Task<> LoginController::submitAsync()
{
    // The name is trimmed but the password is sent as typed; for example, " bob " is submitted as
    // "bob", while a password of spaces passes the emptiness check.
    const QString username = m_username.trimmed();
    const QString password = m_password;
    if (username.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("请输入用户名和密码"));
        co_return;
    }
    setLoading(true);
    setError(std::nullopt);

    auto signedIn = co_await run(signInAsync(m_state, m_registerMode, username, password));
    // A dropped result means the page no longer takes answers, so neither the close signal nor
    // loading is touched.
    if (signedIn.dropped)
        co_return;
    // On success loading stays set, so the button keeps its waiting label until the page closes.
    if (signedIn.ok())
        emit closeRequested();
    else
        setLoading(false);
}
