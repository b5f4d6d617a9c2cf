// The finished files: TXT in UTF-8 with every chapter, EPUB 3 with a stored "mimetype" first,
// PDF with its header and trailer; fetched without any cookie, as the client does.
#include "devservice_harness.h"

#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>

#include <QBuffer>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the entry is missing or cannot be opened, so callers' contains
// checks fail instead of crashing.
QByteArray zipEntry(QuaZip &zip, const QString &name)
{
    if (!zip.setCurrentFile(name))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool isWellFormedXml(const QByteArray &xml)
{
    // Reads every token to the end; any parse error along the way makes the result false.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

class DevServiceFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One service without a data directory serves the whole class. Each format is converted once
    // here with a 5 ms chapter time, and its downloaded reply is kept for the tests below.
    void initTestCase()
    {
        QVERIFY2(m_service.start({u"--chapter-ms"_s, u"5"_s}), qPrintable(m_service.output()));
        Client user(m_service.baseUrl());
        QCOMPARE(user.registerUser(u"collector"_s, u"collector-pw"_s).status, 200);
        for (const QString &format : {u"txt"_s, u"epub"_s, u"pdf"_s}) {
            const qint64 id = user.submit(kBookShanhai, format);
            const QJsonObject task = user.waitForState(id, {u"done"_s, u"failed"_s});
            QCOMPARE(task.value(u"state"_s).toString(), u"done"_s);
            // No cookie: the client fetches files outside its session.
            Client plain(m_service.baseUrl());
            // A fresh Client carries no cookie, so the download must work outside the session.
            const HttpReply file = plain.get(task.value(u"download_url"_s).toString());
            QCOMPARE(file.status, 200);
            m_files.insert(format, file);
        }
        m_chapterTitles.clear();
        for (const QJsonValue &c : user.get(u"/api/book/1/chapters"_s).array())
            m_chapterTitles << c.toObject().value(u"title"_s).toString();
        // The 24 titles drive the order check in testTxt and the chapter count in testEpub.
        QCOMPARE(m_chapterTitles.size(), 24);
    }

    void testTxt()
    {
        const HttpReply &reply = m_files[u"txt"_s];
        QVERIFY(reply.header("content-type").startsWith("text/plain"));
        QVERIFY(reply.header("content-type").contains("utf-8"));
        // Strict, stateless decoding: any invalid UTF-8 sequence sets hasError.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = strict(reply.body);
        QVERIFY(!strict.hasError());
        QVERIFY(text.startsWith(u"山海笔记\n"_s));
        QVERIFY(text.contains(u"作者：青禾"_s));
        qsizetype at = 0;
        // Each title plus a newline must be found after the previous match. The text starts with
        // the book title, so even the first chapter title must lie past position 0. A missing or
        // out-of-order chapter fails.
        for (const QString &title : std::as_const(m_chapterTitles)) {
            const qsizetype found = text.indexOf(title + u'\n', at);
            QVERIFY2(found > at, qPrintable(title)); // every chapter, in order
            at = found;
        }
    }

    void testEpub()
    {
        const HttpReply &reply = m_files[u"epub"_s];
        QCOMPARE(reply.header("content-type"), QByteArray("application/epub+zip"));
        const QByteArray &zipBytes = reply.body;
        // First local file header: signature, method 0 (stored), name "mimetype", no extra field.
        QVERIFY(zipBytes.size() > 60);
        QCOMPARE(zipBytes.left(4), QByteArray("PK\x03\x04"));
        const auto u16 = [&](int offset) {
            return qFromLittleEndian<quint16>(zipBytes.constData() + offset);
        };
        // ZIP local header fields: the method is at offset 8, the name length at 26, the extra
        // length at 28, and the name starts at 30. With an 8-byte name and no extra field, the
        // stored data starts at 38, so the 20-byte media type fills bytes 38 to 57.
        QCOMPARE(u16(8), quint16(0));
        QCOMPARE(u16(26), quint16(8));
        QCOMPARE(u16(28), quint16(0));
        QCOMPARE(zipBytes.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(zipBytes.mid(38, 20), QByteArray("application/epub+zip"));

        // QBuffer needs a non-const array, so the reply body is copied.
        QByteArray copy = zipBytes;
        QBuffer buffer(&copy);
        QuaZip zip(&buffer);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        const QByteArray container = zipEntry(zip, u"META-INF/container.xml"_s);
        QVERIFY(container.contains("full-path=\"OEBPS/content.opf\""));
        const QByteArray opf = zipEntry(zip, u"OEBPS/content.opf"_s);
        QVERIFY(isWellFormedXml(opf));
        QVERIFY(opf.contains("version=\"3.0\""));
        QVERIFY(opf.contains("properties=\"nav\""));
        QVERIFY(opf.contains("<dc:title>山海笔记</dc:title>"));
        QVERIFY(opf.contains("<dc:language>zh-CN</dc:language>"));
        QVERIFY(opf.contains("dcterms:modified"));
        const QByteArray nav = zipEntry(zip, u"OEBPS/nav.xhtml"_s);
        QVERIFY(isWellFormedXml(nav));
        QVERIFY(nav.contains("epub:type=\"toc\""));

        int chapters = 0;
        for (const QString &name : zip.getFileNameList()) {
            if (!name.startsWith(u"OEBPS/chapter-"_s))
                continue;
            const QByteArray page = zipEntry(zip, name);
            QVERIFY2(isWellFormedXml(page), qPrintable(name));
            // mid(6) strips OEBPS/, because the manifest lists paths relative to content.opf.
            QVERIFY2(opf.contains(name.mid(6).toUtf8()), qPrintable(name)); // listed in the manifest
            ++chapters;
        }
        QCOMPARE(chapters, m_chapterTitles.size());
        // chapter-0024.xhtml is the last of the 24 chapters and must carry the last title.
        QVERIFY(
            QString::fromUtf8(zipEntry(zip, u"OEBPS/chapter-0024.xhtml"_s)).contains(m_chapterTitles.last()));
    }

    void testPdf()
    {
        // Page objects are counted with either a newline or a space after /Type /Page, so /Type
        // /Pages is never counted.
        const HttpReply &reply = m_files[u"pdf"_s];
        QCOMPARE(reply.header("content-type"), QByteArray("application/pdf"));
        QVERIFY(reply.body.startsWith("%PDF-"));
        // trimmed allows whitespace after the final %%EOF marker.
        QVERIFY(reply.body.trimmed().endsWith("%%EOF"));
        // A CJK font is embedded (the text is not drawn with a font that lacks the glyphs).
        QVERIFY(reply.body.contains("/FontFile"));
        // One page per chapter at least.
        QVERIFY(reply.body.count("/Type /Page\n") + reply.body.count("/Type /Page ") >= 24);
    }

    void testUnknownFile()
    {
        Client plain(m_service.baseUrl());
        // An unknown but well-formed file name gives 404, and so does a name whose encoded ../
        // would reach state.json or state.db.
        QCOMPARE(plain.get(u"/files/aaaaaaaaaaaaaaaaaaaaaaaa.txt"_s).status, 404);
        QCOMPARE(plain.get(u"/files/..%2Fstate.json"_s).status, 404);
        QCOMPARE(plain.get(u"/files/..%2Fstate.db"_s).status, 404);
    }

private:
    // Lives for the whole class, so every test checks files from the same run.
    DevService m_service;
    QHash<QString, HttpReply> m_files;
    QStringList m_chapterTitles;
};

QTEST_GUILESS_MAIN(DevServiceFilesTest)
#include "tst_devservice_files.moc"
