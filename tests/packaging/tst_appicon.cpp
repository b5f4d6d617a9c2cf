// The icons the build renders from packaging/icons/<id>.svg: every PNG size and every image of
// the Windows .ico has its size and shows the drawing (a blue rounded tile with a white book;
// transparent corners), and the .ico container is one Qt and Windows read.

#include <QImage>
#include <QImageReader>
#include <QTest>

namespace {

QList<int> sizes(const char *list)
{
    QList<int> result;
    for (const QString &part : QString::fromLatin1(list).split(u','))
        result.append(part.toInt());
    return result;
}

// The drawing at any size: corners outside the rounded tile are clear, the tile above the book
// is opaque blue, and the left page below its lines of text is white.
void verifyDrawing(const QImage &image, int size)
{
    QCOMPARE(image.size(), QSize(size, size));
    const QColor corner = image.pixelColor(0, 0);
    QCOMPARE(corner.alpha(), 0);
    QCOMPARE(image.pixelColor(size - 1, size - 1).alpha(), 0);

    const QColor tile = image.pixelColor(size / 2, size * 10 / 100);
    QCOMPARE(tile.alpha(), 255);
    QVERIFY2(tile.blue() > 200 && tile.red() < 150, qPrintable(tile.name()));

    if (size >= 32) { // smaller sizes blend the page with its edges
        const QColor page = image.pixelColor(size * 30 / 100, size * 66 / 100);
        QVERIFY2(page.red() > 230 && page.green() > 230 && page.blue() > 230, qPrintable(page.name()));
    }
}

} // namespace

class AppIconTest : public QObject {
    Q_OBJECT

private slots:
    void testPng_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : sizes(TARVO_ICON_PNG_SIZES))
            QTest::addRow("%dpx", size) << size;
    }

    void testPng()
    {
        QFETCH(int, size);
        const QString path = QStringLiteral(TARVO_ICON_DIR "/%1.png").arg(size);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + QStringLiteral(": ") + reader.errorString()));
        QVERIFY(image.hasAlphaChannel());
        verifyDrawing(image.convertToFormat(QImage::Format_ARGB32), size);
    }

    void testIco()
    {
        QImageReader reader(QStringLiteral(TARVO_ICON_ICO), "ico");
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        const QList<int> expected = sizes(TARVO_ICON_ICO_SIZES);
        QCOMPARE(reader.imageCount(), int(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("image %1: ").arg(i) + reader.errorString()));
            verifyDrawing(image.convertToFormat(QImage::Format_ARGB32), expected[i]);
        }
    }
};

QTEST_MAIN(AppIconTest)
#include "tst_appicon.moc"
