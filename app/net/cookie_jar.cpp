#include "net/cookie_jar.h"

#include "common/logging.h"

#include <QDateTime>
#include <QNetworkCookie>

using namespace Qt::StringLiterals;

namespace {

// A cookie name is an HTTP token: visible ASCII without separators.
bool isCookieName(QStringView name)
{
    static constexpr QStringView separators = u"()<>@,;:\\\"/[]?={}";
    if (name.isEmpty())
        return false;
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (c <= 0x20 || c >= 0x7F || separators.contains(ch))
            return false;
    }
    return true;
}

// A cookie value: printable ASCII without a semicolon (inner spaces, commas, quotes and
// backslashes are tolerated, as browsers do). Anything else could not be sent back unchanged
// in a Cookie header. A pair of quotes around nothing is no value.
bool isCookieValue(QStringView value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.sliced(1, value.size() - 2);
    if (value.isEmpty())
        return false;
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c >= 0x7F || c == u';')
            return false;
    }
    return true;
}

bool isStorable(const QString &name, const QString &value)
{
    return isCookieName(name) && isCookieValue(value)
           && name.size() + value.size() + 1 <= CookieJar::MaxCookieBytes;
}

struct ParsedCookie {
    QString name;
    QString value;
    bool clears = false; // empty value, Max-Age <= 0 or Expires in the past
};

// One Set-Cookie line: name=value up to the first ";", then attributes.
std::optional<ParsedCookie> parseLine(const QByteArray &line, const QDateTime &now)
{
    const QString text = QString::fromUtf8(line).trimmed();
    const qsizetype eq = text.indexOf(u'=');
    if (eq <= 0)
        return std::nullopt;
    const qsizetype semi = text.indexOf(u';', eq);
    ParsedCookie c;
    c.name = text.left(eq).trimmed();
    c.value = text.mid(eq + 1, semi < 0 ? -1 : semi - eq - 1).trimmed();
    if (c.name.isEmpty() || c.name.contains(u';'))
        return std::nullopt;

    bool expired = false;
    bool maxAgeSeen = false;
    if (semi >= 0) {
        const auto attributes = QStringView(text).sliced(semi + 1).split(u';');
        for (QStringView attr : attributes) {
            attr = attr.trimmed();
            const qsizetype aeq = attr.indexOf(u'=');
            const QStringView key = (aeq < 0 ? attr : attr.left(aeq)).trimmed();
            const QStringView value = aeq < 0 ? QStringView() : attr.sliced(aeq + 1).trimmed();
            if (key.compare("max-age"_L1, Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qlonglong seconds = value.toLongLong(&ok);
                if (ok) {
                    maxAgeSeen = true; // Max-Age wins over Expires
                    expired = seconds <= 0;
                }
            }
        }
        if (!maxAgeSeen) {
            // QNetworkCookie knows every date form that servers send in Expires.
            const auto parsed = QNetworkCookie::parseCookies(line);
            if (parsed.size() == 1) {
                const QDateTime expiry = parsed.first().expirationDate();
                expired = expiry.isValid() && expiry <= now;
            }
        }
    }
    c.clears = c.value.isEmpty() || expired;
    return c;
}

} // namespace

void CookieJar::storeFromSetCookie(const QByteArray &setCookieLines, const QDateTime &now)
{
    if (setCookieLines.isEmpty())
        return;
    // Commas inside a line (Expires dates) belong to that line.
    for (const QByteArray &line : setCookieLines.split('\n')) {
        const auto cookie = parseLine(line, now);
        if (!cookie)
            continue;
        if (cookie->clears) {
            m_cookies.removeIf([&](const auto &entry) { return entry.first == cookie->name; });
        } else if (isStorable(cookie->name, cookie->value)) {
            store(cookie->name, cookie->value);
        } else {
            // Sent back verbatim it would break or smuggle into the Cookie header.
            qCDebug(lcHttp) << "ignored a malformed Set-Cookie";
        }
    }
}

void CookieJar::store(const QString &name, const QString &value)
{
    auto it = std::find_if(m_cookies.begin(), m_cookies.end(),
                           [&](const auto &entry) { return entry.first == name; });
    if (it != m_cookies.end()) {
        it->second = value;
    } else if (m_cookies.size() < MaxCookies) {
        m_cookies.append({name, value});
    } else {
        // A full jar keeps what it has, the session cookie among it.
        qCDebug(lcHttp) << "cookie jar full; ignored a new cookie";
    }
}

QByteArray CookieJar::headerValue() const
{
    QByteArray value;
    for (const auto &[name, v] : m_cookies) {
        if (!value.isEmpty())
            value += "; ";
        value += name.toUtf8() + '=' + v.toUtf8();
    }
    return value;
}

void CookieJar::restore(const CookieList &cookies)
{
    m_cookies.clear();
    for (const auto &[name, value] : cookies) {
        if (isStorable(name, value))
            store(name, value);
        else
            qCDebug(lcState) << "dropped a stored cookie that could not be sent";
    }
}
