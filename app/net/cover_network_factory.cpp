#include "net/cover_network_factory.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>
#include <QQmlEngine>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

// The one disk cache. The engine creates managers on its image-loading threads as well as on
// the UI thread, so every use goes through the lock.
struct CoverNetworkFactory::SharedCache {
    QMutex lock;
    QNetworkDiskCache cache;
};

namespace {

// What a manager owns in place of the disk cache: forwards to the shared one under its lock.
class LockedCache : public QAbstractNetworkCache {
public:
    explicit LockedCache(std::shared_ptr<CoverNetworkFactory::SharedCache> shared)
        : m_shared(std::move(shared))
    {
    }

    QNetworkCacheMetaData metaData(const QUrl &url) override
    {
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.metaData(url);
    }
    void updateMetaData(const QNetworkCacheMetaData &metaData) override
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->cache.updateMetaData(metaData);
    }
    QIODevice *data(const QUrl &url) override
    {
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.data(url);
    }
    bool remove(const QUrl &url) override
    {
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.remove(url);
    }
    qint64 cacheSize() const override
    {
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.cacheSize();
    }
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override
    {
        // A cover the service sent without a lifetime is kept for a week before it is asked
        // for again; a lifetime the service gave is kept as it is.
        QNetworkCacheMetaData kept = metaData;
        if (!kept.expirationDate().isValid())
            kept.setExpirationDate(
                QDateTime::currentDateTimeUtc().addDays(CoverNetworkFactory::DefaultLifetimeDays));
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.prepare(kept);
    }
    void insert(QIODevice *device) override
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->cache.insert(device);
    }
    void clear() override
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->cache.clear();
    }

private:
    std::shared_ptr<CoverNetworkFactory::SharedCache> m_shared;
};

// A jar that never holds anything: image requests carry no cookie and keep none they are sent.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

class CoverNetworkAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        QNetworkRequest request(original);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setRawHeader(QByteArrayLiteral("Cookie"), {});
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

} // namespace

CoverNetworkFactory::CoverNetworkFactory(const QString &directory)
    : m_directory(directory.isEmpty()
                      ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/covers"_s
                      : directory),
      m_cache(std::make_shared<SharedCache>())
{
    m_cache->cache.setCacheDirectory(m_directory);
    m_cache->cache.setMaximumCacheSize(MaximumCacheBytes);
}

CoverNetworkFactory::~CoverNetworkFactory() = default;

QNetworkAccessManager *CoverNetworkFactory::create(QObject *parent)
{
    auto *manager = new CoverNetworkAccessManager(parent);
    manager->setCache(new LockedCache(m_cache));
    manager->setCookieJar(new NoCookies(manager));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    return manager;
}

void CoverNetworkFactory::install(QQmlEngine &engine)
{
    // Outlives every engine of the program; the engine does not own its factory.
    static CoverNetworkFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}
