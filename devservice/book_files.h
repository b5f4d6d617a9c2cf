#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace devservice {

// Everything a finished file holds, copied out of the catalogue so that files can be built on
// a worker thread.
struct BookContent {
    QString id;
    QString title;
    QString author;
    QString intro;
    QStringList chapterTitles;
    QStringList chapterTexts; // paragraphs separated by "\n"
    QByteArray coverPng; // empty: no cover
};

QByteArray buildTxt(const BookContent &book);
QByteArray buildEpub(const BookContent &book); // empty on failure
QByteArray buildPdf(const BookContent &book); // empty on failure
// format: "txt", "epub" or "pdf".
QByteArray buildBookFile(const BookContent &book, const QString &format);

QByteArray contentTypeFor(const QString &format);

} // namespace devservice
