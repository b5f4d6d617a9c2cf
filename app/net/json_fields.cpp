/*
 * Encodes and decodes the JSON of the service's messages. encodeJsonObject writes an object's
 * members in the caller's order. The typed readers (text, integer, boolean, array) return nothing
 * for an absent or null key, and throw DecodeError with a Chinese message naming the key, the
 * expected type and the actual one when the type is wrong. objectKeysInOrder scans the raw bytes
 * to recover the key order that QJsonObject does not keep.
 */
#include "net/json_fields.h"

#include "common/errors.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

QByteArray encodeJsonObject(const JsonMembers &members)
{
    // Each member is encoded on its own (as a one-element array, the only way QJsonDocument
    // writes a bare value) so the object keeps the caller's key order.
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        // For key "a" and value 1, k is ["a"] and v is [1]; cutting off the first and last byte
        // leaves "a" and 1, so the output becomes {"a":1}.
        QByteArray k = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += QByteArrayView(k).sliced(1, k.size() - 2);
        out += ':';
        out += QByteArrayView(v).sliced(1, v.size() - 2);
    }
    out += '}';
    return out;
}

namespace json {
namespace {

// Labels the actual type in error messages; Undefined, which an absent key yields, falls through
// to the generic label.
const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return "布尔值";
    case QJsonValue::Double: return "数字";
    case QJsonValue::String: return "文本";
    case QJsonValue::Array: return "数组";
    case QJsonValue::Object: return "对象";
    case QJsonValue::Null: return "null";
    case QJsonValue::Undefined: break;
    }
    return "未知类型";
}

// Absent and null both mean "no value".
inline bool isEmpty(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

} // namespace

void throwTypeError(QLatin1StringView key, const QJsonValue &value, const char *expected)
{
    throw DecodeError(QStringLiteral("数据格式错误：字段 \"%1\" 应为%2，实际为%3")
                          .arg(key, QString::fromUtf8(expected), QString::fromUtf8(typeName(value))));
}

void throwElementError(QLatin1StringView key, qsizetype index, const QJsonValue &value)
{
    throw DecodeError(QStringLiteral("数据格式错误：\"%1\" 的第 %2 项应为对象，实际为%3")
                          .arg(key)
                          .arg(index + 1)
                          .arg(QString::fromUtf8(typeName(value))));
}

// Fractions truncate toward zero: 2.7 gives 2 and -2.7 gives -2. NaN, infinities and anything
// outside the 64-bit range throw.
qint64 toInteger(double value, QLatin1StringView key)
{
    // 2^63 is exactly representable as a double; [-2^63, 2^63) truncates into range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit)
        throw DecodeError(QStringLiteral("数据格式错误：字段 \"%1\" 的数值超出范围").arg(key));
    return static_cast<qint64>(std::trunc(value));
}

std::optional<QString> text(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (isEmpty(v))
        return std::nullopt;
    if (!v.isString())
        throwTypeError(key, v, "文本");
    return v.toString();
}

std::optional<qint64> integer(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (isEmpty(v))
        return std::nullopt;
    if (!v.isDouble())
        throwTypeError(key, v, "数字");
    // Whole numbers are kept exactly (QJsonValue holds them as 64-bit integers when it can).
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    // For 5 the exact integer comes back; for 2.5 the default does, and the double path truncates
    // it to 2. A value equal to the default itself also takes the double path, which yields the
    // same number.
    const qint64 exact = v.toInteger(notWhole);
    if (exact != notWhole)
        return exact;
    return toInteger(v.toDouble(), key);
}

std::optional<bool> boolean(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (isEmpty(v))
        return std::nullopt;
    if (!v.isBool())
        throwTypeError(key, v, "布尔值");
    return v.toBool();
}

std::optional<QJsonArray> array(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (isEmpty(v))
        return std::nullopt;
    if (!v.isArray())
        throwTypeError(key, v, "数组");
    return v.toArray();
}

void expect(const QJsonObject &o, QLatin1StringView key, QJsonValue::Type type)
{
    const QJsonValue v = o.value(key);
    // Only checks: an absent, null or correctly typed value passes silently. Any type other than
    // String or Double is named as a boolean in the message.
    if (isEmpty(v) || v.type() == type)
        return;
    const char *expected = type == QJsonValue::String   ? "文本"
                           : type == QJsonValue::Double ? "数字"
                                                        : "布尔值";
    throwTypeError(key, v, expected);
}

std::optional<QJsonObject> objectIfAny(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    // A missing key, null or any other non-object value yields nothing, never an error.
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

QString compactText(const QJsonValue &value)
{
    // Uses the same one-element-array wrapping as encodeJsonObject, so a string comes back quoted
    // and escaped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(QByteArrayView(wrapped).sliced(1, wrapped.size() - 2));
}

namespace {

void skipSpace(QByteArrayView s, qsizetype &i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
}

// Index just past the string that starts at s[i] == '"'.
qsizetype skipString(QByteArrayView s, qsizetype i)
{
    // A backslash skips the byte after it, so an escaped quote never ends the string.
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    // An unterminated string runs to the end of the input.
    return s.size();
}

} // namespace

// Scans only the top level, so nested keys are skipped: {"b":1,"a":{"c":2}} gives b, then a. A
// repeated key is listed once, at its first place. Any byte the scan does not expect ends it, and
// the keys read so far are returned.
QStringList objectKeysInOrder(QByteArrayView s)
{
    QStringList keys;
    qsizetype i = 0;
    skipSpace(s, i);
    if (i >= s.size() || s[i] != '{')
        return keys;
    ++i;
    while (i < s.size()) {
        skipSpace(s, i);
        if (i >= s.size() || s[i] != '"')
            break;
        const qsizetype end = skipString(s, i);
        // Let the JSON parser undo the escapes of the name.
        const QByteArray wrapped = '[' + s.sliced(i, end - i).toByteArray() + ']';
        const QString key = QJsonDocument::fromJson(wrapped).array().at(0).toString();
        if (!keys.contains(key))
            keys.append(key);
        i = end;
        skipSpace(s, i);
        if (i < s.size() && s[i] == ':')
            ++i;
        // Skip the value: strings, and brackets nested to any depth.
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = skipString(s, i);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // A closing bracket at depth zero ends the object itself; the check after the loop
                // then stops the scan.
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        if (i < s.size() && s[i] == ',')
            ++i;
        else
            break;
    }
    return keys;
}

} // namespace json
