#pragma once

// Stand-ins for the desktop's session services, registered on the test's own session bus
// (scripts/test runs every test inside a private dbus-run-session): each records the calls
// the client makes, so a test sees exactly what the desktop would have been asked. Each
// answers on a bus connection of its own, as another process would: the client's calls go
// through the bus daemon, not QtDBus's shortcut for objects on the caller's own connection.
// Only this process's calls are recorded: the other tests running beside this one share the
// session bus and may notify too.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The stand-ins' own connection to the session bus.
inline QDBusConnection standInBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarvo-test-standins"));
}

// Whether the call being handled comes from this process's own session connection.
inline bool fromThisProcess(const QDBusContext &context)
{
    return context.calledFromDBus()
           && context.message().service() == QDBusConnection::sessionBus().baseService();
}

// org.freedesktop.Notifications: records each Notify call's summary and body.
class NotificationsStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;

    // Takes the service name on the session bus; false when there is no bus or it is taken.
    bool registerOnBus()
    {
        QDBusConnection bus = standInBus();
        return bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.Notifications"))
               && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportScriptableSlots);
    }
    ~NotificationsStandIn() override
    {
        QDBusConnection bus = standInBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &icon,
                             const QString &summary, const QString &body, const QStringList &actions,
                             const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(timeout)
        if (fromThisProcess(*this))
            calls.append({appName, summary, body, hints});
        return uint(calls.size());
    }
};

// org.freedesktop.FileManager1: records the files each ShowItems call asks to select.
class FileManagerStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

    bool registerOnBus()
    {
        QDBusConnection bus = standInBus();
        return bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))
               && bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportScriptableSlots);
    }
    ~FileManagerStandIn() override
    {
        QDBusConnection bus = standInBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        if (fromThisProcess(*this))
            shown.append(uris);
    }
};
