// Request encoding: the form-encoded query, ordered JSON bodies, the base URL rules, the
// strict UTF-8 check of reply bodies and reading a saved object's key order.

#include "common/errors.h"
#include "net/api_service.h"
#include "net/base_url.h"
#include "net/json_fields.h"
#include "net/service_url.h"
#include "state/stores.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

// Each slot ending in _data fills a table with addColumn and newRow, and QTest then calls the slot
// of the same name without the suffix once per row, where QFETCH reads that row's columns by name.
class EncodingTest : public QObject {
    Q_OBJECT

private slots:
    void testFormEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        // Non-ASCII text is taken as UTF-8 and each byte becomes %XX in upper-case hex, while a
        // space becomes '+' rather than %20: each of the three characters gives three escaped
        // bytes, with a '+' before the last.
        QTest::newRow("chinese with space") << u"红楼 梦"_s << QByteArray("%E7%BA%A2%E6%A5%BC+%E6%A2%A6");
        // The delimiters &, =, / and ? are escaped, so a value holding them stays one value and
        // does not split into further pairs.
        QTest::newRow("reserved characters") << u"a b&c=d/e?"_s << QByteArray("a+b%26c%3Dd%2Fe%3F");
        QTest::newRow("unreserved kept") << u"AZaz09-._~"_s << QByteArray("AZaz09-._~");
        // A literal '+' must become %2B because a bare '+' now means space, and '%' becomes %25 so
        // it is not read as the start of an escape.
        QTest::newRow("plus and percent") << u"1+1%"_s << QByteArray("1%2B1%25");
        // A whole web address used as a value has its ':', '/', '?', '=' and '#' escaped, so it
        // cannot end the query early.
        QTest::newRow("share link") << u"https://x.cn/page/7230?a=1#f"_s
                                    << QByteArray("https%3A%2F%2Fx.cn%2Fpage%2F7230%3Fa%3D1%23f");
        QTest::newRow("book id with space") << u"7230 abc"_s << QByteArray("7230+abc");
        QTest::newRow("empty") << QString() << QByteArray();
        // A control character is escaped like any byte, and an emoji, held in QString as two
        // UTF-16 units, comes out as its four UTF-8 bytes.
        QTest::newRow("control and emoji") << u"\n😀"_s << QByteArray("%0A%F0%9F%98%80");
    }
    void testFormEncode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(formEncode(text), encoded);
    }

    void testEncodeJsonObjectKeepsOrderAndEscapes()
    {
        // The members are an ordered list, and the body must keep that order with username first,
        // unlike QJsonObject, which lists its keys alphabetically.
        const QByteArray body = encodeJsonObject({{u"username"_s, u"bob"_s},
                                                  {u"password"_s, u" p\"w\\ 密 "_s},
                                                  {u"n"_s, 3},
                                                  {u"b"_s, false},
                                                  {u"z"_s, QJsonValue()}});
        // There is no whitespace between tokens, and only '"' and '\' are escaped. The space and
        // the non-ASCII character are written raw, and a default QJsonValue is written as null.
        QCOMPARE(
            body,
            QByteArray(
                "{\"username\":\"bob\",\"password\":\" p\\\"w\\\\ 密 \",\"n\":3,\"b\":false,\"z\":null}"));
        QCOMPARE(encodeJsonObject({}), QByteArray("{}"));
        // Whatever the content, the result parses back to the same members.
        const auto doc = QJsonDocument::fromJson(body);
        QCOMPARE(doc.object().value("password"_L1).toString(), u" p\"w\\ 密 "_s);
    }

    void testResolveBaseUrl_data()
    {
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("built-in https")
            << u"https://novel.example.com"_s << QString() << u"https://novel.example.com"_s;
        QTest::newRow("env overrides")
            << u"https://a.example"_s << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
        // Only a trailing slash is removed, so '/base/' becomes '/base' and the path itself is
        // kept.
        QTest::newRow("trailing slash dropped")
            << u"https://a.example/base/"_s << QString() << u"https://a.example/base"_s;
        QTest::newRow("localhost http") << QString() << u"http://localhost:9"_s << u"http://localhost:9"_s;
        QTest::newRow("ipv6 loopback http") << QString() << u"http://[::1]:9"_s << u"http://[::1]:9"_s;
        QTest::newRow("127.0.0.2 is loopback") << QString() << u"http://127.0.0.2"_s << u"http://127.0.0.2"_s;
        // Everywhere else, a private LAN address included, http is refused and only https passes.
        QTest::newRow("plain http elsewhere") << QString() << u"http://novel.example.com"_s << QString();
        QTest::newRow("http to lan address") << QString() << u"http://192.168.1.2"_s << QString();
        // The host must be exactly localhost, and a longer name that merely begins with it is not
        // loopback.
        QTest::newRow("localhost lookalike") << QString() << u"http://localhost.evil.com"_s << QString();
        QTest::newRow("other scheme") << QString() << u"ftp://a.example"_s << QString();
        QTest::newRow("no host") << QString() << u"https://"_s << QString();
        QTest::newRow("garbage") << QString() << u"not a url"_s << QString();
        // An address with a query or with user credentials is refused, not stripped.
        QTest::newRow("with query") << QString() << u"https://a.example/?x=1"_s << QString();
        QTest::newRow("credentials") << QString() << u"https://u:p@a.example"_s << QString();
    }
    void testResolveBaseUrl()
    {
        QFETCH(QString, builtIn);
        QFETCH(QString, env);
        QFETCH(QString, url);
        const BaseUrlChoice choice = resolveBaseUrl(builtIn, env);
        QCOMPARE(choice.url.toString(), url);
        // Exactly one of url and error is set: an accepted address has no error, and a refused one
        // has an empty url.
        QCOMPARE(choice.error.isEmpty(), !url.isEmpty());
        if (!url.isEmpty())
            return;
        // The refusal explains itself and does not echo credentials.
        QVERIFY(choice.error.startsWith(u"服务地址"_s));
        QVERIFY(!choice.error.contains(u":p@"_s));
    }

    // A run whose address was set at run time keeps its own preferences and secret-store
    // entry, named after the service's origin; the built-in address keeps the names that
    // existing installs rely on.
    void testProfiles_data()
    {
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("settingsApplication");
        QTest::addColumn<QString>("keychainService");
        QTest::newRow("built-in") << u"https://novel.example.com"_s << QString() << u"tarvo_novel"_s
                                  << u"tarvo_novel"_s;
        // An address equal to the built-in one once its trailing slash is dropped counts as the
        // built-in one.
        QTest::newRow("environment equal to built-in")
            << u"https://novel.example.com"_s << u"https://novel.example.com/"_s << u"tarvo_novel"_s
            << u"tarvo_novel"_s;
        QTest::newRow("demo service")
            << u"https://novel.example.com"_s << u"http://127.0.0.1:8787"_s
            << u"tarvo_novel-http___127.0.0.1_8787"_s << u"tarvo_novel@http://127.0.0.1:8787"_s;
        // Only scheme, host and port make the origin, so the path /novel leaves no trace in either
        // name.
        QTest::newRow("another service, path ignored")
            << u"https://novel.example.com"_s << u"https://other.example/novel"_s
            << u"tarvo_novel-https___other.example"_s << u"tarvo_novel@https://other.example"_s;
        // A refused address gets the default names, not a profile of its own.
        QTest::newRow("refused address")
            << u"https://novel.example.com"_s << u"http://10.0.0.1"_s << u"tarvo_novel"_s << u"tarvo_novel"_s;
    }
    void testProfiles()
    {
        QFETCH(QString, builtIn);
        QFETCH(QString, env);
        QFETCH(QString, settingsApplication);
        QFETCH(QString, keychainService);
        const BaseUrlChoice choice = resolveBaseUrl(builtIn, env);
        const ProfileNames names = profileNames(profileOrigin(choice));
        QCOMPARE(names.settingsApplication, settingsApplication);
        QCOMPARE(names.keychainService, keychainService);
    }

    void testUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii long") << QByteArray(100, 'a') << true;
        QTest::newRow("chinese") << QByteArray("\xE7\xBA\xA2\xE6\xA5\xBC") << true;
        QTest::newRow("4-byte") << QByteArray("\xF0\x9F\x98\x80") << true;
        // F4 8F BF BF is U+10FFFF, the highest code point, and F4 90 80 80 would be U+110000, past
        // it.
        QTest::newRow("max code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("above max") << QByteArray("\xF4\x90\x80\x80") << false;
        // C1 BF would encode U+007F, which fits in one byte, so this overlong form is refused.
        QTest::newRow("overlong 2") << QByteArray("\xC1\xBF") << false;
        // After an E0 lead byte the second byte must be at least A0. E0 9F BF would encode U+07FF,
        // which fits in two bytes.
        QTest::newRow("overlong 3") << QByteArray("\xE0\x9F\xBF") << false;
        // ED B0 80 encodes U+DC00, a UTF-16 surrogate, which UTF-8 may not carry.
        QTest::newRow("surrogate") << QByteArray("\xED\xB0\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("abc\x80") << false;
        // A sequence cut short at the very end fails even after a run of valid ASCII.
        QTest::newRow("truncated at end") << QByteArray("abcdefgh\xE7\xBA") << false;
        // 0x41 is not of the form 10xxxxxx, so the three-byte sequence breaks at its second byte.
        QTest::newRow("bad continuation") << QByteArray("\xE7\x41\xA2") << false;
        QTest::newRow("ff byte") << QByteArray("\xFF") << false;
        QTest::newRow("after ascii run") << QByteArray("0123456789abcdef\xC3\xA9xyz") << true;
    }
    // The bytes inside a JSON text of a reply: anything but strict UTF-8 is refused.
    void testUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        HttpReply reply;
        reply.status = 200;
        // The bytes sit inside a JSON string, so any refusal comes from their encoding and not
        // from the JSON around them.
        reply.body = "{\"v\":\"" + bytes + "\"}";
        try {
            // parseBody either returns the document or throws ApiException. A valid row must read
            // back byte for byte, and an invalid row must throw.
            const QJsonDocument doc = ApiService::parseBody(reply);
            QVERIFY(valid);
            QCOMPARE(doc.object().value(u"v"_s).toString().toUtf8(), bytes);
        } catch (const ApiException &e) {
            QVERIFY(!valid);
            QCOMPARE(e.message(), u"响应解析失败 (200)"_s);
        }
    }

    void testObjectKeysInOrder_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("order kept") << QByteArray(R"({"z":"1","a":"2","m":"3"})")
                                    << QStringList{u"z"_s, u"a"_s, u"m"_s};
        // Each value is skipped whole, including nested objects, arrays, and strings holding '}',
        // ',' or an escaped quote. Whitespace around any token is allowed.
        QTest::newRow("nested values skipped")
            << QByteArray(" { \"b\" : {\"x\":[1,{\"y\":\"}\"}]}, \"a\" : \"q,\\\"}\" , \"c\":[] } ")
            << QStringList{u"b"_s, u"a"_s, u"c"_s};
        QTest::newRow("escaped name")
            << QByteArray("{\"a\\\"b\":1,\"\\u4f60\":2}") << QStringList{u"a\"b"_s, u"你"_s};
        // A repeated name is listed once, at the place it first appears.
        QTest::newRow("duplicate once")
            << QByteArray(R"({"a":1,"b":2,"a":3})") << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("empty") << QByteArray("{}") << QStringList{};
    }
    void testObjectKeysInOrder()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, keys);
        QCOMPARE(json::objectKeysInOrder(json), keys);
    }
};

QTEST_GUILESS_MAIN(EncodingTest)
#include "tst_encoding.moc"
