#include "common/logging.h"
#include "common/translations.h"
#include "net/api_service.h"
#include "net/cover_network_factory.h"
#include "state/theme.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // One application ID (from the build) names the desktop entry, the Wayland app ID and the
    // D-Bus/notification sender; the window icon is the one the build renders from the SVG.
    QGuiApplication::setDesktopFileName(QStringLiteral(TARVO_APP_ID));
    QIcon windowIcon;
    for (QDirIterator it(QStringLiteral(":/tarvo/app-icon")); it.hasNext();)
        windowIcon.addFile(it.next());
    QGuiApplication::setWindowIcon(windowIcon);
    QGuiApplication::setOrganizationName(QStringLiteral("Tarvo"));
    QGuiApplication::setApplicationName(QStringLiteral("tarvo_novel"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installQtTranslations(app);
    AppTheme::applyFont(app);

    // The client still starts; every request then fails with this text.
    if (const QString error = ApiService::shared().baseUrlError(); !error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());

    QQmlApplicationEngine engine;
    CoverNetworkFactory::install(engine);
    // QML warnings of a running window (a cover that failed to load, say) are diagnostics:
    // at debug level in tarvo.ui, so a normal run prints nothing. When the window cannot be
    // created at all, every warning so far is printed, since that is the reason.
    auto warnings = std::make_shared<QStringList>();
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &app, [warnings](const QList<QQmlError> &list) {
        for (const QQmlError &warning : list) {
            qCDebug(lcUi).noquote() << warning.toString();
            if (warnings->size() < 100) // only the first ones explain a failed start
                warnings->append(warning.toString());
        }
    });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [warnings] {
            for (const QString &text : std::as_const(*warnings))
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Main.qml")));
    return app.exec();
}
