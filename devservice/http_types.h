#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <variant>

namespace devservice {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QString method; // upper case, e.g. "GET"
    QString path; // decoded path without the query
    QByteArray rawPath; // the same path percent-encoded (printable ASCII only), for logs
    QByteArray rawQuery; // percent-encoded, without "?"
    HeaderList headers; // names in lower case
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray &lowerName) const;
    QString cookie(const QString &name) const;
    // Form decoding of one query parameter: "+" is a space, then percent escapes as UTF-8.
    std::optional<QString> queryValue(const QString &name) const;
};

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;

    void addHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
    }

    static Reply json(const QJsonObject &object, int status = 200);
    static Reply json(const QJsonArray &array, int status = 200);
    static Reply error(int status, const QString &message);
    static Reply text(const QString &text, int status = 200);
    static Reply bytes(const QByteArray &data, const QByteArray &contentType, int status = 200);
};

// A handler's answer: the reply, or a reply that is still being worked out off the event-loop
// thread (password hashing) and is sent when the future finishes.
using Answer = std::variant<Reply, QFuture<Reply>>;

} // namespace devservice
