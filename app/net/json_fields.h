#pragma once

// Typed access to the members of a decoded JSON object, for the records' fromJson.
// Absent or null gives nothing; any other type than the one asked for throws DecodeError
// naming the key and both types.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

using JsonMembers = QList<QPair<QString, QJsonValue>>; // an object whose key order matters

// The bytes of a JSON object with its members in the given order (QJsonObject sorts keys).
QByteArray encodeJsonObject(const JsonMembers &members);

namespace json {

std::optional<QString> text(const QJsonObject &o, QLatin1StringView key);
std::optional<qint64> integer(const QJsonObject &o, QLatin1StringView key);
std::optional<bool> boolean(const QJsonObject &o, QLatin1StringView key);
std::optional<QJsonArray> array(const QJsonObject &o, QLatin1StringView key);
// Checks a member that is validated and dropped: absent, null or of the given type.
void expect(const QJsonObject &o, QLatin1StringView key, QJsonValue::Type type);

// An object member, or nothing for any value that is not an object (never a failure).
std::optional<QJsonObject> objectIfAny(const QJsonObject &o, QLatin1StringView key);

// The member names of a JSON object text in the order they are written, each once
// (QJsonObject sorts them). The text must already have parsed as an object.
QStringList objectKeysInOrder(QByteArrayView utf8);

// A value's compact JSON text ("5", "true", "null", "[1,2]").
QString compactText(const QJsonValue &value);

// Each element must be an object; `build` turns it into a record.
template<typename T>
QList<T> objects(const QJsonArray &a, QLatin1StringView key, T (*build)(const QJsonObject &));

// A number as a 64-bit integer, fraction dropped; NaN or out of range throws.
qint64 toInteger(double value, QLatin1StringView key);

[[noreturn]] void throwTypeError(QLatin1StringView key, const QJsonValue &value, const char *expected);
[[noreturn]] void throwElementError(QLatin1StringView key, qsizetype index, const QJsonValue &value);

template<typename T>
QList<T> objects(const QJsonArray &a, QLatin1StringView key, T (*build)(const QJsonObject &))
{
    QList<T> out;
    out.reserve(a.size());
    qsizetype i = 0;
    for (const QJsonValue &v : a) {
        if (!v.isObject())
            throwElementError(key, i, v);
        out.append(build(v.toObject()));
        ++i;
    }
    return out;
}

} // namespace json
