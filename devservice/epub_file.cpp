/*
 * Builds an EPUB 3 container in memory by writing a zip archive into a QBuffer. buildEpub adds
 * entries in a fixed order: the stored mimetype, container.xml pointing at OEBPS/content.opf, the
 * package document, navigation, stylesheet, title page, optional cover, and one XHTML page per
 * chapter. The text builders escape all book text with xmlEscape and take chapter names from
 * chapterFile, so the manifest, spine, navigation and archive entries agree. The first entry that
 * fails stops further writes, and the result is then an empty array.
 */
#include "book_files.h"

#include <QBuffer>
#include <QDateTime>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// These are the zip compression-method codes for no compression and for deflate.
constexpr int kStored = 0;
constexpr int kDeflated = 8;

QString xmlEscape(const QString &text)
{
    // Every attribute written in this file uses double quotes, so leaving apostrophes unescaped is
    // enough here.
    return text.toHtmlEscaped(); // & < > " (also fine inside attributes)
}

// Zero-padded to four digits and one-based: index 0 gives chapter-0001.xhtml, index 11 gives
// chapter-0012.xhtml.
QString chapterFile(qsizetype index) { return u"chapter-%1.xhtml"_s.arg(index + 1, 4, 10, QChar(u'0')); }

QString xhtmlPage(const QString &title, const QString &body)
{
    // The stylesheet link is relative, which works because every page sits in OEBPS beside
    // style.css. The xmlns:epub declaration here lets the nav page use epub:type.
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
           "xml:lang=\"zh-CN\" lang=\"zh-CN\">\n"
           "<head><meta charset=\"UTF-8\"/><title>"_s
           + xmlEscape(title)
           + u"</title><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/></head>\n<body>\n"_s
           + body + u"</body>\n</html>\n"_s;
}

QString packageDocument(const BookContent &book)
{
    // The modification time is the current UTC time, so two builds of the same book differ in this
    // line.
    const QString modified = QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-ddTHH:mm:ssZ"_s);
    QString manifest =
        u"    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
        "    <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
        "    <item id=\"titlepage\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n"_s;
    // The cover item uses the same test as titlePage and buildEpub, so the manifest lists
    // cover.png only when the archive holds it.
    if (!book.coverPng.isEmpty())
        manifest +=
            u"    <item id=\"cover\" href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>\n"_s;
    // The spine is the reading order: the title page, then chapters in index order. The nav page
    // is in the manifest only.
    QString spine = u"    <itemref idref=\"titlepage\"/>\n"_s;
    for (qsizetype i = 0; i < book.chapterTitles.size(); ++i) {
        // The ids c1, c2 and so on are one-based, matching chapterFile's numbering.
        const QString id = u"c%1"_s.arg(i + 1);
        manifest += u"    <item id=\"%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n"_s.arg(
            id, chapterFile(i));
        spine += u"    <itemref idref=\"%1\"/>\n"_s.arg(id);
    }
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" "
           "xml:lang=\"zh-CN\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "    <dc:identifier id=\"book-id\">urn:tarvo:book:"_s
           + xmlEscape(book.id) + u"</dc:identifier>\n    <dc:title>"_s + xmlEscape(book.title)
           + u"</dc:title>\n    <dc:creator>"_s + xmlEscape(book.author)
           + u"</dc:creator>\n    <dc:language>zh-CN</dc:language>\n    <dc:description>"_s
           + xmlEscape(book.intro) + u"</dc:description>\n    <meta property=\"dcterms:modified\">"_s
           + modified + u"</meta>\n  </metadata>\n  <manifest>\n"_s + manifest
           + u"  </manifest>\n  <spine>\n"_s + spine + u"  </spine>\n</package>\n"_s;
}

QString navigationDocument(const BookContent &book)
{
    QString items;
    for (qsizetype i = 0; i < book.chapterTitles.size(); ++i)
        items +=
            u"    <li><a href=\"%1\">%2</a></li>\n"_s.arg(chapterFile(i), xmlEscape(book.chapterTitles[i]));
    return xhtmlPage(u"目录"_s, u"<nav epub:type=\"toc\" id=\"toc\">\n  <h1>目录</h1>\n  <ol>\n"_s + items
                                    + u"  </ol>\n</nav>\n"_s);
}

QString titlePage(const BookContent &book)
{
    QString body = u"<h1 class=\"book-title\">"_s + xmlEscape(book.title) + u"</h1>\n<p class=\"author\">"_s
                   + xmlEscape(book.author) + u"</p>\n"_s;
    if (!book.coverPng.isEmpty())
        body += u"<p class=\"cover\"><img src=\"cover.png\" alt=\"封面\"/></p>\n"_s;
    if (!book.intro.isEmpty())
        body += u"<p class=\"intro\">"_s + xmlEscape(book.intro) + u"</p>\n"_s;
    return xhtmlPage(book.title, body);
}

QString chapterPage(const QString &title, const QString &text)
{
    QString body = u"<h2>"_s + xmlEscape(title) + u"</h2>\n"_s;
    // Each "\n"-separated line becomes one <p>, so an empty line yields an empty paragraph.
    for (const QString &paragraph : text.split(u'\n'))
        body += u"<p>"_s + xmlEscape(paragraph) + u"</p>\n"_s;
    return xhtmlPage(title, body);
}

bool addEntry(QuaZip &zip, const QString &name, const QByteArray &data, int method)
{
    QuaZipFile file(&zip);
    QuaZipNewInfo info(name);
    // The permissions amount to owner read-write, and read for group and others.
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    // Stored entries use level 0 and deflated entries use level 6.
    if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, method, method == kStored ? 0 : 6))
        return false;
    const bool ok = file.write(data) == data.size();
    file.close();
    // Success needs every byte written and no zip error reported after close.
    return ok && file.getZipError() == 0;
}

} // namespace

QByteArray buildEpub(const BookContent &book)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    // Readers identify the container by its first entry: "mimetype", stored, no extra field.
    bool ok = addEntry(zip, u"mimetype"_s, "application/epub+zip", kStored);
    // The && chain skips every later entry once one fails.
    ok = ok
         && addEntry(
             zip, u"META-INF/container.xml"_s,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
             "  <rootfiles>\n"
             "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
             "  </rootfiles>\n"
             "</container>\n",
             kDeflated);
    ok = ok && addEntry(zip, u"OEBPS/content.opf"_s, packageDocument(book).toUtf8(), kDeflated);
    ok = ok && addEntry(zip, u"OEBPS/nav.xhtml"_s, navigationDocument(book).toUtf8(), kDeflated);
    ok = ok
         && addEntry(zip, u"OEBPS/style.css"_s,
                     "body { line-height: 1.7; }\nh1, h2 { text-align: center; }\n"
                     "p { text-indent: 2em; margin: 0.4em 0; }\n.cover img { max-width: 100%; }\n",
                     kDeflated);
    ok = ok && addEntry(zip, u"OEBPS/title.xhtml"_s, titlePage(book).toUtf8(), kDeflated);
    // The PNG is stored without deflate, because PNG data is already compressed.
    if (ok && !book.coverPng.isEmpty())
        ok = addEntry(zip, u"OEBPS/cover.png"_s, book.coverPng, kStored);
    for (qsizetype i = 0; ok && i < book.chapterTitles.size(); ++i)
        ok = addEntry(zip, u"OEBPS/"_s + chapterFile(i),
                      chapterPage(book.chapterTitles[i], book.chapterTexts[i]).toUtf8(), kDeflated);
    // The archive is closed even after a failure; its error state is checked only afterwards.
    zip.close();
    if (!ok || zip.getZipError() != 0)
        return {};
    return bytes;
}

} // namespace devservice
