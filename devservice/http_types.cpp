/*
 * Implements lookups over a parsed Request and the factory functions that build a Reply. The
 * header, cookie and query lookups each scan linearly and return the first match. header and
 * cookie return an empty value when nothing matches, while queryValue tells an absent parameter
 * (nullopt) apart from one that is present but empty. Every Reply factory ends in bytes(), which
 * sets status, content type and body and leaves the header list empty for callers to extend with
 * addHeader.
 */
#include "http_types.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace devservice {

// The comparison is exact, so lowerName must already be lower case, as the stored names are. When
// a header is repeated, only its first value is returned.
QByteArray Request::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

QString Request::cookie(const QString &name) const
{
    // Several Cookie header lines are allowed; each holds "a=1; b=2".
    for (const auto &[headerName, value] : headers) {
        if (headerName != "cookie")
            continue;
        const QList<QByteArray> pieces = value.split(';');
        for (const QByteArray &piece : pieces) {
            const qsizetype eq = piece.indexOf('=');
            // eq <= 0 skips pieces without '=' and pieces with nothing before it, such as "=x".
            if (eq <= 0)
                continue;
            // The first match across all Cookie lines wins: for "a=1; b=2" and name "b" the result
            // is "2".
            if (QString::fromUtf8(piece.left(eq).trimmed()) == name)
                return QString::fromUtf8(piece.mid(eq + 1).trimmed());
        }
    }
    return {};
}

std::optional<QString> Request::queryValue(const QString &name) const
{
    const QList<QByteArray> pairs = rawQuery.split('&');
    for (const QByteArray &pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        // A pair without '=', such as "flag", yields that key with an empty value rather than
        // nullopt.
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // '+' is replaced before percent-decoding so that an encoded "%2B" still becomes a literal
        // plus: "a+b%2Bc" reads as "a b+c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(key)) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return std::nullopt;
}

Reply Reply::json(const QJsonObject &object, int status)
{
    return bytes(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json; charset=utf-8",
                 status);
}

Reply Reply::json(const QJsonArray &array, int status)
{
    return bytes(QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json; charset=utf-8",
                 status);
}

Reply Reply::error(int status, const QString &message)
{
    return json(QJsonObject{{u"ok"_s, false}, {u"error"_s, message}}, status);
}

Reply Reply::text(const QString &text, int status)
{
    return bytes(text.toUtf8(), "text/plain; charset=utf-8", status);
}

Reply Reply::bytes(const QByteArray &data, const QByteArray &contentType, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = data;
    return reply;
}

} // namespace devservice
