#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Opens pages on top of the root view. Screens ask here; the window's page stack, which
// knows every page by name, pushes it with the given properties.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Navigator &shared();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void open(const QString &page, const QVariantMap &properties = {});

signals:
    void openRequested(const QString &page, const QVariantMap &properties);

private:
    Navigator() = default;
};
