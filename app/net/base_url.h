#pragma once

#include <QString>
#include <QUrl>

// The service base URL: the built-in value unless TARVO_BASE_URL is set. "https" always,
// plain "http" only for loopback hosts. On refusal `url` is empty and `error` says why.
// `overridden` is set when the address came from the environment and differs from the built-in
// one: such a run keeps a profile of its own (see profileNames in stores.h).
struct BaseUrlChoice {
    QUrl url;
    QString error;
    bool overridden = false;
};
BaseUrlChoice resolveBaseUrl(const QString &builtIn, const QString &fromEnvironment);
// The profile of a run: empty for the built-in address, else the service's origin.
QString profileOrigin(const BaseUrlChoice &choice);
