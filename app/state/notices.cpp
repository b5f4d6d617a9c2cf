#include "state/notices.h"

#include <QQmlEngine>

Notices &Notices::shared()
{
    static auto *instance = new Notices;
    return *instance;
}

Notices *Notices::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void Notices::show(const QString &text, int durationMs)
{
    emit requested(text, durationMs > 0 ? durationMs : DefaultDurationMs);
}
