/*
 * Renders a 300 × 400 PNG cover whose colours and circles come from the MD5 of the book id, so a
 * given id always gets the same background. A gradient, four translucent circles and an inset
 * frame are painted first. Then the title, the author and the genre are written in the CJK family
 * from cjkFontFamily, and the image is encoded to PNG in memory.
 */
#include "covers.h"

#include "catalogue.h"
#include "cjk_font.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace devservice {

QByteArray drawCover(const Book &book)
{
    constexpr int width = 300;
    constexpr int height = 400;
    const QByteArray digest = QCryptographicHash::hash(book.id.toUtf8(), QCryptographicHash::Md5);
    // Maps the first byte, 0 to 255, onto hues 0 to 359: 255 gives 359, and 128 gives 45952 / 255
    // = 180.
    const int hue = static_cast<unsigned char>(digest[0]) * 359 / 255;

    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor::fromHsv(hue, 150, 200));
    // The far stop is 40 degrees further round the wheel and wraps, so hue 340 ends at 20.
    background.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 200, 90));
    painter.fillRect(image.rect(), background);

    // A few translucent circles so that covers of the same hue still differ.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Bytes 1 to 4 give x, bytes 5 to 8 give y and bytes 9 to 12 give radii of 30 to 119. All
        // of them lie inside the 16-byte MD5 digest.
        const int x = static_cast<unsigned char>(digest[1 + i]) * width / 255;
        const int y = static_cast<unsigned char>(digest[5 + i]) * height / 255;
        const int r = 30 + static_cast<unsigned char>(digest[9 + i]) % 90;
        painter.setBrush(QColor(255, 255, 255, 28));
        painter.drawEllipse(QPoint(x, y), r, r);
    }

    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawRect(QRect(16, 16, width - 33, height - 33));

    const QString family = cjkFontFamily();
    QFont titleFont(family);
    // Titles over five characters get the smaller size so that they wrap inside the 200-pixel box.
    titleFont.setPixelSize(book.title.size() > 5 ? 34 : 44);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    painter.drawText(QRect(30, 80, width - 60, 200), Qt::AlignCenter | Qt::TextWordWrap, book.title);

    QFont small(family);
    small.setPixelSize(18);
    painter.setFont(small);
    painter.drawText(QRect(30, 300, width - 60, 30), Qt::AlignCenter, book.author + u" 著"_s);
    small.setPixelSize(14);
    painter.setFont(small);
    painter.setPen(QColor(255, 255, 255, 210));
    painter.drawText(QRect(30, 340, width - 60, 24), Qt::AlignCenter, u"· "_s + book.genre + u" ·"_s);
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace devservice
