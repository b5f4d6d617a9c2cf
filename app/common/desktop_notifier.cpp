#include "common/desktop_notifier.h"

#include "common/logging.h"

#include <QJSEngine>
#include <QMetaMethod>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && QT_CONFIG(dbus)
#define TARVO_FREEDESKTOP_NOTIFICATIONS 1
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>
#endif

using namespace Qt::StringLiterals;

DesktopNotifier &DesktopNotifier::shared()
{
    static auto *instance = new DesktopNotifier;
    return *instance;
}

DesktopNotifier *DesktopNotifier::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

#ifdef TARVO_FREEDESKTOP_NOTIFICATIONS

bool DesktopNotifier::usesTray() { return false; }

namespace {
// Notifications asked for before the bus is open; more than this in that moment is a burst
// nobody would read, so the rest is dropped.
constexpr qsizetype MaximumWaiting = 20;
} // namespace

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    switch (m_bus) {
    case Bus::Unavailable: qCDebug(lcUi) << "desktop notification not shown: no session bus"; return;
    case Bus::Connected: send({summary, body}); return;
    case Bus::Unknown: connectBus(); break;
    case Bus::Connecting: break;
    }
    if (m_waiting.size() < MaximumWaiting)
        m_waiting.append({summary, body});
    else
        qCDebug(lcUi) << "desktop notification dropped: too many while the session bus opens";
}

void DesktopNotifier::connectBus()
{
    m_bus = Bus::Connecting;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_bus = watcher->result() ? Bus::Connected : Bus::Unavailable;
        const QList<Message> waiting = std::exchange(m_waiting, {});
        if (m_bus == Bus::Unavailable) {
            qCDebug(lcUi) << "desktop notifications off: no session bus" << waiting.size() << "dropped";
            return;
        }
        for (const Message &message : waiting)
            send(message);
    });
    // Once open, the connection is kept for the run: later calls on the UI thread find it.
    watcher->setFuture(QtConcurrent::run([] { return QDBusConnection::sessionBus().isConnected(); }));
}

void DesktopNotifier::send(const Message &message)
{
    const QString appId = QStringLiteral(TARVO_APP_ID);
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s,
                                                       u"/org/freedesktop/Notifications"_s,
                                                       u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // The server may read the body as markup: its text is escaped so that it shows as written.
    call << QGuiApplication::applicationDisplayName() << 0u << QGuiApplication::desktopFileName()
         << message.summary << message.body.toHtmlEscaped() << QStringList()
         << QVariantMap{{u"desktop-entry"_s, appId}} << -1;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // No notification server in this session (or one that refused): the notification is
        // a courtesy, the task list shows the same, so it is only logged.
        if (w->isError())
            qCDebug(lcUi) << "desktop notification not shown:" << w->error().name() << w->error().message();
    });
}

#else

// Windows shows a tray icon's message as a toast. The window owns the tray icon (the platform's
// own, through Qt.labs.platform, which needs no QtWidgets); without one nothing is shown.
bool DesktopNotifier::usesTray() { return true; }

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&DesktopNotifier::trayMessageRequested))) {
        emit trayMessageRequested(summary, body);
    } else {
        qCDebug(lcUi) << "desktop notification not shown: no tray icon";
    }
}

void DesktopNotifier::connectBus() {}

void DesktopNotifier::send(const Message &) {}

#endif
