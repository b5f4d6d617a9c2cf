/*
 * Holds a screen's loading flag and error text, emitting change signals only when a value differs,
 * and sends run's failures to the banner or to a bottom notice.
 */
#include "state/screen_controller.h"

#include "state/notices.h"

ScreenController::ScreenController(QObject *parent, bool loading) : QObject(parent), m_loading(loading) {}

void ScreenController::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void ScreenController::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void ScreenController::showNotice(const QString &text) { Notices::shared().show(text); }

void ScreenController::showFailure(Failure failure, const QString &text)
{
    switch (failure) {
    case Failure::InBanner: setError(text); break;
    case Failure::AsNotice: showNotice(text); break;
    // ToCaller shows nothing here; the caller reads ScreenReply::failure.
    case Failure::ToCaller: break;
    }
}
