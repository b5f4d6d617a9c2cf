#pragma once

#include <QList>
#include <QString>

namespace devservice {

struct Book {
    QString id;
    QString title;
    QString author;
    QString genre;
    QString intro;
    QString hero; // names used by the chapter text
    QString friend_;
    QString place;
    int chapterCount = 0;
    bool hasCover = true;
    // Sample failures: fetching stops before chapter failAtChapter (0-based; 0 = while reading
    // the table of contents) with failMessage. failAtChapter < 0: the book never fails.
    int failAtChapter = -1;
    QString failMessage;
};

// The built-in sample library: fixed books whose chapters are generated from the book's data,
// so every run serves the same text.
class Catalogue {
public:
    static const Catalogue &instance();

    const QList<Book> &books() const { return m_books; }
    const Book *find(const QString &id) const;
    // Title or author substring (ignoring case), or any run of digits in the query that is
    // a book ID (an ID typed alone, or inside a pasted share link).
    QList<const Book *> search(const QString &query) const;

    static QString chapterTitle(const Book &book, int index);
    static QString chapterText(const Book &book, int index); // paragraphs separated by "\n"

private:
    Catalogue();
    QList<Book> m_books;
};

QList<Book> sampleBooks();

} // namespace devservice
