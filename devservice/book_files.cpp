/*
 * Turns a BookContent into the bytes of a downloadable file and names the matching MIME type.
 * buildBookFile picks the builder from the format string, and contentTypeFor makes the same
 * three-way choice, so a file and its Content-Type header agree. Plain text is built as one UTF-8
 * string. The PDF is laid out as a QTextDocument in the family from cjkFontFamily and printed to a
 * QPdfWriter that writes into an in-memory buffer.
 */
#include "book_files.h"

#include "cjk_font.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace devservice {

QByteArray buildTxt(const BookContent &book)
{
    QString text = book.title + u'\n' + u"作者："_s + book.author + u"\n\n"_s;
    if (!book.intro.isEmpty())
        text += u"简介："_s + book.intro + u"\n\n"_s;
    // Chapters are read by index, so chapterTexts needs at least as many entries as chapterTitles.
    for (qsizetype i = 0; i < book.chapterTitles.size(); ++i) {
        text += book.chapterTitles[i] + u"\n\n"_s;
        // Each "\n"-separated line is one paragraph, indented by two ideographic spaces, and each
        // chapter ends with a blank line.
        for (const QString &paragraph : book.chapterTexts[i].split(u'\n'))
            text += u"　　"_s + paragraph + u'\n';
        text += u'\n';
    }
    return text.toUtf8();
}

QByteArray buildPdf(const BookContent &book)
{
    const QString family = cjkFontFamily();
    QTextDocument doc;
    QFont bodyFont(family);
    bodyFont.setPointSizeF(11);
    doc.setDefaultFont(bodyFont);

    QTextCursor cursor(&doc);
    QTextCharFormat titleFormat;
    titleFormat.setFontFamilies({family});
    titleFormat.setFontPointSize(22);
    titleFormat.setFontWeight(QFont::Bold);
    QTextCharFormat headingFormat = titleFormat;
    headingFormat.setFontPointSize(15);
    QTextCharFormat plain;
    plain.setFontFamilies({family});
    plain.setFontPointSize(11);

    QTextBlockFormat centered;
    centered.setAlignment(Qt::AlignHCenter);
    centered.setTopMargin(12);
    centered.setBottomMargin(12);
    // The first block already exists in a new document, so it gets its centered format here; the
    // author and intro lines open new centered blocks.
    cursor.setBlockFormat(centered);
    cursor.insertText(book.title, titleFormat);
    cursor.insertBlock(centered);
    cursor.insertText(u"作者："_s + book.author, plain);
    if (!book.intro.isEmpty()) {
        cursor.insertBlock(centered);
        cursor.insertText(book.intro, plain);
    }

    QTextBlockFormat heading;
    // Every chapter heading starts a new page, so each chapter begins at the top of a page.
    heading.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    heading.setBottomMargin(10);
    QTextBlockFormat paragraph;
    paragraph.setTextIndent(22);
    paragraph.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    paragraph.setBottomMargin(4);
    for (qsizetype i = 0; i < book.chapterTitles.size(); ++i) {
        cursor.insertBlock(heading);
        cursor.insertText(book.chapterTitles[i], headingFormat);
        for (const QString &text : book.chapterTexts[i].split(u'\n')) {
            cursor.insertBlock(paragraph);
            cursor.insertText(text, plain);
        }
    }

    QByteArray pdf;
    QBuffer buffer(&pdf);
    // An empty array is the failure result that the header promises.
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(book.title);
        writer.setCreator(u"tarvo-devservice"_s);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        doc.print(&writer);
    }
    buffer.close();
    return pdf;
}

QByteArray buildBookFile(const BookContent &book, const QString &format)
{
    if (format == u"epub"_s)
        return buildEpub(book);
    if (format == u"pdf"_s)
        return buildPdf(book);
    // Any format other than "epub" or "pdf" gives plain text, and contentTypeFor gives the
    // plain-text type for it too.
    return buildTxt(book);
}

QByteArray contentTypeFor(const QString &format)
{
    if (format == u"epub"_s)
        return "application/epub+zip";
    if (format == u"pdf"_s)
        return "application/pdf";
    return "text/plain; charset=utf-8";
}

} // namespace devservice
