// The cookie jar: what each Set-Cookie header does to it, the Cookie header it sends, and
// restoring a saved jar.

#include "net/api_service.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Registers CookieList with the meta-type system so QTest::addColumn and QFETCH can carry whole
// jars as data columns.
Q_DECLARE_METATYPE(CookieList)

namespace {
// Builds a 200 JSON reply. A null value adds no set-cookie header at all, while an empty but
// non-null QByteArray("") still adds one; this is what separates the "no header" row from the
// "empty header" row.
HttpReply withSetCookie(const QByteArray &value)
{
    HttpReply r;
    r.status = 200;
    r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    if (!value.isNull())
        r.headers.append(qMakePair(QByteArray("set-cookie"), value));
    return r;
}

// Turns name/value literal pairs into a CookieList in the given order. Order matters because the
// rows compare whole lists, not sets.
CookieList jar(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    CookieList out;
    for (const auto &[n, v] : entries)
        out.append({QString::fromUtf8(n), QString::fromUtf8(v)});
    return out;
}
} // namespace

class CookieJarTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the jar before, one reply's set-cookie value (lines joined by "\n" as the
    // network layer does), the jar after.
    void testSetCookies_data()
    {
        QTest::addColumn<CookieList>("before");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<CookieList>("after");

        // With no set-cookie header, the jar restored from "before" comes back unchanged.
        QTest::newRow("no header") << jar({{"a", "1"}}) << QByteArray() << jar({{"a", "1"}});
        QTest::newRow("empty header") << jar({}) << QByteArray("") << jar({});
        QTest::newRow("attributes ignored")
            << jar({}) << QByteArray("sid=abc; Path=/; HttpOnly") << jar({{"sid", "abc"}});
        // Replacing a known name updates it in its slot, so sid stays ahead of x instead of moving
        // to the end.
        QTest::newRow("replace keeps place")
            << jar({{"sid", "abc"}, {"x", "1"}}) << QByteArray("sid=def; Path=/")
            << jar({{"sid", "def"}, {"x", "1"}});
        QTest::newRow("two lines in order")
            << jar({}) << QByteArray("a=1; Path=/\nb=2; Path=/") << jar({{"a", "1"}, {"b", "2"}});
        // Two lines with one name in a single reply leave one entry, holding the later line's
        // value.
        QTest::newRow("same name twice, last wins") << jar({}) << QByteArray("a=1\na=2") << jar({{"a", "2"}});
        // Only the ends of the name and value are trimmed, so the inner space of "v 1" is kept.
        QTest::newRow("white space trimmed")
            << jar({}) << QByteArray("  sid = v 1 ; Path=/") << jar({{"sid", "v 1"}});
        // Lines are split only at newlines, so a comma stays inside the value.
        QTest::newRow("comma inside a value") << jar({}) << QByteArray("l=a,b") << jar({{"l", "a,b"}});
        // Only the first equals sign splits name from value: "t=a=b" gives name t and value "a=b".
        QTest::newRow("value keeps later equals")
            << jar({}) << QByteArray("t=a=b; Path=/") << jar({{"t", "a=b"}});
        // A line with no name, no equals sign or an empty value adds nothing.
        QTest::newRow("no equals") << jar({}) << QByteArray("garbage") << jar({});
        QTest::newRow("equals first") << jar({}) << QByteArray("=x") << jar({});
        QTest::newRow("empty value stores nothing") << jar({}) << QByteArray("name=") << jar({});
        // A comma inside an Expires date is part of its line: no bogus cookie from the date.
        QTest::newRow("expires date in the future")
            << jar({}) << QByteArray("sid=abc; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Path=/")
            << jar({{"sid", "abc"}});
        // The newline, not the comma in the date, ends the first line, so both a and b are stored.
        QTest::newRow("expires with a second line")
            << jar({}) << QByteArray("a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Path=/\nb=2")
            << jar({{"a", "1"}, {"b", "2"}});
        // Cookies the service clears leave the jar.
        QTest::newRow("cleared by empty value")
            << jar({{"sid", "abc"}, {"k", "v"}}) << QByteArray("sid=; Path=/") << jar({{"k", "v"}});
        // A Max-Age of zero or less removes the cookie even though a value is given.
        QTest::newRow("cleared by max-age 0")
            << jar({{"sid", "abc"}}) << QByteArray("sid=abc; Max-Age=0") << jar({});
        QTest::newRow("cleared by negative max-age")
            << jar({{"sid", "abc"}}) << QByteArray("sid=x; max-age=-1") << jar({});
        QTest::newRow("cleared by past expires")
            << jar({{"sid", "abc"}})
            << QByteArray("sid=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/") << jar({});
        // When both attributes appear, a positive Max-Age overrides an Expires in the past, so the
        // cookie is stored.
        QTest::newRow("max-age wins over past expires")
            << jar({}) << QByteArray("sid=new; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=3600")
            << jar({{"sid", "new"}});
        QTest::newRow("positive max-age kept")
            << jar({}) << QByteArray("sid=v; Max-Age=60") << jar({{"sid", "v"}});
        // Clearing a name the jar does not hold changes nothing.
        QTest::newRow("clearing an unknown cookie")
            << jar({{"a", "1"}}) << QByteArray("b=; Max-Age=0") << jar({{"a", "1"}});
        // Quotes belong to the stored value and are not stripped.
        QTest::newRow("quoted value")
            << jar({}) << QByteArray("q=\"abc\"; Path=/") << jar({{"q", "\"abc\""}});
        // Cookies that could not travel back unchanged are ignored; the jar keeps the rest.
        QTest::newRow("utf8 value") << jar({{"a", "1"}}) << QByteArray("n=\xE4\xBD\xA0\xE5\xA5\xBD")
                                    << jar({{"a", "1"}});
        QTest::newRow("invalid utf8 value") << jar({}) << QByteArray("n=\xFF\xFE") << jar({});
        QTest::newRow("control character in value") << jar({}) << QByteArray("sid=a\x01b") << jar({});
        QTest::newRow("tab in value") << jar({}) << QByteArray("sid=a\tb") << jar({});
        QTest::newRow("DEL in value") << jar({}) << QByteArray("sid=a\x7F") << jar({});
        QTest::newRow("space in name") << jar({}) << QByteArray("my sid=1") << jar({});
        // Each of the three names holds a separator character, so all three lines are dropped.
        QTest::newRow("separator in name") << jar({}) << QByteArray("a(b)=1\nc/d=2\ne@f=3") << jar({});
        QTest::newRow("control character in name") << jar({}) << QByteArray("s\x02id=1") << jar({});
        QTest::newRow("non-ASCII name") << jar({}) << QByteArray("\xE5\x90\x8D=1") << jar({});
        // Backslash and a lone quote are accepted and kept as they are.
        QTest::newRow("backslash in value") << jar({}) << QByteArray("sid=a\\b") << jar({{"sid", "a\\b"}});
        QTest::newRow("stray quote in value") << jar({}) << QByteArray("sid=a\"b") << jar({{"sid", "a\"b"}});
        // A value of just two quotes counts as empty and stores nothing.
        QTest::newRow("empty quoted value") << jar({}) << QByteArray("sid=\"\"") << jar({});
        // Lines are checked one by one: the bad middle line is skipped, and the lines around it
        // are stored in order.
        QTest::newRow("a bad line among good ones")
            << jar({}) << QByteArray("a=1\nb=x\x01\nc=3") << jar({{"a", "1"}, {"c", "3"}});
        // A rejected value leaves the existing cookie in place rather than clearing it.
        QTest::newRow("bad value does not replace a good one")
            << jar({{"sid", "good"}}) << QByteArray("sid=\x01") << jar({{"sid", "good"}});
        // The limit covers the whole line: "k=" plus 4094 bytes is exactly 4096 and is kept, while
        // 4095 bytes makes 4097 and is dropped.
        QTest::newRow("cookie of 4096 bytes")
            << jar({}) << "k=" + QByteArray(4094, 'v') << jar({{"k", QByteArray(4094, 'v').constData()}});
        QTest::newRow("cookie over 4096 bytes") << jar({}) << "k=" + QByteArray(4095, 'v') << jar({});
    }

    // The jar holds at most MaxCookies; a full jar keeps what it has and still updates it.
    void testJarIsBounded()
    {
        auto api = ApiService::createForTesting(u"http://127.0.0.1:1"_s);
        // sid goes in first so the checks below can see it keep the first slot once the jar is
        // full.
        api->setCookiesFromResponse(withSetCookie("sid=s1"));
        QByteArray many;
        // 80 new names are sent to a jar that already holds sid.
        for (int i = 0; i < 80; ++i)
            many += "c" + QByteArray::number(i) + "=v\n";
        api->setCookiesFromResponse(withSetCookie(many));
        QCOMPARE(api->allCookies().size(), CookieJar::MaxCookies);
        QCOMPARE(api->allCookies().first(), (QPair<QString, QString>(u"sid"_s, u"s1"_s)));
        // A last entry of c48 means sid plus c0 through c48, so 50 entries. Names from c49 on are
        // discarded; older entries are not evicted.
        QCOMPARE(api->allCookies().last().first, u"c48"_s);

        // The jar is full: sid's existing entry is still updated to s2, while the unknown name
        // "new" is not added.
        api->setCookiesFromResponse(withSetCookie("sid=s2\nnew=1"));
        QCOMPARE(api->allCookies().first().second, u"s2"_s);
        QCOMPARE(api->allCookies().size(), CookieJar::MaxCookies);

        // A restored jar follows the same bound.
        CookieList stored;
        // 70 entries exceed the bound, so restoring keeps only MaxCookies of them.
        for (int i = 0; i < 70; ++i)
            stored.append({u"r"_s + QString::number(i), u"v"_s});
        api->restoreCookies(stored);
        QCOMPARE(api->allCookies().size(), CookieJar::MaxCookies);
    }

    void testSetCookies()
    {
        QFETCH(CookieList, before);
        QFETCH(QByteArray, header);
        QFETCH(CookieList, after);

        auto api = ApiService::createForTesting(u"http://127.0.0.1:1"_s);
        // Restores the row's starting jar, applies one reply, then compares the whole ordered
        // list.
        api->restoreCookies(before);
        api->setCookiesFromResponse(withSetCookie(header));
        QCOMPARE(api->allCookies(), after);
    }

    void testCookieHeader()
    {
        CookieJar jar;
        // An empty jar sends an empty Cookie header.
        QVERIFY(jar.headerValue().isEmpty());

        jar.storeFromSetCookie("a=1\nb=2");
        // The header joins name=value pairs with "; " in jar order.
        QCOMPARE(jar.headerValue(), QByteArray("a=1; b=2"));

        jar.clear();
        QVERIFY(jar.headerValue().isEmpty());
    }

    void testRestoreReplacesWholeJar()
    {
        auto api = ApiService::createForTesting(u"http://127.0.0.1:1"_s);
        api->setCookiesFromResponse(withSetCookie("old=1"));
        // The restore discards old=1 completely and keeps z before a as given, without sorting.
        api->restoreCookies(jar({{"z", "26"}, {"a", "1"}}));
        QCOMPARE(api->allCookies(), jar({{"z", "26"}, {"a", "1"}}));
        CookieJar copy;
        // A second jar restored from the list builds its header in that same order.
        copy.restore(api->allCookies());
        QCOMPARE(copy.headerValue(), QByteArray("z=26; a=1"));
    }

    // A saved jar that was tampered with must not be able to add header lines.
    void testRestoreDropsEntriesThatBreakTheHeader()
    {
        auto api = ApiService::createForTesting(u"http://127.0.0.1:1"_s);
        // Each entry after ok breaks a rule: CR/LF in the value, a semicolon in the name, an empty
        // name, an empty value, a space in the name, non-ASCII bytes in the value. Only ok
        // survives.
        api->restoreCookies(jar({{"ok", "1"},
                                 {"bad", "x\r\nX-Evil: 1"},
                                 {"a;b", "2"},
                                 {"", "3"},
                                 {"e", ""},
                                 {"sp ace", "4"},
                                 {"u", "\xE4\xBD\xA0"}}));
        QCOMPARE(api->allCookies(), jar({{"ok", "1"}}));
    }
};

QTEST_GUILESS_MAIN(CookieJarTest)
#include "tst_cookiejar.moc"
