/*
 * Wraps text in FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, counts the isolates the text
 * opens itself, and drops each pop that has none open.
 */
#include "common/bidi.h"

QString bidiIsolate(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(0x2068);
    int open = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x2066 || u == 0x2067 || u == 0x2068) {
            ++open;
        } else if (u == 0x2069) {
            if (open == 0)
                continue;
            --open;
        }
        out += c;
    }
    out += QChar(0x2069);
    return out;
}
