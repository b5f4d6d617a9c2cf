#include "common/translations.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtTranslations(QCoreApplication &app, const QLocale &locale)
{
    // "qt" is the catalogue that pulls in qtbase, qtdeclarative and the other modules' files.
    auto *translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCDebug(lcUi) << "no Qt translations for" << locale.name() << "in"
                      << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        delete translator;
        return false;
    }
    // The words Qt's catalogue leaves out (the client's own file, built in). The translator
    // installed last is asked first: this one goes in before Qt's, so that Qt's own wording
    // wins wherever a Qt version has one.
    auto *supplement = new QTranslator(&app);
    if (supplement->load(locale, QStringLiteral("qt_supplement"), QStringLiteral("_"),
                         QStringLiteral(":/tarvo/i18n")))
        QCoreApplication::installTranslator(supplement);
    else
        delete supplement;
    QCoreApplication::installTranslator(translator);
    return true;
}
