// Renders the application icon's SVG source into the PNG sizes that the desktop themes and the
// window icon use, and into one multi-size Windows .ico for the executable's resource.
//
//   tarvo_render_icons SOURCE.svg OUTPUT_DIR --png 16,32,... --ico NAME.ico --ico-sizes 16,32,...
//
// writes OUTPUT_DIR/<size>.png for every PNG size and OUTPUT_DIR/NAME.ico. Runs at build time on
// the build machine; it needs no display (QImage and QSvgRenderer only).

#include <QByteArray>
#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "tarvo_render_icons: %s\n", qPrintable(message));
    return 1;
}

std::optional<QList<int>> parseSizes(const QString &text)
{
    QList<int> sizes;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int size = part.trimmed().toInt(&ok);
        if (!ok || size < 1 || size > 1024)
            return std::nullopt;
        sizes.append(size);
    }
    if (sizes.isEmpty())
        return std::nullopt;
    return sizes;
}

QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Qt's ICO writer stores a single image, and Windows picks the best of several sizes from one
// file, so the container is written here: the ICONDIR header, one directory entry per size,
// then each image as PNG data (an entry form Windows has read since Vista).
QByteArray icoBytes(const QList<QByteArray> &pngs, const QList<int> &sizes)
{
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(pngs.size());
    quint32 offset = quint32(6 + 16 * pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const quint8 side = sizes[i] >= 256 ? 0 : quint8(sizes[i]); // 0 stands for 256
        out << side << side << quint8(0) << quint8(0) // width, height, palette size, reserved
            << quint16(1) << quint16(32)              // colour planes, bits per pixel
            << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.writeRawData(png.constData(), int(png.size()));
    return ico;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("the SVG source"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("the output directory"));
    const QCommandLineOption pngOption(QStringLiteral("png"), QStringLiteral("PNG sizes"), QStringLiteral("sizes"));
    const QCommandLineOption icoOption(QStringLiteral("ico"), QStringLiteral(".ico file name"), QStringLiteral("name"));
    const QCommandLineOption icoSizesOption(QStringLiteral("ico-sizes"), QStringLiteral(".ico sizes"),
                                            QStringLiteral("sizes"));
    parser.addOptions({pngOption, icoOption, icoSizesOption});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return fail(QStringLiteral("expected SOURCE.svg and OUTPUT_DIR"));
    const auto pngSizes = parseSizes(parser.value(pngOption));
    if (!pngSizes)
        return fail(QStringLiteral("--png needs a comma-separated list of sizes"));
    const bool wantIco = parser.isSet(icoOption);
    const auto icoSizes = parseSizes(parser.value(icoSizesOption));
    if (wantIco && (!icoSizes || std::any_of(icoSizes->begin(), icoSizes->end(), [](int s) { return s > 256; })))
        return fail(QStringLiteral("--ico-sizes needs a comma-separated list of sizes up to 256"));

    QSvgRenderer svg(args[0]);
    if (!svg.isValid())
        return fail(QStringLiteral("cannot read the SVG file ") + args[0]);
    const QDir outDir(args[1]);
    if (!outDir.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot create ") + args[1]);

    for (const int size : *pngSizes) {
        const QString path = outDir.filePath(QString::number(size) + QStringLiteral(".png"));
        if (!writeFile(path, pngBytes(render(svg, size))))
            return fail(QStringLiteral("cannot write ") + path);
    }
    if (wantIco) {
        QList<QByteArray> pngs;
        for (const int size : *icoSizes)
            pngs.append(pngBytes(render(svg, size)));
        const QString path = outDir.filePath(parser.value(icoOption));
        if (!writeFile(path, icoBytes(pngs, *icoSizes)))
            return fail(QStringLiteral("cannot write ") + path);
    }
    return 0;
}
