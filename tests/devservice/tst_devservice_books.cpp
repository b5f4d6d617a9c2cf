// The sample catalogue: search by title, author, book ID and share link, and the covers.
#include "devservice_harness.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// QUrl::toPercentEncoding encodes spaces as %20 and non-ASCII characters as UTF-8 bytes, so the
// result is pure ASCII and fromLatin1 keeps it intact.
QString searchPath(const QString &query)
{
    return u"/api/search?q="_s + QString::fromLatin1(QUrl::toPercentEncoding(query));
}

// Returns the titles in reply order. A reply without an "items" array yields an empty list, since
// toArray on a non-array gives an empty array.
QStringList titles(const HttpReply &reply)
{
    QStringList out;
    for (const QJsonValue &item : reply.object().value(u"items"_s).toArray())
        out << item.toObject().value(u"title"_s).toString();
    return out;
}

} // namespace

class DevServiceBooksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.output())); }

    // Probes 40 IDs and skips those with no match. Each hit must be exactly one book with that ID,
    // Chinese text in title, author and intro, and a title no other hit has. At least 30 books
    // must exist, with at least one having a cover and at least one lacking it.
    void testCatalogueBooksAndCovers()
    {
        Client client(m_service.baseUrl());
        static const QRegularExpression chinese(u"[\\x{4e00}-\\x{9fff}]"_s);
        int books = 0;
        int withoutCover = 0;
        QSet<QString> seenTitles;
        for (int n = 1; n <= 40; ++n) {
            // The number is zero-padded to five digits. For example, n = 5 gives
            // "7351204400100005", the ID used in testSearch.
            const QString id = u"73512044001%1"_s.arg(n, 5, 10, QChar(u'0'));
            const HttpReply reply = client.get(searchPath(id));
            QCOMPARE(reply.status, 200);
            const QJsonArray items = reply.object().value(u"items"_s).toArray();
            if (items.isEmpty())
                continue;
            QCOMPARE(items.size(), 1);
            const QJsonObject book = items.first().toObject();
            QCOMPARE(book.value(u"book_id"_s).toString(), id);
            for (const QString &key : {u"title"_s, u"author"_s, u"intro"_s})
                QVERIFY2(book.value(key).toString().contains(chinese), qPrintable(id + u' ' + key));
            seenTitles.insert(book.value(u"title"_s).toString());
            ++books;
            if (!book.contains(u"cover"_s)) {
                ++withoutCover;
                continue;
            }
            const QString cover = book.value(u"cover"_s).toString();
            QVERIFY2(!cover.startsWith(u"http"_s), qPrintable(cover)); // relative to the service
            // Covers are paths on the service. A missing leading slash is added, so "covers/x.png"
            // is fetched as "/covers/x.png".
            const HttpReply image = client.get(cover.startsWith(u'/') ? cover : u'/' + cover);
            QCOMPARE(image.status, 200);
            QCOMPARE(image.header("content-type"), QByteArray("image/png"));
            QVERIFY(image.body.startsWith("\x89PNG"));
            QVERIFY(!QImage::fromData(image.body, "PNG").isNull());
        }
        QVERIFY2(books >= 30, qPrintable(QString::number(books)));
        // Equal counts mean no two found books share a title.
        QCOMPARE(seenTitles.size(), books);
        QVERIFY(withoutCover >= 1);
        QVERIFY(withoutCover < books);
    }

    // Queries can match by title substring, author, trimmed text, exact ID, or an ID inside a link
    // or shared text. Queries that match nothing return an empty list with status 200, not an
    // error.
    void testSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("title substring") << u"山海"_s << QStringList{u"山海笔记"_s};
        QTest::newRow("author") << u"沈听澜"_s << QStringList{u"长安夜行录"_s};
        QTest::newRow("padded with spaces") << u"  长安夜行  "_s << QStringList{u"长安夜行录"_s};
        QTest::newRow("exact id") << u"7351204400100005"_s << QStringList{u"剑起青萍"_s};
        QTest::newRow("share link")
            << u"https://novel.example/share/book?book_id=7351204400100005&from=copy"_s
            << QStringList{u"剑起青萍"_s};
        QTest::newRow("share text with link")
            << u"我在读《某书》，快来看 https://m.example/b/7351204400100021?x=1"_s
            << QStringList{u"少年游"_s};
        QTest::newRow("link without known id")
            << u"https://novel.example/share/book?book_id=123456789"_s << QStringList{};
        QTest::newRow("unknown title") << u"不存在的书名"_s << QStringList{};
        // An eight-digit prefix of the IDs matches nothing, so IDs are matched whole, not as
        // substrings.
        QTest::newRow("part of an id") << u"73512044"_s << QStringList{};
    }

    void testSearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        Client client(m_service.baseUrl());
        const HttpReply reply = client.get(searchPath(query));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.object().value(u"items"_s).isArray());
        QCOMPARE(titles(reply), expected);
    }

    void testSearchDecodesFormEncoding()
    {
        // The client sends a space as "+" and every reserved character percent-encoded.
        Client client(m_service.baseUrl());
        const HttpReply reply = client.get(u"/api/search?q=+%E5%B1%B1%E6%B5%B7+"_s);
        QCOMPARE(titles(reply), QStringList{u"山海笔记"_s});
        const HttpReply link =
            client.get(u"/api/search?q=https%3A%2F%2Fx.example%2Fshare%3Fid%3D7351204400100002%26s%3D1"_s);
        QCOMPARE(titles(link), QStringList{u"长安夜行录"_s});
    }

    // All three paths get the same 400 message. In "+++" each plus decodes to a space, so it
    // counts as empty once trimmed.
    void testSearchRefusesEmptyQuery_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no q") << u"/api/search"_s;
        QTest::newRow("empty q") << u"/api/search?q="_s;
        QTest::newRow("blank q") << u"/api/search?q=+++"_s;
    }

    void testSearchRefusesEmptyQuery()
    {
        QFETCH(QString, path);
        Client client(m_service.baseUrl());
        const HttpReply reply = client.get(path);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), u"请输入书名、作者、书籍 ID 或分享链接"_s);
    }

    // The sample book's cover and a cover for an ID absent from the catalogue both answer 404.
    void testMissingCover()
    {
        Client client(m_service.baseUrl());
        QCOMPARE(client.get(u"/covers/%1.png"_s.arg(kBookSnow)).status, 404);
        QCOMPARE(client.get(u"/covers/0000.png"_s).status, 404);
    }

private:
    DevService m_service;
};

QTEST_GUILESS_MAIN(DevServiceBooksTest)
#include "tst_devservice_books.moc"
