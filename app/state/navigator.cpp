/*
 * A singleton that is never deleted and turns open() calls into openRequested signals; QML gets it
 * under C++ ownership.
 */
#include "state/navigator.h"

#include <QQmlEngine>

Navigator &Navigator::shared()
{
    static auto *instance = new Navigator;
    return *instance;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void Navigator::open(const QString &page, const QVariantMap &properties)
{
    emit openRequested(page, properties);
}
