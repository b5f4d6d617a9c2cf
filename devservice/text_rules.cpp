/*
 * Applies the Unicode text rules declared in the header. Full case folding overrides Qt's
 * per-character folding with a table of multi-character results. Range tests pick out ignorable,
 * invisible and control or bidi characters, a per-word script check flags mixed scripts, and
 * display text is either validated or cleaned. Every function walks its input as UCS-4 code
 * points, so characters above U+FFFF are tested whole. checkedDisplayText and cleanedDisplayText
 * share one character test: the first throws on the first refused character, the second drops each
 * one.
 */
#include "text_rules.h"

#include "api_error.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <bit>
#include <iterator>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// One multi-character folding: `from` is a BMP character and `to` is a null-terminated UTF-16
// string that QString::fromUtf16 reads to its end.
struct Folding {
    char16_t from;
    const char16_t *to;
};

// The F (full) entries of CaseFolding.txt, Unicode 14. Every other character folds as in
// QChar::toCaseFolded, whose table holds the C entries (and S, used only where F exists).
constexpr Folding kFullFoldings[] = {
    {0x00DF, u"ss"},
    {0x0130, u"i\u0307"},
    {0x0149, u"\u02BCn"},
    {0x01F0, u"j\u030C"},
    {0x0390, u"\u03B9\u0308\u0301"},
    {0x03B0, u"\u03C5\u0308\u0301"},
    {0x0587, u"\u0565\u0582"},
    {0x1E96, u"h\u0331"},
    {0x1E97, u"t\u0308"},
    {0x1E98, u"w\u030A"},
    {0x1E99, u"y\u030A"},
    {0x1E9A, u"a\u02BE"},
    {0x1E9E, u"ss"},
    {0x1F50, u"\u03C5\u0313"},
    {0x1F52, u"\u03C5\u0313\u0300"},
    {0x1F54, u"\u03C5\u0313\u0301"},
    {0x1F56, u"\u03C5\u0313\u0342"},
    {0x1F80, u"\u1F00\u03B9"},
    {0x1F81, u"\u1F01\u03B9"},
    {0x1F82, u"\u1F02\u03B9"},
    {0x1F83, u"\u1F03\u03B9"},
    {0x1F84, u"\u1F04\u03B9"},
    {0x1F85, u"\u1F05\u03B9"},
    {0x1F86, u"\u1F06\u03B9"},
    {0x1F87, u"\u1F07\u03B9"},
    {0x1F88, u"\u1F00\u03B9"},
    {0x1F89, u"\u1F01\u03B9"},
    {0x1F8A, u"\u1F02\u03B9"},
    {0x1F8B, u"\u1F03\u03B9"},
    {0x1F8C, u"\u1F04\u03B9"},
    {0x1F8D, u"\u1F05\u03B9"},
    {0x1F8E, u"\u1F06\u03B9"},
    {0x1F8F, u"\u1F07\u03B9"},
    {0x1F90, u"\u1F20\u03B9"},
    {0x1F91, u"\u1F21\u03B9"},
    {0x1F92, u"\u1F22\u03B9"},
    {0x1F93, u"\u1F23\u03B9"},
    {0x1F94, u"\u1F24\u03B9"},
    {0x1F95, u"\u1F25\u03B9"},
    {0x1F96, u"\u1F26\u03B9"},
    {0x1F97, u"\u1F27\u03B9"},
    {0x1F98, u"\u1F20\u03B9"},
    {0x1F99, u"\u1F21\u03B9"},
    {0x1F9A, u"\u1F22\u03B9"},
    {0x1F9B, u"\u1F23\u03B9"},
    {0x1F9C, u"\u1F24\u03B9"},
    {0x1F9D, u"\u1F25\u03B9"},
    {0x1F9E, u"\u1F26\u03B9"},
    {0x1F9F, u"\u1F27\u03B9"},
    {0x1FA0, u"\u1F60\u03B9"},
    {0x1FA1, u"\u1F61\u03B9"},
    {0x1FA2, u"\u1F62\u03B9"},
    {0x1FA3, u"\u1F63\u03B9"},
    {0x1FA4, u"\u1F64\u03B9"},
    {0x1FA5, u"\u1F65\u03B9"},
    {0x1FA6, u"\u1F66\u03B9"},
    {0x1FA7, u"\u1F67\u03B9"},
    {0x1FA8, u"\u1F60\u03B9"},
    {0x1FA9, u"\u1F61\u03B9"},
    {0x1FAA, u"\u1F62\u03B9"},
    {0x1FAB, u"\u1F63\u03B9"},
    {0x1FAC, u"\u1F64\u03B9"},
    {0x1FAD, u"\u1F65\u03B9"},
    {0x1FAE, u"\u1F66\u03B9"},
    {0x1FAF, u"\u1F67\u03B9"},
    {0x1FB2, u"\u1F70\u03B9"},
    {0x1FB3, u"\u03B1\u03B9"},
    {0x1FB4, u"\u03AC\u03B9"},
    {0x1FB6, u"\u03B1\u0342"},
    {0x1FB7, u"\u03B1\u0342\u03B9"},
    {0x1FBC, u"\u03B1\u03B9"},
    {0x1FC2, u"\u1F74\u03B9"},
    {0x1FC3, u"\u03B7\u03B9"},
    {0x1FC4, u"\u03AE\u03B9"},
    {0x1FC6, u"\u03B7\u0342"},
    {0x1FC7, u"\u03B7\u0342\u03B9"},
    {0x1FCC, u"\u03B7\u03B9"},
    {0x1FD2, u"\u03B9\u0308\u0300"},
    {0x1FD3, u"\u03B9\u0308\u0301"},
    {0x1FD6, u"\u03B9\u0342"},
    {0x1FD7, u"\u03B9\u0308\u0342"},
    {0x1FE2, u"\u03C5\u0308\u0300"},
    {0x1FE3, u"\u03C5\u0308\u0301"},
    {0x1FE4, u"\u03C1\u0313"},
    {0x1FE6, u"\u03C5\u0342"},
    {0x1FE7, u"\u03C5\u0308\u0342"},
    {0x1FF2, u"\u1F7C\u03B9"},
    {0x1FF3, u"\u03C9\u03B9"},
    {0x1FF4, u"\u03CE\u03B9"},
    {0x1FF6, u"\u03C9\u0342"},
    {0x1FF7, u"\u03C9\u0342\u03B9"},
    {0x1FFC, u"\u03C9\u03B9"},
    {0xFB00, u"ff"},
    {0xFB01, u"fi"},
    {0xFB02, u"fl"},
    {0xFB03, u"ffi"},
    {0xFB04, u"ffl"},
    {0xFB05, u"st"},
    {0xFB06, u"st"},
    {0xFB13, u"\u0574\u0576"},
    {0xFB14, u"\u0574\u0565"},
    {0xFB15, u"\u0574\u056B"},
    {0xFB16, u"\u057E\u0576"},
    {0xFB17, u"\u0574\u056D"},
};

// An inclusive code-point range; a single character has first equal to last.
struct Range {
    char32_t first;
    char32_t last;
};

// Default_Ignorable_Code_Point, DerivedCoreProperties.txt (Unicode 14), with the reserved
// code points the property includes.
constexpr Range kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Writes one code point as UTF-16: a surrogate pair above U+FFFF, otherwise one unit. It pairs
// with toUcs4, so each loop here can rebuild a QString from the code points it keeps.
void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

// A linear scan of a small table; entry order does not matter because any match returns true.
bool inRanges(char32_t c, const auto &ranges)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range &r) { return c >= r.first && c <= r.last; });
}

// Only the bidi formatting characters, so zero-width spaces and variation selectors still pass
// isControlOrBidi.
constexpr Range kBidiControls[] = {
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
};

} // namespace

QString fullCaseFold(QStringView text)
{
    // Built once, on the first call, by C++ static initialisation; every later call shares it.
    static const QHash<char16_t, const char16_t *> full = [] {
        QHash<char16_t, const char16_t *> map;
        for (const Folding &f : kFullFoldings)
            map.insert(f.from, f.to);
        return map;
    }();
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        // The table holds only BMP keys, so characters above U+FFFF skip the lookup and go
        // straight to Qt's simple folding.
        if (c < 0x10000) {
            if (const auto it = full.constFind(char16_t(c)); it != full.constEnd()) {
                // A hit replaces the character with its whole expansion, for example a ligature
                // becoming two or three letters. The output can therefore grow past the reserved
                // size.
                out += QString::fromUtf16(*it);
                continue;
            }
        }
        // Characters without a full entry fold one-to-one.
        appendCodePoint(out, QChar::toCaseFolded(c));
    }
    return out;
}

bool isDefaultIgnorable(char32_t c) { return inRanges(c, kDefaultIgnorable); }

// U+2800 is added by hand because it is not in the ignorable table yet draws as blank.
bool isInvisible(char32_t c) { return isDefaultIgnorable(c) || c == 0x2800; }

bool mixesScripts(QStringView text)
{
    enum : unsigned {
        Latin = 1u << 0,
        Han = 1u << 1,
        Hiragana = 1u << 2,
        Katakana = 1u << 3,
        Bopomofo = 1u << 4,
        Hangul = 1u << 5,
        Other = 1u << 6, // any other script: stands alone
    };
    // Each mask is a set of scripts one word may combine; a word passes when its scripts are a
    // subset of one mask.
    static constexpr unsigned kAllowedTogether[] = {
        Latin | Han | Hiragana | Katakana, // Japanese
        Latin | Han | Bopomofo, // Chinese
        Latin | Han | Hangul, // Korean
    };
    // Example: "Tokyo東京" sets Latin|Han, which has two bits and is a subset of the Japanese mask,
    // so it is not mixed. Latin with Cyrillic sets Latin|Other with otherScripts 1, and scripts !=
    // Other, so it is mixed. Two different non-CJK scripts give otherScripts 2 and are mixed
    // outright.
    const auto wordIsMixed = [](unsigned scripts, int otherScripts) {
        if (otherScripts > 1 || (otherScripts == 1 && scripts != Other))
            return true;
        // A word of one script, or of common characters only (scripts 0), is never mixed.
        if (std::popcount(scripts) <= 1)
            return false;
        return std::none_of(std::begin(kAllowedTogether), std::end(kAllowedTogether),
                            [scripts](unsigned allowed) { return (scripts & ~allowed) == 0; });
    };

    unsigned scripts = 0;
    int otherScripts = 0;
    // The last non-CJK script seen, so a run of one such script is counted once.
    QChar::Script other = QChar::Script_Unknown;
    for (const char32_t c : text.toUcs4()) {
        // Anything that is not a letter, number or mark ends the current word, which is judged and
        // then reset. "abc абв" with a space between is two words and passes.
        if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c)) {
            // A word ends here.
            if (wordIsMixed(scripts, otherScripts))
                return true;
            scripts = 0;
            otherScripts = 0;
            other = QChar::Script_Unknown;
            continue;
        }
        // Common, Inherited and Unknown characters join any word without changing its set.
        switch (const QChar::Script script = QChar::script(c)) {
        case QChar::Script_Common:
        case QChar::Script_Inherited:
        case QChar::Script_Unknown: break;
        case QChar::Script_Latin: scripts |= Latin; break;
        case QChar::Script_Han: scripts |= Han; break;
        case QChar::Script_Hiragana: scripts |= Hiragana; break;
        case QChar::Script_Katakana: scripts |= Katakana; break;
        case QChar::Script_Bopomofo: scripts |= Bopomofo; break;
        case QChar::Script_Hangul: scripts |= Hangul; break;
        default:
            if (script != other) {
                other = script;
                ++otherScripts;
            }
            scripts |= Other;
            break;
        }
    }
    // The last word has no separator after it, so it is judged here.
    return wordIsMixed(scripts, otherScripts);
}

bool isControlOrBidi(char32_t c)
{
    // Tab and line feed are below 0x20 and count as controls here. Callers that allow line breaks
    // must test isLineBreak first.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || inRanges(c, kBidiControls);
}

namespace {

// A lone CR is not a line break here, so display text refuses it as a control character.
bool isLineBreak(char32_t c) { return c == u'\n' || c == 0x2028 || c == 0x2029; }

} // namespace

QString checkedDisplayText(const QString &text, const QString &label, bool multiline)
{
    QString out = text;
    // CR LF becomes LF before the scan, so a Windows line end passes in multi-line text while a
    // lone CR still fails.
    if (multiline)
        out.replace(u"\r\n"_s, u"\n"_s);
    // The scan only validates; the result is the copy, normalised for multi-line text and
    // otherwise unchanged.
    for (const char32_t c : out.toUcs4()) {
        // Line breaks are tested before controls because LF is also below 0x20; in multi-line text
        // it must be accepted before it reaches the control test.
        if (isLineBreak(c)) {
            if (!multiline)
                throw ApiError{400, u"%1不能包含换行"_s.arg(label)};
        } else if (isControlOrBidi(c)) {
            throw ApiError{400, u"%1不能包含控制字符或文字方向控制符"_s.arg(label)};
        }
    }
    return out;
}

QString cleanedDisplayText(const QString &text, bool multiline)
{
    QString in = text;
    if (multiline)
        in.replace(u"\r\n"_s, u"\n"_s);
    QString out;
    for (const char32_t c : in.toUcs4()) {
        // Line breaks are kept only in multi-line text; every other character is kept unless it is
        // a control or bidi control. Single-line "a\nb" gives "ab", and a tab is dropped in either
        // mode.
        if (isLineBreak(c) ? multiline : !isControlOrBidi(c))
            appendCodePoint(out, c);
    }
    return out;
}

} // namespace devservice
