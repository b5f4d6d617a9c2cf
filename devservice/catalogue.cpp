#include "catalogue.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace devservice {

const Catalogue &Catalogue::instance()
{
    static const Catalogue catalogue;
    return catalogue;
}

Catalogue::Catalogue() : m_books(sampleBooks()) {}

const Book *Catalogue::find(const QString &id) const
{
    for (const Book &book : m_books) {
        if (book.id == id)
            return &book;
    }
    return nullptr;
}

QList<const Book *> Catalogue::search(const QString &query) const
{
    const QString q = query.trimmed();
    QList<const Book *> hits;
    if (q.isEmpty())
        return hits;
    static const QRegularExpression digits(u"\\d{6,}"_s);
    auto it = digits.globalMatch(q);
    while (it.hasNext()) {
        if (const Book *book = find(it.next().captured()); book && !hits.contains(book))
            hits.append(book);
    }
    // A pasted link that names no known book matches nothing rather than every book whose
    // title happens to contain a fragment of the address.
    if (q.contains(u"://"_s) || !hits.isEmpty())
        return hits;
    for (const Book &book : m_books) {
        if (book.title.contains(q, Qt::CaseInsensitive) || book.author.contains(q, Qt::CaseInsensitive))
            hits.append(&book);
    }
    return hits;
}

} // namespace devservice
