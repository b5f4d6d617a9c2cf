#include "net/cover_network_factory.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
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

// The device a cover is written to while it arrives: forwards to the disk cache's device up to
// MaximumCoverBytes and remembers whether more came.
class CappedCacheDevice : public QIODevice {
public:
    CappedCacheDevice(QIODevice *inner, QUrl url, qint64 declared)
        : m_inner(inner),
          m_url(std::move(url)),
          m_declared(declared)
    {
        open(QIODevice::WriteOnly);
    }

    QIODevice *inner() const { return m_inner; }
    const QUrl &url() const { return m_url; }
    // Whole: never beyond the cap, and every declared byte arrived.
    bool whole() const { return !m_overflow && (m_declared < 0 || m_written == m_declared); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_overflow || m_written + length > CoverNetworkFactory::MaximumCoverBytes) {
            m_overflow = true;
            return length; // swallowed: this entry is dropped at its end
        }
        const qint64 n = m_inner->write(data, length);
        if (n > 0)
            m_written += n;
        return n;
    }

private:
    QIODevice *m_inner;
    QUrl m_url;
    qint64 m_declared;
    qint64 m_written = 0;
    bool m_overflow = false;
};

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
        for (auto it = m_preparing.begin(); it != m_preparing.end(); ++it) {
            if (it.key()->url() == url) {
                delete it.key();
                m_preparing.erase(it);
                break;
            }
        }
        QMutexLocker locker(&m_shared->lock);
        return m_shared->cache.remove(url); // also drops an entry still being written
    }
    ~LockedCache() override
    {
        for (auto it = m_preparing.begin(); it != m_preparing.end(); ++it) {
            {
                QMutexLocker locker(&m_shared->lock);
                m_shared->cache.remove(it.key()->url());
            }
            delete it.key();
        }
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
        qint64 declared = -1;
        const auto headers = kept.rawHeaders();
        for (const auto &[name, value] : headers) {
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                declared = value.trimmed().toLongLong(&ok);
                if (!ok || declared < 0)
                    return nullptr;
            }
        }
        if (declared > CoverNetworkFactory::MaximumCoverBytes)
            return nullptr;
        QIODevice *inner = nullptr;
        {
            QMutexLocker locker(&m_shared->lock);
            inner = m_shared->cache.prepare(kept);
        }
        if (!inner)
            return nullptr;
        auto *device = new CappedCacheDevice(inner, kept.url(), declared);
        m_preparing.insert(device, true);
        return device;
    }
    void insert(QIODevice *device) override
    {
        auto *capped = static_cast<CappedCacheDevice *>(device);
        if (!m_preparing.remove(capped))
            return;
        {
            QMutexLocker locker(&m_shared->lock);
            if (capped->whole())
                m_shared->cache.insert(capped->inner());
            else
                m_shared->cache.remove(capped->url()); // cut or oversize: never kept
        }
        delete capped;
    }
    void clear() override
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->cache.clear();
    }

private:
    std::shared_ptr<CoverNetworkFactory::SharedCache> m_shared;
    QHash<CappedCacheDevice *, bool> m_preparing; // devices handed out, not yet inserted or removed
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
    CoverNetworkAccessManager(int transferTimeoutMs, QObject *parent)
        : QNetworkAccessManager(parent),
          m_transferTimeoutMs(transferTimeoutMs)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        QNetworkRequest request(original);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setRawHeader(QByteArrayLiteral("Cookie"), {});
        request.setTransferTimeout(m_transferTimeoutMs);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        // Never more than a cover's worth in memory: the reply buffers a little beyond the
        // cap, so that a larger body is seen and aborted rather than merely stalled.
        reply->setReadBufferSize(CoverNetworkFactory::MaximumCoverBytes + 64 * 1024);
        QPointer<QNetworkReply> guard(reply);
        auto refuseLarge = [guard](qint64 received, qint64 total) {
            if (guard
                && (received > CoverNetworkFactory::MaximumCoverBytes
                    || total > CoverNetworkFactory::MaximumCoverBytes))
                guard->abort();
        };
        connect(reply, &QNetworkReply::downloadProgress, reply, refuseLarge);
        // Progress signals are throttled, and the last one only comes with the finish, when an
        // abort no longer counts; every chunk is announced by readyRead while it is unread.
        connect(reply, &QNetworkReply::readyRead, reply, [guard] {
            if (guard && guard->bytesAvailable() > CoverNetworkFactory::MaximumCoverBytes)
                guard->abort();
        });
        connect(reply, &QNetworkReply::metaDataChanged, reply, [guard] {
            if (!guard)
                return;
            const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > CoverNetworkFactory::MaximumCoverBytes)
                guard->abort();
        });
        return reply;
    }

private:
    int m_transferTimeoutMs;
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
    auto *manager = new CoverNetworkAccessManager(m_transferTimeoutMs, parent);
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
