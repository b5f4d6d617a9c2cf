#pragma once

#include <QString>
#include <exception>

// Every failure a screen can catch derives from TarvoError; text() is what the screen shows
// after its own prefix. what() gives the same text in UTF-8 for diagnostics.
class TarvoError : public std::exception {
public:
    explicit TarvoError(QString text);
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// A refused or unreadable service reply. `message` is the Chinese text shown as it is.
class ApiException : public TarvoError {
public:
    explicit ApiException(QString message) : TarvoError(std::move(message)) {}
    const QString &message() const noexcept { return text(); }
};

// A reply field of the wrong JSON type (or a number out of range) while building a record.
class DecodeError : public TarvoError {
public:
    using TarvoError::TarvoError;
};

// The request never produced a reply: no connection, TLS failure, timeout, refused base URL.
class TransportError : public TarvoError {
public:
    using TarvoError::TarvoError;
};

// A platform store (preferences or secrets) could not be read or written.
class StorageError : public TarvoError {
public:
    using TarvoError::TarvoError;
};

// The text a screen shows for any caught failure: TarvoError's text, otherwise what().
QString errorText(const std::exception &e);
QString errorText(std::exception_ptr e);
