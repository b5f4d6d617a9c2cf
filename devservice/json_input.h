#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devservice {

// Reading request bodies. Every function throws ApiError(400) with a Chinese text that names
// the problem, so that a refused request changes nothing.
QJsonObject parseObject(const QByteArray &body, bool emptyIsObject = false);

QString requireString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
// A JSON number without fraction within the 64-bit range.
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key);

} // namespace devservice
