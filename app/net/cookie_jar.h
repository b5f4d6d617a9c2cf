#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

using CookieList = QList<QPair<QString, QString>>; // name to value, in insertion order

// The service's session cookies: name to value, in insertion order, sent with every request.
// No domain, path or secure attribute is kept; expiry only decides whether the service is
// clearing a cookie. Only the service's own replies reach the jar: ApiService::send never
// follows a redirect to another origin.
class CookieJar {
public:
    // At most this many cookies are kept; a full jar keeps what it has (the session among it).
    static constexpr int MaxCookies = 50;
    // A cookie longer than this (name=value) is ignored.
    static constexpr int MaxCookieBytes = 4096;

    // Takes the Set-Cookie lines of one reply (the network layer joins them with "\n"). A
    // cookie that could not be sent back unchanged in a Cookie header (control characters,
    // separators or spaces in the name, bytes outside ASCII, a semicolon in the value, too
    // long) is ignored; an empty value, Max-Age <= 0 or a past Expires removes the cookie.
    void storeFromSetCookie(const QByteArray &setCookieLines,
                            const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The Cookie header's value, "a=1; b=2"; empty for an empty jar.
    QByteArray headerValue() const;

    const CookieList &cookies() const { return m_cookies; }
    // Exactly the given cookies, in their order; those that could not be sent are dropped.
    void restore(const CookieList &cookies);
    void clear() { m_cookies.clear(); }
    bool isEmpty() const { return m_cookies.isEmpty(); }

private:
    void store(const QString &name, const QString &value);

    CookieList m_cookies;
};
