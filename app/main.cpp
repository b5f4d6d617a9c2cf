#include "api_service.h"
#include "theme.h"
#include "views/search_cover_cache.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Tarvo"));
    QGuiApplication::setApplicationName(QStringLiteral("tarvo_novel"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    AppTheme::applyFont(app);

    // The client still starts; every request then fails with this text.
    if (const QString error = ApiService::shared().baseUrlError(); !error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());

    QQmlApplicationEngine engine;
    CoverNetworkFactory::install(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Main.qml")));
    return app.exec();
}
