#include "shell/tarvo_app.h"

#include "account/site_info.h"

#include "common/errors.h"
#include "common/logging.h"
#include "net/api_service.h"
#include "state/app_state.h"
#include "state/theme.h"

#include <QPointer>

TarvoApp::TarvoApp(QObject *parent) : QObject(parent) {}

void TarvoApp::componentComplete()
{
    if (m_started)
        return;
    m_started = true;
    bootstrap();
}

QCoro::Task<> TarvoApp::bootstrap()
{
    QPointer<TarvoApp> self(this);
    AppState &state = AppState::shared();
    try {
        co_await state.init();
    } catch (const std::exception &e) {
        // init handles its own failures; whatever is left must not keep the splash for ever.
        qCDebug(lcState) << "start-up restore failed:" << errorText(e);
    }
    // Never fails: without a configuration the mine view says so, and it is loaded again
    // once the service answers.
    co_await SiteInfo::shared().load();
    if (!self)
        co_return;
    // init reads the flag without notifying; the theme takes it now, with the root view.
    AppTheme::shared().sync();
    m_ready = true;
    emit readyChanged();
}
