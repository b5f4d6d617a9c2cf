// Qt's own texts come out in Chinese once the translations are installed; a locale without
// translation files leaves them in English and says so.

#include "common/translations.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

using namespace Qt::StringLiterals;

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void qtTextsAreChinese_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("chinese");
        // The standard buttons and the file dialog's own words.
        QTest::newRow("Cancel button") << "QPlatformTheme"_ba
                                       << "Cancel"_ba << u"取消"_s;
        QTest::newRow("Save button") << "QPlatformTheme"_ba
                                     << "Save"_ba << u"保存"_s;
        QTest::newRow("Open button") << "QPlatformTheme"_ba
                                     << "Open"_ba << u"打开"_s;
        // Qt's own file dialog (where the desktop has none): words Qt's catalogue leaves out.
        QTest::newRow("file dialog, name") << "FileDialog"_ba
                                           << "File name"_ba << u"文件名"_s;
        QTest::newRow("file dialog, filter") << "FileDialog"_ba
                                             << "Filter"_ba << u"文件类型"_s;
    }
    void qtTextsAreChinese()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, chinese);
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()),
                 QString::fromLatin1(source));
        QVERIFY(installQtTranslations(*QCoreApplication::instance()));
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), chinese);
    }
    void cleanup()
    {
        // Each row starts from English again.
        const auto translators = QCoreApplication::instance()->findChildren<QTranslator *>();
        for (QTranslator *t : translators) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    void missingLanguageCostsOnlyTheLanguage()
    {
        QVERIFY(!installQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Esperanto)));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel"_s);
    }
};

QTEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
