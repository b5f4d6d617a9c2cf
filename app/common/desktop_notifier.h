#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Desktop notifications, the way the platform shows those of other applications. On Linux and
// the BSDs it speaks the freedesktop notification protocol on the session bus; elsewhere
// (Windows) the window's tray icon shows them as the system's toasts (trayMessageRequested).
class DesktopNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // True where notifications go through the window's tray icon.
    Q_PROPERTY(bool usesTray READ usesTray CONSTANT)

public:
    static DesktopNotifier &shared();
    static DesktopNotifier *create(QQmlEngine *, QJSEngine *);
    static bool usesTray();

    // Shows a desktop notification; returns at once (never blocks the UI thread). A platform
    // or session without a notification service costs nothing (debug log in lcUi).
    void notify(const QString &summary, const QString &body);

signals:
    // Where there is no notification service to call: the window's tray icon shows it.
    void trayMessageRequested(const QString &summary, const QString &body);

private:
    DesktopNotifier() = default;

    // The first connection to the session bus may wait on the bus daemon (or, without an
    // address, on its automatic launch), so it is opened on a worker thread; notifications
    // asked for meanwhile wait here.
    enum class Bus { Unknown, Connecting, Connected, Unavailable };
    struct Message {
        QString summary;
        QString body;
    };
    void connectBus();
    void send(const Message &message);

    Bus m_bus = Bus::Unknown;
    QList<Message> m_waiting;
};
