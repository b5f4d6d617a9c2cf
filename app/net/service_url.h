#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The one place where an address the service names (a request path, a cover, a finished file)
// becomes a URL. A text starting with "http" (case-sensitive) is taken as a whole address;
// anything else is a path on the service, joined to `baseUrl` with one "/" between them.
// Only web addresses come out: the result is empty when the text is empty, there is no base
// for a path, or the outcome is not a valid http(s) URL with a host.
QUrl serviceUrl(const QUrl &baseUrl, const QString &pathOrUrl);

// Form-urlencoded query component: A-Z a-z 0-9 - . _ ~ kept, space as "+", the rest %XX.
QByteArray formEncode(const QString &text);
