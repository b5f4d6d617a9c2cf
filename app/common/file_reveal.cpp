#include "common/file_reveal.h"

#include "common/logging.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#if defined(Q_OS_WIN)
#include <QProcess>
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && QT_CONFIG(dbus)
#define TARVO_FILEMANAGER1 1
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

using namespace Qt::StringLiterals;

namespace {

void openFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qCWarning(lcUi) << "could not open the folder" << folder;
}

} // namespace

void revealFile(const QString &path)
{
#if defined(Q_OS_WIN)
    // Explorer opens the folder with the file selected. The path is one argument of its own
    // (no shell is involved), so no name can add to the command.
    if (QProcess::startDetached(u"explorer.exe"_s, {u"/select,"_s + QDir::toNativeSeparators(path)}))
        return;
    openFolder(path);
#elif defined(TARVO_FILEMANAGER1)
    // The freedesktop file manager interface selects the file; a session without one (or
    // one that refuses) gets the folder opened instead.
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
        watcher->deleteLater();
        if (watcher->isError()) {
            qCDebug(lcUi) << "no file manager selected the file:" << watcher->error().name();
            openFolder(path);
        }
    });
#else
    openFolder(path);
#endif
}
