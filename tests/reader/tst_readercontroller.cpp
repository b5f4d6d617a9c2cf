// ReaderController against the scripted server: the load sequence, the title rules, opening
// and refreshing chapters, the enabled states at the bounds, and the replies it must drop.

#include "net/api_service.h"
#include "coro_test.h"
#include "test_server.h"
#include "reader/reader_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The chapter as the reader shows it, its paragraphs one per line.
QString shownText(ReaderController &reader)
{
    return reader.paragraphs()->stringList().join(u'\n');
}
} // namespace
using Response = TestServer::Response;

namespace {

Response chapterList(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject{{u"title"_s, u"第%1章"_s.arg(i + 1)}});
    return Response::json(200, QJsonDocument(items).toJson(QJsonDocument::Compact));
}

Response text(int status, const QString &body)
{
    Response r;
    r.status = status;
    r.body = body.toUtf8();
    r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return r;
}

} // namespace

class ReaderControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ApiService> m_api;

    QByteArrayList targets() const
    {
        QByteArrayList list;
        for (const auto &r : m_server->requests())
            list << r.target;
        return list;
    }

    // A reader of task 7 whose list of `count` chapters is loaded.
    std::unique_ptr<ReaderController> loaded(int count)
    {
        auto c = std::make_unique<ReaderController>(*m_api);
        c->setTaskId(7);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(count));
        runSync(c->loadAsync());
        m_server->clearRequests();
        return c;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->listen());
        m_api = ApiService::createForTesting(m_server->baseUrl());
    }

    void cleanup()
    {
        m_api.reset();
        m_server.reset();
    }

    void initialState()
    {
        ReaderController c(*m_api);
        QVERIFY(c.loading());
        QVERIFY(!c.hasError());
        QCOMPARE(c.barTitle(), u"在线阅读"_s);
        QCOMPARE(c.currentIndex(), -1);
        QVERIFY(!c.reading());
        QCOMPARE(c.fontSize(), 17.0);
        QVERIFY(!c.showStartReading());
    }

    void loadFetchesMetaThenChapters()
    {
        auto c = std::make_unique<ReaderController>(*m_api);
        c->setTaskId(42);
        m_server->enqueue(
            Response::json(200, R"({"title":"山海笔记","downloading":true,"chapter_count":3.0})"));
        m_server->enqueue(chapterList(3));

        runSync(c->loadAsync());

        QCOMPARE(targets(), (QByteArrayList{"/api/book/42/meta", "/api/book/42/chapters"}));
        QVERIFY(!c->loading());
        QVERIFY(!c->hasError());
        QCOMPARE(c->bookTitle(), u"山海笔记"_s);
        QCOMPARE(c->chapterCount(), 3);
        QCOMPARE(c->chapters()->data(c->chapters()->index(2), ChapterListModel::TitleRole).toString(),
                 u"第3章"_s);
        QCOMPARE(c->chapters()->data(c->chapters()->index(2), ChapterListModel::NumberRole).toInt(), 3);
        QVERIFY(c->showStartReading());
        QVERIFY(!c->reading()); // loading opens no chapter
    }

    void failedMetaSendsNoChapterRequest_data()
    {
        QTest::addColumn<Response>("meta");
        QTest::addColumn<QString>("error");
        QTest::newRow("not found") << Response::json(404, R"({"error":"任务不存在"})") << u"任务不存在"_s;
        QTest::newRow("signed out") << Response::json(401, "{}") << u"未登录或登录已过期"_s;
        QTest::newRow("mistyped") << Response::json(200, R"({"downloading":"yes"})")
                                  << u"数据格式错误：字段 \"downloading\" 应为布尔值，实际为文本"_s;
    }

    void failedMetaSendsNoChapterRequest()
    {
        QFETCH(Response, meta);
        QFETCH(QString, error);
        ReaderController c(*m_api);
        c.setTaskId(5);
        m_server->enqueue(meta);
        m_server->enqueue(chapterList(3)); // would load, were it asked for

        runSync(c.loadAsync());

        QCOMPARE(targets(), QByteArrayList{"/api/book/5/meta"});
        QVERIFY(!c.loading());
        QCOMPARE(c.error(), error);
        QCOMPARE(c.chapterCount(), 0);
    }

    void titleRules_data()
    {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<QString>("passed");
        QTest::addColumn<QString>("bookTitle");
        QTest::addColumn<QString>("bar");
        QTest::newRow("meta title") << R"({"title":"山海笔记"})"_ba << u"搜索标题"_s << u"山海笔记"_s
                                    << u"山海笔记"_s;
        QTest::newRow("no meta title: the one passed in")
            << "{}"_ba << u"搜索标题"_s << u"搜索标题"_s << u"搜索标题"_s;
        QTest::newRow("null meta title")
            << R"({"title":null})"_ba << u"搜索标题"_s << u"搜索标题"_s << u"搜索标题"_s;
        QTest::newRow("neither") << "{}"_ba << QString() << QString() << u"在线阅读"_s;
        QTest::newRow("empty meta title wins")
            << R"({"title":""})"_ba << u"搜索标题"_s << QString() << u"在线阅读"_s;
    }

    void titleRules()
    {
        QFETCH(QByteArray, meta);
        QFETCH(QString, passed);
        QFETCH(QString, bookTitle);
        QFETCH(QString, bar);
        ReaderController c(*m_api);
        c.setTaskId(1);
        c.setTitle(passed);
        m_server->enqueue(Response::json(200, meta));
        m_server->enqueue(chapterList(1));

        runSync(c.loadAsync());

        QCOMPARE(c.bookTitle(), bookTitle);
        QCOMPARE(c.barTitle(), bar);
    }

    void failedReloadKeepsTheList()
    {
        auto c = loaded(3);
        m_server->enqueue(Response::json(200, R"({"title":"别的书名"})"));
        m_server->enqueue(Response::json(404, R"({"error":"任务不存在"})")); // an object, not a list

        runSync(c->loadAsync());

        QCOMPARE(c->error(), u"响应格式错误"_s);
        QVERIFY(!c->loading());
        QCOMPARE(c->bookTitle(), u"山海笔记"_s);
        QCOMPARE(c->chapterCount(), 3);
        QVERIFY(c->showStartReading()); // shown over the error as well

        m_server->enqueue(Response::json(200, "{}"));
        m_server->enqueue(chapterList(0));
        runSync(c->loadAsync()); // retry: the book has no chapters any more
        QVERIFY(!c->hasError());
        QCOMPARE(c->chapterCount(), 0);
        QVERIFY(!c->showStartReading());
    }

    void openRefreshAndFailure()
    {
        auto c = loaded(3);
        QSignalSpy content(c.get(), &ReaderController::contentChanged);
        m_server->enqueue(text(200, u"第一段\n第二段"_s));

        c->openChapter(1);
        QCOMPARE(c->currentIndex(), 1);
        QVERIFY(c->chapterLoading());
        QVERIFY(shownText(*c).isEmpty());
        QTRY_VERIFY(!c->chapterLoading());
        QCOMPARE(shownText(*c), u"第一段\n第二段"_s);
        QCOMPARE(c->paragraphs()->stringList(), (QStringList{u"第一段"_s, u"第二段"_s}));
        QCOMPARE(c->currentChapterTitle(), u"第2章"_s);
        QCOMPARE(targets(), QByteArrayList{"/api/book/7/chapter/1"});

        m_server->enqueue(text(500, u"章节暂不可读"_s));
        runSync(c->refreshChapterAsync());
        QCOMPARE(targets().last(), "/api/book/7/chapter/1"_ba);
        QCOMPARE(shownText(*c), u"加载失败: 章节暂不可读"_s);
        QVERIFY(!c->chapterLoading());
        QCOMPARE(c->currentIndex(), 1);

        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(Response::hung());
        runSync(c->refreshChapterAsync());
        QCOMPARE(shownText(*c), u"加载失败: 请求超时，请检查网络后重试"_s);
        QVERIFY(!c->chapterLoading());

        m_server->enqueue(text(200, u"又好了"_s));
        runSync(c->refreshChapterAsync());
        QCOMPARE(shownText(*c), u"又好了"_s);
        QCOMPARE(m_server->requests().size(), 4);

        c->showList();
        QVERIFY(!c->reading());
        QVERIFY(c->showStartReading());
        runSync(c->refreshChapterAsync()); // nothing open: nothing fetched
        QCOMPARE(m_server->requests().size(), 4);
    }

    void boundsAndCounter()
    {
        auto c = loaded(120);
        for (int i = 0; i < 3; ++i)
            m_server->enqueue(text(200, u"正文"_s));

        runSync(c->openChapterAsync(0));
        QVERIFY(!c->canPrevious());
        QVERIFY(c->canNext());
        QCOMPARE(c->counterText(), u"1 / 120"_s);

        runSync(c->openChapterAsync(2));
        QVERIFY(c->canPrevious());
        QCOMPARE(c->counterText(), u"3 / 120"_s);

        runSync(c->openChapterAsync(119));
        QVERIFY(c->canPrevious());
        QVERIFY(!c->canNext());
        c->nextChapter(); // nothing past the last chapter
        QCOMPARE(c->currentIndex(), 119);
        QCOMPARE(m_server->requests().size(), 3);

        c->openChapter(120); // outside the list
        c->openChapter(-1);
        QCOMPARE(c->currentIndex(), 119);
        QCOMPARE(m_server->requests().size(), 3);
    }

    void fontSizeBounds()
    {
        ReaderController c(*m_api);
        QSignalSpy changed(&c, &ReaderController::fontSizeChanged);
        for (int i = 0; i < 20; ++i)
            c.decreaseFont();
        QCOMPARE(c.fontSize(), 13.0);
        QVERIFY(!c.canDecrease());
        QVERIFY(c.canIncrease());
        QCOMPARE(changed.count(), 4);
        for (int i = 0; i < 20; ++i)
            c.increaseFont();
        QCOMPARE(c.fontSize(), 26.0);
        QVERIFY(!c.canIncrease());
        QVERIFY(c.canDecrease());
        QCOMPARE(changed.count(), 4 + 13);
        QCOMPARE(ReaderController(*m_api).fontSize(), 17.0); // every page starts at 17
    }

    void staleChapterReplyIsDropped()
    {
        auto c = loaded(5);
        m_api->setTransferTimeoutForTesting(400);
        m_server->enqueue(Response::hung());
        m_server->enqueue(text(200, u"第三章正文"_s));

        c->openChapter(1); // never answered: ends in a timeout after chapter 3 is shown
        runSync(c->openChapterAsync(2));
        QCOMPARE(shownText(*c), u"第三章正文"_s);

        QSignalSpy content(c.get(), &ReaderController::contentChanged);
        QTest::qWait(900);
        QCOMPARE(content.count(), 0);
        QCOMPARE(c->currentIndex(), 2);
        QCOMPARE(shownText(*c), u"第三章正文"_s);
    }

    void chapterReplyAfterReturningToTheListIsDropped()
    {
        auto c = loaded(5);
        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(Response::hung());
        c->openChapter(3);
        QTRY_COMPARE(m_server->requests().size(), 1);
        c->showList();
        QVERIFY(!c->chapterLoading());
        QSignalSpy content(c.get(), &ReaderController::contentChanged);
        QTest::qWait(700);
        QCOMPARE(content.count(), 0);
        QVERIFY(!c->reading());
    }

    void replacedLoadIsDropped()
    {
        ReaderController c(*m_api);
        c.setTaskId(3);
        m_api->setTransferTimeoutForTesting(400);
        m_server->enqueue(Response::hung());
        m_server->enqueue(Response::json(200, R"({"title":"新"})"));
        m_server->enqueue(chapterList(2));

        c.load();
        runSync(c.loadAsync());
        QCOMPARE(c.bookTitle(), u"新"_s);
        QSignalSpy error(&c, &ReaderController::errorChanged);
        QSignalSpy loading(&c, &ReaderController::loadingChanged);
        QTest::qWait(900);
        QCOMPARE(error.count(), 0);
        QCOMPARE(loading.count(), 0);
        QVERIFY(!c.loading());
        // The replaced load went no further than its meta request.
        QCOMPARE(m_server->requests().size(), 3);
    }

    void pageClosedMidRequest()
    {
        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(Response::hung());
        auto c = std::make_unique<ReaderController>(*m_api);
        c->load();
        QTRY_COMPARE(m_server->requests().size(), 1);
        c.reset();

        auto d = loaded(2);
        m_server->enqueue(Response::hung());
        d->openChapter(0);
        QTRY_COMPARE(m_server->requests().size(), 1);
        d.reset();
        QTest::qWait(700); // both requests time out with their page gone
        QCOMPARE(m_server->requests().size(), 1);
    }

    void splitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("lines") << u"甲\n\n乙\r\n丙"_s << QStringList{u"甲"_s, QString(), u"乙"_s, u"丙"_s};
        const QString sentence = QString(u'字').repeated(999) + u'。';
        QTest::newRow("long paragraph cut after a sentence")
            << sentence.repeated(3) << QStringList{sentence.repeated(2), sentence};
        // 3001 UTF-16 units whose unit 2000 starts a surrogate pair.
        const QString wide = u"a"_s + QString::fromUcs4(U"\U00020000").repeated(1500);
        QTest::newRow("no surrogate pair cut") << wide << QStringList{wide.left(1999), wide.mid(1999)};
    }

    void splitting()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        const QStringList got = ReaderController::splitParagraphs(text);
        QCOMPARE(got, pieces);
        QCOMPARE(got.join(QString()), QString(text).remove(u'\n').remove(u'\r'));
    }
};

QTEST_GUILESS_MAIN(ReaderControllerTest)
#include "tst_readercontroller.moc"
