#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

#include <memory>

class QQmlEngine;
class QNetworkDiskCache;

// The network access of QML images (the search screen's covers): every manager the engine
// asks for shares one disk cache, sends no cookies, keeps none, and follows redirects only
// within the same origin. A cached cover is used without asking the service again while it
// is fresh: for the lifetime the service gave it, or a week when it gave none.
//
// No reply can grow without bound: a cover is at most MaximumCoverBytes (a larger one, with
// or without a declared length, is aborted and never cached), a transfer that stops sending
// ends after the transfer timeout, and only a cover that arrived whole (every declared byte,
// no error) enters the cache.
class CoverNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    static constexpr qint64 MaximumCacheBytes = 50 * 1024 * 1024;
    static constexpr qint64 MaximumCoverBytes = 4 * 1024 * 1024;
    // How long a cover transfer may go without receiving a byte.
    static constexpr int TransferTimeoutMs = 15000;
    // How long a cover the service sent without a lifetime is used without asking again.
    static constexpr int DefaultLifetimeDays = 7;

    // `directory` empty: the platform's cache folder.
    explicit CoverNetworkFactory(const QString &directory = {});
    ~CoverNetworkFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;

    QString directory() const { return m_directory; }

    // Managers created afterwards use this transfer timeout.
    void setTransferTimeoutForTesting(int ms) { m_transferTimeoutMs = ms; }

    // Sets a factory living as long as the program on `engine` (the app's engine).
    static void install(QQmlEngine &engine);

    struct SharedCache;

private:
    QString m_directory;
    std::shared_ptr<SharedCache> m_cache;
    int m_transferTimeoutMs = TransferTimeoutMs;
};
