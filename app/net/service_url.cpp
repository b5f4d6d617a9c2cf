/*
 * Turns addresses named by the service into http(s) URLs and encodes form query components.
 * serviceUrl parses a text starting with "http" as a whole address, or else joins it as a path to
 * the base. In either case, it returns an empty URL unless the result is valid, uses the http or
 * https scheme, and has a host.
 */
#include "net/service_url.h"

using namespace Qt::StringLiterals;

QUrl serviceUrl(const QUrl &baseUrl, const QString &pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return {};
    QUrl url;
    if (pathOrUrl.startsWith("http"_L1)) {
        url = QUrl(pathOrUrl, QUrl::StrictMode);
    } else {
        if (baseUrl.isEmpty())
            return {};
        const QString path = pathOrUrl.startsWith(u'/') ? pathOrUrl : u'/' + pathOrUrl;
        // The path is used as it is written, percent-escapes included.
        url = QUrl::fromEncoded(baseUrl.toEncoded() + path.toUtf8(), QUrl::StrictMode);
    }
    // "httpfoo" would otherwise resolve against the app's own files.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty())
        return {};
    return url;
}

QByteArray formEncode(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    // Each UTF-8 byte is encoded on its own: "é" (bytes C3 A9) gives "%C3%A9", "a b" gives "a+b",
    // and "+" gives "%2B".
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then the low one: '/' (0x2F) gives "%2F".
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}
