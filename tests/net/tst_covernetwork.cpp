// The covers' network access against hostile loopback answers: a body without a length or
// with an oversize one is refused before it fills memory, a silent peer is cut by the
// transfer timeout, and only a whole cover enters the disk cache.

#include "net/cover_network_factory.h"
#include "test_server.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
Q_DECLARE_METATYPE(TestServer::Response)

class CoverNetworkTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<CoverNetworkFactory> m_factory;
    std::unique_ptr<QNetworkAccessManager> m_manager;

    QUrl cover() const { return QUrl(m_server->baseUrl() + u"/covers/c.png"_s); }

    // Fetches the cover; gives the reply's error and the bytes it delivered.
    std::pair<QNetworkReply::NetworkError, QByteArray> fetch()
    {
        std::unique_ptr<QNetworkReply> reply(m_manager->get(QNetworkRequest(cover())));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000); }();
        return {reply->error(), reply->readAll()};
    }

    qint64 cachedBytes() const { return m_manager->cache()->cacheSize(); }
    bool cached() const
    {
        std::unique_ptr<QIODevice> data(m_manager->cache()->data(cover()));
        return data != nullptr;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->listen());
        m_factory = std::make_unique<CoverNetworkFactory>(m_dir.filePath(u"covers"_s));
        m_factory->setTransferTimeoutForTesting(500);
        m_manager.reset(m_factory->create(nullptr));
        m_manager->cache()->clear();
    }
    void cleanup()
    {
        m_manager.reset();
        m_factory.reset();
        m_server.reset();
    }

    void wholeCoverIsCached()
    {
        m_server->enqueue(Response::generated(100 * 1024));
        const auto [error, bytes] = fetch();
        QCOMPARE(error, QNetworkReply::NoError);
        QCOMPARE(bytes.size(), 100 * 1024);
        QVERIFY(cached());
    }

    // Every hostile answer fails the cover and leaves nothing in the cache.
    void hostileCoverIsRefusedAndNotCached_data()
    {
        QTest::addColumn<Response>("answer");
        const qint64 over = CoverNetworkFactory::MaximumCoverBytes + 1;
        QTest::newRow("endless, no length") << Response::endlessBody();
        QTest::newRow("oversize, declared") << Response::generated(over);
        QTest::newRow("oversize, no length") << Response::generated(over, false);
        QTest::newRow("hang") << Response::hung();
        Response cut = Response::generated(200 * 1024);
        cut.cutAfter = 100 * 1024;
        QTest::newRow("cut before declared length") << cut;
        Response drip = Response::json(200, "abc");
        drip.dripIntervalMs = 1000;
        drip.dripBodyOnly = true;
        QTest::newRow("drip slower than the timeout") << drip;
    }
    void hostileCoverIsRefusedAndNotCached()
    {
        QFETCH(Response, answer);
        m_server->enqueue(answer);
        const auto [error, bytes] = fetch();
        QVERIFY(error != QNetworkReply::NoError);
        QVERIFY(!cached());
        QCOMPARE(cachedBytes(), 0);
        // The endless body was stopped near the cap, not read on.
        QVERIFY(m_server->bodyBytesSent() < 64 * 1024 * 1024);
    }

    // A body without a length that ends on its own is still held to the cap.
    void coverJustAtTheCapIsKept()
    {
        m_server->enqueue(Response::generated(CoverNetworkFactory::MaximumCoverBytes, false));
        const auto [error, bytes] = fetch();
        QCOMPARE(error, QNetworkReply::NoError);
        QCOMPARE(bytes.size(), CoverNetworkFactory::MaximumCoverBytes);
    }
};

QTEST_GUILESS_MAIN(CoverNetworkTest)
#include "tst_covernetwork.moc"
