// Names from others inside our sentences are isolated, whatever direction marks they carry.
#include "common/bidi.h"

#include <QTest>

using namespace Qt::StringLiterals;

class BidiTest : public QObject {
    Q_OBJECT

private slots:
    void testIsolate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("isolated");
        QTest::newRow("plain") << u"山海笔记"_s << u"\u2068山海笔记\u2069"_s;
        QTest::newRow("empty") << QString() << u"\u2068\u2069"_s;
        // An override stays inside: the closing isolate ends every embedding opened within.
        QTest::newRow("right-to-left override") << u"\u202Eevil"_s << u"\u2068\u202Eevil\u2069"_s;
        QTest::newRow("stray pop isolate dropped") << u"a\u2069b"_s << u"\u2068ab\u2069"_s;
        QTest::newRow("balanced isolate kept") << u"\u2067x\u2069"_s << u"\u2068\u2067x\u2069\u2069"_s;
        QTest::newRow("closes only what it opened")
            << u"\u2066x\u2069\u2069y"_s << u"\u2068\u2066x\u2069y\u2069"_s;
    }

    void testIsolate()
    {
        QFETCH(QString, text);
        QFETCH(QString, isolated);
        QCOMPARE(bidiIsolate(text), isolated);
    }
};

QTEST_GUILESS_MAIN(BidiTest)
#include "tst_bidi.moc"
