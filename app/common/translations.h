#pragma once

#include <QLocale>

class QCoreApplication;

// Loads Qt's own translations (file dialog, standard buttons, a text field's context menu) for
// `locale` from the Qt installation's translations folder and installs them on `app`. The
// client speaks Simplified Chinese, so that is the default. Without the translation files
// (the distribution's Qt translations package not installed) Qt's texts stay in English:
// false is returned and nothing else happens.
bool installQtTranslations(QCoreApplication &app,
                           const QLocale &locale = QLocale(QLocale::Chinese, QLocale::China));
