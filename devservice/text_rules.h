#pragma once

#include <QString>
#include <QStringView>

namespace devservice {

// Unicode rules for names and for text that the service shows to everybody.

// Full case folding (CaseFolding.txt, statuses C and F, without the Turkic T entries): "ß" and
// "ẞ" fold to "ss", "ﬁ" to "fi", Greek letters with iota subscript to two letters. Qt's own
// folding is the simple one, in which "STRASSE" and "straße" stay different.
QString fullCaseFold(QStringView text);

// Default_Ignorable_Code_Point (DerivedCoreProperties.txt): characters drawn as nothing at all,
// among them zero-width spaces and joiners, variation selectors, the combining grapheme joiner,
// tag characters, bidi controls and the Hangul fillers.
bool isDefaultIgnorable(char32_t c);
// Default ignorables and the blank-looking characters that are not (U+2800 BRAILLE PATTERN BLANK).
bool isInvisible(char32_t c);

// Mixed-script detection after UTS #39 at the "highly restrictive" level, applied to each word
// (a run of letters, marks and digits): a word may use one script, or Latin with Han and the
// scripts written together with Han (Hiragana and Katakana, or Bopomofo, or Hangul). Common and
// inherited characters (digits, punctuation, combining marks) go with any script. Qt knows each
// character's Script property but not Script_Extensions, so a character shared by scripts
// counts for its main one.
bool mixesScripts(QStringView text);

// C0 and C1 control characters (with DEL), and the bidi controls that reorder text around them
// (LRM, RLM, ALM, embeddings, overrides and isolates).
bool isControlOrBidi(char32_t c);

// Text shown to every client (site settings, user titles): throws ApiError(400) naming `label`
// when it holds a control character or bidi control. A multi-line field keeps its line breaks
// (CR LF becomes LF); a single-line field refuses them.
QString checkedDisplayText(const QString &text, const QString &label, bool multiline);
// The same text with every refused character taken out (for data stored by older versions).
QString cleanedDisplayText(const QString &text, bool multiline);

} // namespace devservice
