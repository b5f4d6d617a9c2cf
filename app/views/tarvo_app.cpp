#include "tarvo_app.h"

#include "api_service.h"
#include "app_state.h"
#include "theme.h"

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
    } catch (const std::exception &) {
        // The preferences could not be read: carry on with the night theme and whatever
        // init restored before it stopped, rather than keep the splash for ever.
    }
    try {
        state.setSiteConfig(co_await state.api().fetchSiteConfig());
    } catch (const std::exception &) {
        // Without a site configuration the mine view keeps showing "加载中…".
    }
    if (!self)
        co_return;
    // init reads the flag without notifying; the theme takes it now, with the root view.
    AppTheme::shared().sync();
    m_ready = true;
    emit readyChanged();
}
