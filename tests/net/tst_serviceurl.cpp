// Every address the service names goes through serviceUrl: request paths, covers and the
// files of finished tasks follow one set of rules.
#include "net/service_url.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ServiceUrlTest : public QObject {
    Q_OBJECT

private slots:
    void testServiceUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("pathOrUrl");
        QTest::addColumn<QString>("address");
        const QString local = u"http://127.0.0.1:8787"_s;
        const QString site = u"https://novel.example.com"_s;

        // Request paths of the service client, percent-escapes kept as written.
        QTest::newRow("request path") << site << u"/api/tasks"_s << u"https://novel.example.com/api/tasks"_s;
        // Compared fully encoded, the existing escapes and the '+' must come through as written,
        // neither decoded nor escaped again.
        QTest::newRow("request with an escaped query")
            << site << u"/api/search?q=%E5%B1%B1+a%26b"_s
            << u"https://novel.example.com/api/search?q=%E5%B1%B1+a%26b"_s;
        // A path in the base address is kept, and the request path is joined after it.
        QTest::newRow("base with a path") << u"https://novel.example.com/site"_s << u"/c.png"_s
                                          << u"https://novel.example.com/site/c.png"_s;
        // Covers and files: a path on the service, or a whole web address.
        QTest::newRow("absent") << local << QString() << QString();
        QTest::newRow("path with slash")
            << local << u"/covers/1.png"_s << u"http://127.0.0.1:8787/covers/1.png"_s;
        // A path without a leading slash is joined with one.
        QTest::newRow("path without slash")
            << site << u"files/7.epub"_s << u"https://novel.example.com/files/7.epub"_s;
        QTest::newRow("absolute https unchanged")
            << local << u"https://img.example/c.jpg?x=1"_s << u"https://img.example/c.jpg?x=1"_s;
        QTest::newRow("absolute http unchanged")
            << local << u"http://img.example/c.jpg"_s << u"http://img.example/c.jpg"_s;
        // Text that starts with "http" without being a web address is refused, not joined as a
        // path.
        QTest::newRow("http but not a web address") << local << u"httpcovers/1.png"_s << QString();
        // The prefix test is case-sensitive, so "HTTP/x" is a path on the service.
        QTest::newRow("http prefix is case-sensitive")
            << site << u"HTTP/x"_s << u"https://novel.example.com/HTTP/x"_s;
        // Any other scheme is taken as a path, so the address stays on the service.
        QTest::newRow("other scheme is a path")
            << local << u"file:///etc/passwd"_s << u"http://127.0.0.1:8787/file:///etc/passwd"_s;
        QTest::newRow("no host") << local << u"http:///x"_s << QString();
        // Without a base, a path gives nothing, though a whole address still works.
        QTest::newRow("no base address") << QString() << u"/covers/1.png"_s << QString();
        QTest::newRow("whole address without a base")
            << QString() << u"https://cdn.example.org/a.epub"_s << u"https://cdn.example.org/a.epub"_s;
    }

    void testServiceUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, pathOrUrl);
        QFETCH(QString, address);
        QCOMPARE(serviceUrl(QUrl(base), pathOrUrl).toString(QUrl::FullyEncoded), address);
    }
};

QTEST_GUILESS_MAIN(ServiceUrlTest)
#include "tst_serviceurl.moc"
