/*
 * Checks that a request body is a JSON object and reads typed fields from it, throwing ApiError
 * with status 400 at the first mismatch. parseObject runs first. Each field reader treats a
 * missing key and an explicit JSON null alike, returning nullopt, and throws only when a value is
 * present with the wrong type. requireString builds on optionalString, so a null value is reported
 * as missing rather than as mistyped.
 */
#include "json_input.h"

#include "api_error.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devservice {

QJsonObject parseObject(const QByteArray &body, bool emptyIsObject)
{
    // A body of only whitespace counts as empty.
    if (body.trimmed().isEmpty()) {
        if (emptyIsObject)
            return {};
        throw ApiError{400, u"请求体不能为空，需要一个 JSON 对象"_s};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiError{400, u"请求体不是有效的 JSON"_s};
    if (!doc.isObject())
        throw ApiError{400, u"请求体必须是 JSON 对象"_s};
    return doc.object();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw ApiError{400, u"字段“%1”必须是文本"_s.arg(key)};
    return value.toString();
}

QString requireString(const QJsonObject &object, const QString &key)
{
    const std::optional<QString> value = optionalString(object, key);
    if (!value)
        throw ApiError{400, u"缺少字段“%1”"_s.arg(key)};
    return *value;
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        throw ApiError{400, u"字段“%1”必须是布尔值（true 或 false）"_s.arg(key)};
    return value.toBool();
}

std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // For a non-number this yields 0, but the isDouble check below refuses it before that value is
    // used.
    const double number = value.toDouble();
    // JSON numbers arrive as doubles. The trunc test refuses 1.5, and the bound keeps values below
    // 2^53 (about 9.007e15), where every integer converts exactly: 12.0 gives 12, while 1e16 is
    // refused.
    if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 9.0e15)
        throw ApiError{400, u"字段“%1”必须是整数"_s.arg(key)};
    return static_cast<qint64>(number);
}

} // namespace devservice
