// The service's building blocks for hostile input, tested in process: the rate limiter's
// reservations and its bounded table of keys, and the Unicode rules for names and shared text.
#include "accounts.h"
#include "api_error.h"
#include "rate_limiter.h"
#include "text_rules.h"

#include <QtTest>

using namespace devservice;
using namespace Qt::StringLiterals;

namespace {

// The limiter's windows and the fake clock in these tests are both counted in milliseconds; this
// is one minute of them.
constexpr qint64 kMinute = 60 * 1000;

// Not QString::fromUcs4, which takes a leading U+FEFF for a byte order mark and drops it.
QString fromUcs4(std::initializer_list<char32_t> codePoints)
{
    QString text;
    for (const char32_t c : codePoints) {
        // Code points above U+FFFF need a surrogate pair. That is why 32 copies of 0x20000 take 64
        // UTF-16 units in the length test below.
        if (QChar::requiresSurrogates(c)) {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        } else {
            text += QChar(char16_t(c));
        }
    }
    return text;
}

// The error a call throws, or an empty text when it throws none.
template<typename Fn>
QString refusal(Fn &&fn)
{
    // Only ApiError is caught. Any other exception leaves refusal and the test function, so it is
    // never mistaken for "no refusal".
    try {
        fn();
    } catch (const ApiError &e) {
        return e.message;
    }
    return {};
}

} // namespace

// Calls the service's classes and functions in process, with no server. The rate limiter gets a
// clock lambda that reads a local variable by reference, so a test moves time forward by changing
// that variable instead of waiting.
class DevServiceLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testAttemptsAreCountedWhenTheyStart()
    {
        qint64 now = 1'000'000;
        // The first argument caps how many keys the limiter holds; the bounded-keys test checks
        // keyCount against it.
        RateLimiter limiter(100, [&] { return now; });
        QList<qint64> stamps;
        // Ten attempts under way at once: the eleventh is refused before any has finished.
        for (int i = 0; i < 10; ++i) {
            // With a limit of 10 per 10-minute window, each admitted attempt returns the time it
            // was stamped with. Here those are 1000000, 1000005, … 1000045, because now advances 5
            // ms per pass.
            const std::optional<qint64> stamp = limiter.tryAcquire(u"k"_s, 10, 10 * kMinute);
            QVERIFY(stamp);
            stamps << *stamp;
            now += 5;
        }
        QVERIFY(!limiter.tryAcquire(u"k"_s, 10, 10 * kMinute));
        // The oldest stamp, 1000000, leaves the window at 1600000. now is 1000050, which leaves
        // 599950 ms, and that is reported as 600 s, so the wait is rounded up to whole seconds.
        QCOMPARE(limiter.secondsUntilFree(u"k"_s, 10 * kMinute), 600);
        // One of them succeeded and gives its place back; the failures stay counted.
        limiter.release(u"k"_s, stamps[3]);
        QCOMPARE(limiter.count(u"k"_s, 10 * kMinute), 9);
        QVERIFY(limiter.tryAcquire(u"k"_s, 10, 10 * kMinute));
        QVERIFY(!limiter.tryAcquire(u"k"_s, 10, 10 * kMinute));
        // The window slides: the oldest leaves it.
        now = stamps[0] + 10 * kMinute;
        QCOMPARE(limiter.count(u"k"_s, 10 * kMinute), 9);
        QVERIFY(limiter.tryAcquire(u"k"_s, 10, 10 * kMinute));
    }

    void testExpiredKeysAreSwept()
    {
        qint64 now = 1'000'000;
        // record adds an entry without checking any limit.
        RateLimiter limiter(10'000, [&] { return now; });
        for (int i = 0; i < 500; ++i)
            limiter.record(u"login:%1"_s.arg(i), 10 * kMinute);
        QCOMPARE(limiter.keyCount(), 500);
        // Nobody asks about those keys again; the next new key, once their window is over,
        // takes them away.
        now += 11 * kMinute;
        // After 11 minutes every one of the 500 keys is past its 10-minute window. Recording a new
        // key sweeps them all out, so only "someone-else" is left.
        limiter.record(u"someone-else"_s, 10 * kMinute);
        QCOMPARE(limiter.keyCount(), 1);
        // A key with a longer window is kept as long as its window lasts.
        limiter.record(u"submit"_s, 60 * kMinute);
        now += 20 * kMinute;
        limiter.record(u"later"_s, kMinute);
        // Twenty minutes on, "someone-else" (10-minute window) is gone, but "submit" is only 20
        // minutes into its 60-minute window. Each key is therefore judged by its own window, which
        // leaves "submit" and "later".
        QCOMPARE(limiter.keyCount(), 2);
        QCOMPARE(limiter.count(u"submit"_s, 60 * kMinute), 1);
    }

    void testKeysAreBoundedWithoutFreeingTheBusiestKey()
    {
        qint64 now = 1'000'000;
        // Caps the table at 200 keys. login:admin gets nine entries, all at the same moment.
        RateLimiter limiter(200, [&] { return now; });
        for (int i = 0; i < 9; ++i)
            QVERIFY(limiter.tryAcquire(u"login:admin"_s, 10, 10 * kMinute));
        // A client sprays failed logins under ten thousand fresh names within the window.
        for (int i = 0; i < 10'000; ++i) {
            now += 1;
            QVERIFY(limiter.tryAcquire(u"login:fresh-%1"_s.arg(i), 10, 10 * kMinute));
            QVERIFY(limiter.keyCount() <= 200);
        }
        QCOMPARE(limiter.keyCount(), 200);
        // The account it was guessing at still has nine failures counted and one guess left.
        QCOMPARE(limiter.count(u"login:admin"_s, 10 * kMinute), 9);
        QVERIFY(limiter.tryAcquire(u"login:admin"_s, 10, 10 * kMinute));
        QVERIFY(!limiter.tryAcquire(u"login:admin"_s, 10, 10 * kMinute));
    }

    void testFullCaseFolding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("ASCII") << u"Admin"_s << u"admin"_s;
        QTest::newRow("sharp s") << u"straße"_s << u"strasse"_s;
        QTest::newRow("capital sharp s") << u"STRAẞE"_s << u"strasse"_s;
        QTest::newRow("dotted capital I") << u"İ"_s << u"i\u0307"_s;
        QTest::newRow("ligature fi") << u"\uFB01x"_s << u"fix"_s;
        QTest::newRow("iota subscript") << u"\u1FB3"_s << u"\u03B1\u03B9"_s;
        QTest::newRow("final sigma (simple)") << u"ΣΑΣ"_s << u"σασ"_s;
        QTest::newRow("outside the BMP (simple)") << fromUcs4({0x10400}) << fromUcs4({0x10428});
        QTest::newRow("Han unchanged") << u"山海"_s << u"山海"_s;
    }

    void testFullCaseFolding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(fullCaseFold(text), folded);
    }

    // Equal keys mean the service treats two names as the same name. The "same" rows combine case,
    // width, ligatures and decomposed accents; the "false" rows must stay distinct.
    void testNameKeys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("STRASSE, straße") << u"STRASSE"_s << u"straße"_s << true;
        QTest::newRow("Strasse, STRAẞE") << u"Strasse"_s << u"STRAẞE"_s << true;
        QTest::newRow("full-width") << u"ｔａｋｅｎ"_s << u"TAKEN"_s << true;
        QTest::newRow("ligature") << u"\uFB00oo"_s << u"FFOO"_s << true;
        QTest::newRow("decomposed accent") << u"Ame\u0301lie"_s << u"AMÉLIE"_s << true;
        QTest::newRow("Greek with iota subscript") << u"\u1FB3"_s << u"\u1FBC"_s << true;
        QTest::newRow("different letters") << u"strase"_s << u"straße"_s << false;
        QTest::newRow("Cyrillic a is not Latin a") << u"\u0430dmin"_s << u"admin"_s << false;
    }

    void testNameKeys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(Accounts::nameKey(a) == Accounts::nameKey(b), same);
    }

    // addRow formats each code point with %04X, which is a minimum width, so 0xE0100 prints as
    // U+E0100. Every row appends one mark to "admin", except the last, which is made of fillers
    // alone.
    void testInvisibleMarksInNames_data()
    {
        QTest::addColumn<QString>("name");
        // Appended to a name, none of these changes what is seen.
        for (const char32_t mark : {0xFE0F, 0x034F, 0x180B, 0xE0100, 0x3164, 0x115F, 0x2800, 0x200B, 0x2060,
                                    0xFEFF, 0x00AD, 0xE0041, 0xFFA0}) {
            QTest::addRow("U+%04X", uint(mark)) << u"admin"_s + fromUcs4({mark});
        }
        QTest::newRow("only fillers") << fromUcs4({0x3164, 0x3164, 0x3164});
    }

    void testInvisibleMarksInNames()
    {
        QFETCH(QString, name);
        // startsWith is used because the refusal text may carry more after this prefix.
        const QString error = refusal([&] { Accounts::normalizeUsername(name); });
        QVERIFY2(error.startsWith(u"用户名不能包含不可见的字符"_s), qPrintable(error));
    }

    // Mixing is judged word by word. Two scripts in two words separated by '_' are allowed, while
    // the second word of "ok-pаypal" alone makes the name mixed. Han may go with Latin, kana,
    // Bopomofo or Hangul, but Hangul with Katakana and Han with Cyrillic count as mixed.
    void testMixedScripts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mixed");
        QTest::newRow("Latin") << u"reader01"_s << false;
        QTest::newRow("Cyrillic") << u"Иван"_s << false;
        QTest::newRow("Greek") << u"Ελένη"_s << false;
        QTest::newRow("Han") << u"山海笔记"_s << false;
        QTest::newRow("Han and Latin") << u"小明abc"_s << false;
        QTest::newRow("Japanese with Latin") << u"山田たろうタロウTaro"_s << false;
        QTest::newRow("Chinese with Bopomofo") << u"ㄅㄆ中文"_s << false;
        QTest::newRow("Korean with Han and Latin") << u"김철수金abc"_s << false;
        QTest::newRow("accents and digits") << u"Amélie2024"_s << false;
        QTest::newRow("two words, two scripts") << u"Иван_Smith"_s << false;
        QTest::newRow("Cyrillic a in a Latin word") << u"\u0430dmin"_s << true;
        QTest::newRow("Latin o in a Cyrillic word") << u"Ивoн"_s << true;
        QTest::newRow("Greek omicron in a Latin word") << u"r\u03BFot"_s << true;
        QTest::newRow("Han with Cyrillic") << u"中文Иван"_s << true;
        QTest::newRow("Hangul with Katakana") << u"한국カタ"_s << true;
        QTest::newRow("mixed word after a clean one") << u"ok-p\u0430ypal"_s << true;
    }

    // Both the predicate and normalizeUsername are checked. For a name that does not mix scripts,
    // the error only has to avoid this prefix; it may be empty or another refusal.
    void testMixedScripts()
    {
        QFETCH(QString, text);
        QFETCH(bool, mixed);
        QCOMPARE(mixesScripts(text), mixed);
        const QString error = refusal([&] { Accounts::normalizeUsername(text); });
        QCOMPARE(error.startsWith(u"用户名不能在同一个词里混用不同的文字"_s), mixed);
    }

    void testNameLengthBeforeNormalising()
    {
        // 33 Han characters are too long and 32 are not, so the limit is 32 code points. 60000
        // characters must also be refused, without any trouble from their size.
        QVERIFY(Accounts::longerThanAllowed(QString(60'000, u'x')));
        QVERIFY(Accounts::longerThanAllowed(QString(33, u'书')));
        QVERIFY(!Accounts::longerThanAllowed(QString(32, u'书')));
        // Counted in code points after NFC: 32 decomposed letters are 64 UTF-16 units.
        QVERIFY(!Accounts::longerThanAllowed(QString(u"e\u0301"_s).repeated(32)));
        QString supplementary;
        for (int i = 0; i < 32; ++i)
            supplementary += fromUcs4({0x20000});
        QVERIFY(!Accounts::longerThanAllowed(supplementary));
        // 32 supplementary characters are 64 UTF-16 units and are still allowed; one more 'x'
        // makes 33 code points, which is over the limit.
        QVERIFY(Accounts::longerThanAllowed(supplementary + u'x'));
    }

    void testDisplayText_data()
    {
        // An empty result means the text is refused with the given error. Multiline text may
        // contain \n and has CR LF turned into \n. A lone CR, a tab and the direction controls are
        // refused even then.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("multiline");
        QTest::addColumn<QString>("result"); // empty: refused
        QTest::addColumn<QString>("error");
        const QString controls = u"站点名称不能包含控制字符或文字方向控制符"_s;
        QTest::newRow("plain") << u"Tarvo 小说站"_s << false << u"Tarvo 小说站"_s << QString();
        QTest::newRow("NUL") << u"a\u0000b"_s << false << QString() << controls;
        QTest::newRow("BEL") << u"a\u0007b"_s << false << QString() << controls;
        QTest::newRow("DEL") << u"a\u007Fb"_s << false << QString() << controls;
        QTest::newRow("C1 NEL") << u"a\u0085b"_s << false << QString() << controls;
        QTest::newRow("tab") << u"a\tb"_s << true << QString() << controls;
        QTest::newRow("RLO") << u"abc\u202Edef"_s << false << QString() << controls;
        QTest::newRow("RLI") << u"abc\u2067def"_s << true << QString() << controls;
        QTest::newRow("RLM") << u"abc\u200Fdef"_s << false << QString() << controls;
        QTest::newRow("line break, one line") << u"a\nb"_s << false << QString() << u"站点名称不能包含换行"_s;
        QTest::newRow("line break, several lines") << u"a\nb"_s << true << u"a\nb"_s << QString();
        QTest::newRow("CR LF, several lines") << u"a\r\nb"_s << true << u"a\nb"_s << QString();
        QTest::newRow("lone CR") << u"a\rb"_s << true << QString() << controls;
    }

    void testDisplayText()
    {
        QFETCH(QString, text);
        QFETCH(bool, multiline);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QString checked;
        // checked is assigned only when the call returns normally, so it stays empty for every
        // refused row and matches an empty result.
        QCOMPARE(refusal([&] { checked = checkedDisplayText(text, u"站点名称"_s, multiline); }), error);
        QCOMPARE(checked, result);
        // What older versions stored is cleaned the same way instead of refused.
        const QString cleaned = cleanedDisplayText(text, multiline);
        for (const char32_t c : cleaned.toUcs4())
            QVERIFY(!isControlOrBidi(c) || (multiline && c == u'\n'));
        if (!result.isEmpty())
            QCOMPARE(cleaned, result);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(DevServiceLimitsTest)
#include "tst_devservice_limits.moc"
