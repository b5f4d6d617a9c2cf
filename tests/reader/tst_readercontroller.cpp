// ReaderController against the scripted server: the load sequence, the title rules, opening
// and refreshing chapters, the enabled states at the bounds, and the replies it must drop.

#include "common/errors.h"
#include "coro_test.h"
#include "net/api_service.h"
#include "reader/reader_controller.h"
#include "search/search_controller.h"
#include "state/notices.h"
#include "state/stores.h"
#include "test_server.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The chapter as the reader shows it, its paragraphs one per line.
QString shownText(ReaderController &reader) { return reader.paragraphs()->stringList().join(u'\n'); }
} // namespace
using Response = TestServer::Response;
// Registers Response with the meta-type system, which QTest::addColumn<Response> and QFETCH need
// before a reply can be a column of the data tables below.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// Builds a 200 JSON reply holding an array of `count` objects that carry only a title. Titles
// count from 1, so the item at index 2 is "第3章". A count of 0 gives an empty array, which reads as
// a book with no chapters.
Response chapterList(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject{{u"title"_s, u"第%1章"_s.arg(i + 1)}});
    return Response::json(200, QJsonDocument(items).toJson(QJsonDocument::Compact));
}

// The task list of the service holding task 7 in `state`, beside another user's task.
Response taskList(const QString &state)
{
    // Task 6 comes first and is running. A controller that took the first item, or any running
    // one, would report the wrong state for the done rows; only a lookup by id 7 gives each row
    // its expected answer. The state is spliced into the JSON text unescaped.
    return Response::json(200, u"{\"items\":[{\"id\":6,\"state\":\"running\"},"
                               "{\"id\":7,\"state\":\"%1\"}]}"_s.arg(state)
                                   .toUtf8());
}

// A preferences store whose every access fails, as an unwritable registry key does.
class FailingPreferenceStore : public PreferenceStore {
public:
    // Both overrides throw StorageError rather than return. Whichever of the two the controller
    // calls, it must deal with the exception itself, and unwritablePreferencesCostOnlyTheMemory
    // checks that it does.
    std::optional<bool> readBool(const QString &) override { throw StorageError(u"不可用"_s); }
    void writeBool(const QString &, bool) override { throw StorageError(u"不可用"_s); }
};

// Chapter bodies are served as UTF-8 plain text through this. With an error status, the body is
// the message the reader puts inside its "加载失败" line.
Response text(int status, const QString &body)
{
    Response r;
    r.status = status;
    r.body = body.toUtf8();
    r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return r;
}

} // namespace

// Each slot gets its own server and client from init and drops them in cleanup. Replies queued or
// requests recorded by one slot never reach the next.
class ReaderControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Points at the server created just before it in init. cleanup resets it before the server,
    // the reverse of creation.
    std::unique_ptr<ApiService> m_api;

    // The path and query of each recorded request, in arrival order, so a test can compare the
    // exact sequence one call produced.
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
        // Replies answer requests in the order they are queued. A load asks for meta before
        // chapters, so meta is queued first.
        auto c = std::make_unique<ReaderController>(*m_api);
        c->setTaskId(7);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(count));
        runSync(c->loadAsync());
        // runSync has driven the whole load and both replies are used. Clearing here leaves only
        // the requests the test itself causes in targets().
        m_server->clearRequests();
        return c;
    }

private slots:
    // QVERIFY fails the slot at once if the server cannot listen, so no test runs against a client
    // with an unusable base URL.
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

    // Before any load the controller already reports loading and no error. With no title the bar
    // falls back to "在线阅读", and a current index of -1 means no chapter is open.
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

    // chapter_count is sent as the double 3.0 beside a downloading flag, and the meta reply is
    // still accepted. In the list, row 2 carries title "第3章" and NumberRole 3, the index plus one.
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

    // Each row pairs a failing meta reply with the message the reader must show. A 404 shows the
    // server's own error field and a 401 a fixed sign-in text. A 200 whose "downloading" is text
    // shows a message naming the field and both types.
    void failedMetaSendsNoChapterRequest_data()
    {
        QTest::addColumn<Response>("meta");
        QTest::addColumn<QString>("error");
        QTest::newRow("not found") << Response::json(404, R"({"error":"任务不存在"})") << u"任务不存在"_s;
        QTest::newRow("signed out") << Response::json(401, "{}") << u"未登录或登录已过期"_s;
        QTest::newRow("mistyped") << Response::json(200, R"({"downloading":"yes"})")
                                  << u"数据格式错误：字段 \"downloading\" 应为布尔值，实际为文本"_s;
    }

    // A real chapter list is queued after the meta reply, so a controller that went on to ask for
    // chapters would get it. Only the single meta target in the record shows that it stopped.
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

    // bookTitle takes the meta title whenever the key holds a string, even an empty one. It takes
    // the passed-in title only when the key is absent or null. The bar shows bookTitle and falls
    // back to "在线阅读" when that is empty, so an empty meta title hides "搜索标题" entirely.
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

    // setTitle runs before the load, so the passed title is already in place when the meta reply
    // is applied.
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

    // This reload's meta succeeds but its chapter reply is an object, and neither part is applied.
    // The error is the shape message "响应格式错误", not the 404 body. The title also stays "山海笔记",
    // though the new meta said "别的书名".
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

        // The retry clears the error. An empty meta and an empty list then leave 0 chapters and
        // hide the start button, so an emptied book is applied rather than kept like a failure.
        m_server->enqueue(Response::json(200, "{}"));
        m_server->enqueue(chapterList(0));
        runSync(c->loadAsync()); // retry: the book has no chapters any more
        QVERIFY(!c->hasError());
        QCOMPARE(c->chapterCount(), 0);
        QVERIFY(!c->showStartReading());
    }

    // openChapter only starts the fetch. The index, the loading flag and the cleared text change
    // at once, while the paragraphs arrive later from the event loop, hence QTRY_VERIFY. Index 1
    // is fetched as /chapter/1 and titled "第2章", and its body is split on the newline into two
    // rows.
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

        // A refresh fetches the same path again. A 500 replaces the text with the failure line,
        // which wraps the server's message in the Unicode isolate marks U+2068 and U+2069, and
        // chapter 1 stays open.
        m_server->enqueue(text(500, u"章节暂不可读"_s));
        runSync(c->refreshChapterAsync());
        QCOMPARE(targets().last(), "/api/book/7/chapter/1"_ba);
        QCOMPARE(shownText(*c), u"加载失败: \u2068章节暂不可读\u2069"_s);
        QVERIFY(!c->chapterLoading());
        QCOMPARE(c->currentIndex(), 1);

        // Response::hung() never answers, so the client gives up after the transfer timeout set
        // here. The failure line then carries the timeout message instead of a server text.
        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(Response::hung());
        runSync(c->refreshChapterAsync());
        QCOMPARE(shownText(*c), u"加载失败: \u2068请求超时，请检查网络后重试\u2069"_s);
        QVERIFY(!c->chapterLoading());

        m_server->enqueue(text(200, u"又好了"_s));
        runSync(c->refreshChapterAsync());
        QCOMPARE(shownText(*c), u"又好了"_s);
        // Four requests so far: the open, the 500, the timed-out one and this success.
        QCOMPARE(m_server->requests().size(), 4);

        // After showList no chapter is open. The refresh below returns without a request, which
        // the unchanged count of four shows.
        c->showList();
        QVERIFY(!c->reading());
        QVERIFY(c->showStartReading());
        runSync(c->refreshChapterAsync()); // nothing open: nothing fetched
        QCOMPARE(m_server->requests().size(), 4);
    }

    // With 120 chapters the counter is the index plus one over the count, so index 2 gives "3 /
    // 120". Three bodies are queued for the three opens, and any further request would show in the
    // counts checked below.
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

        // Indices 120 and -1 lie outside 0..119 and are ignored: the current chapter stays 119 and
        // no request is sent.
        c->openChapter(120); // outside the list
        c->openChapter(-1);
        QCOMPARE(c->currentIndex(), 119);
        QCOMPARE(m_server->requests().size(), 3);
    }

    // The size moves in steps of 1 between 13 and 26 and signals only on a real change. Twenty
    // decreases from 17 emit 4 signals (17 to 13). Twenty increases from 13 then emit 13 (13 to
    // 26), 17 in all.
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

    // The hung reply is queued first, so it answers the request for index 1, and the body answers
    // index 2. The later opening wins. When the first request times out after 400, its failure
    // must not replace chapter 3's text.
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
        // 900 is well past the 400 timeout, so the dropped failure has had time to arrive.
        QTest::qWait(900);
        QCOMPARE(content.count(), 0);
        QCOMPARE(c->currentIndex(), 2);
        QCOMPARE(shownText(*c), u"第三章正文"_s);
    }

    // QTRY_COMPARE waits until the request has reached the server, so showList really interrupts a
    // request in flight. The loading flag drops at once, and the later timeout changes neither the
    // text nor the reading state.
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

    // load() starts a first load without waiting, and its meta request takes the hung reply.
    // loadAsync then runs a second load that takes "新" and the list, and that load wins. After the
    // first load times out, neither error nor loading changes.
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

    // Each controller is destroyed while its request hangs. The single request counted at the end
    // is d's chapter fetch, because loaded() cleared the earlier ones. A page that went on after
    // its timeout would add more.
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

    // queued and running keep the timer going. done, failed and canceled stop it, and so does a
    // list in which task 7 is absent and only another task appears.
    void autoRefreshFollowsTheTaskState_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<bool>("refreshing");
        QTest::newRow("queued") << taskList(u"queued"_s) << true;
        QTest::newRow("running") << taskList(u"running"_s) << true;
        QTest::newRow("done") << taskList(u"done"_s) << false;
        QTest::newRow("failed") << taskList(u"failed"_s) << false;
        QTest::newRow("canceled") << taskList(u"canceled"_s) << false;
        QTest::newRow("task not listed")
            << Response::json(200, R"({"items":[{"id":6,"state":"running"}]})") << false;
        // Unknown is not finished: the timer asks again.
        QTest::newRow("state not fetched") << Response::json(500, R"({"error":"坏了"})") << true;
    }

    // The book id "b 1" goes into the query with its space written as "+". The check asks only for
    // the task list and sets no error for any of these replies, so autoRefreshing is the only
    // visible outcome.
    void autoRefreshFollowsTheTaskState()
    {
        QFETCH(Response, reply);
        QFETCH(bool, refreshing);
        ReaderController c(*m_api);
        c.setTaskId(7);
        c.setBookId(u"b 1"_s);
        m_server->enqueue(reply);
        runSync(c.checkTaskAsync());
        QCOMPARE(targets(), QByteArrayList{"/api/tasks?book_id=b+1"});
        QCOMPARE(c.autoRefreshing(), refreshing);
        QVERIFY(!c.hasError()); // the state is background work: no banner
    }

    // Each round asks for the task list, then the chapters. Growing from 2 to 5 rows is a single
    // rowsInserted whose first and last arguments are 2 and 4.
    void autoRefreshAppendsInPlaceAndStops()
    {
        auto c = loaded(2);
        m_server->enqueue(taskList(u"running"_s));
        runSync(c->checkTaskAsync());
        QVERIFY(c->autoRefreshing());

        QSignalSpy inserted(c->chapters(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(c->chapters(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(c->chapters(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy loading(c.get(), &ReaderController::loadingChanged);
        m_server->enqueue(taskList(u"running"_s));
        m_server->enqueue(chapterList(5));
        runSync(c->autoRefreshAsync());
        QCOMPARE(c->chapterCount(), 5);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        QCOMPARE(inserted.at(0).at(2).toInt(), 4);
        QVERIFY(c->autoRefreshing());

        // Finished: one last list, then the timer stops.
        m_server->enqueue(taskList(u"done"_s));
        m_server->enqueue(chapterList(6));
        runSync(c->autoRefreshAsync());
        QCOMPARE(c->chapterCount(), 6);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(loading.count(), 0); // the list stays on screen, no loading view
        QVERIFY(!c->autoRefreshing());
        // None of the /api/tasks targets has a book_id query, since loaded() sets no book id.
        QCOMPARE(targets(), (QByteArrayList{"/api/tasks", "/api/tasks", "/api/book/7/chapters", "/api/tasks",
                                            "/api/book/7/chapters"}));
    }

    // Response::deferred() holds the first round's task request open until answer() is called.
    // waitFor(1) makes sure that request has arrived before the second round starts, and the
    // second round returns without sending anything.
    void autoRefreshNeverOverlaps()
    {
        auto c = loaded(1);
        m_server->enqueue(Response::deferred());
        auto first = c->autoRefreshAsync();
        QVERIFY(m_server->waitFor(1));
        runSync(c->autoRefreshAsync()); // a second round while the first waits: skipped
        QCOMPARE(m_server->requests().size(), 1);

        // The user reloads meanwhile: that load owns the list, the round asks for none.
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(3));
        runSync(c->loadAsync());
        QCOMPARE(c->chapterCount(), 3);
        // answer(0, ...) releases the held request, and runSync drives the first round to its end.
        // The record then shows that round ended after the task list, with no chapters request of
        // its own.
        m_server->answer(0, taskList(u"running"_s));
        runSync(std::move(first));
        QCOMPARE(targets(), (QByteArrayList{"/api/tasks", "/api/book/7/meta", "/api/book/7/chapters"}));
        QCOMPARE(c->chapterCount(), 3);
        QVERIFY(!c->loading());
    }

    // The handler answers each request by its path, so the timer's rounds never run out of queued
    // replies. The wait allows a full period plus 3000 for one round; after destruction, one more
    // period plus 500 passes with no new request.
    void timerDrivesTheRefreshAndStopsWithThePage()
    {
        auto c = loaded(1);
        m_server->setHandler([](const TestServer::Request &r) {
            return r.target.startsWith("/api/tasks") ? taskList(u"running"_s) : chapterList(2);
        });
        runSync(c->checkTaskAsync());
        QVERIFY(c->autoRefreshing());
        QTRY_COMPARE_WITH_TIMEOUT(c->chapterCount(), 2, ReaderController::AutoRefreshMs + 3000);
        const auto seen = m_server->requests().size();
        c.reset();
        QTest::qWait(ReaderController::AutoRefreshMs + 500);
        QCOMPARE(m_server->requests().size(), seen);
    }

    // Two rounds fail the same way, yet refreshErrorChanged fires once, because the second failure
    // leaves the message as it was. The list keeps its 3 rows and the main error stays clear.
    void failedAutoRefreshKeepsTheListAndShowsOnce()
    {
        auto c = loaded(3);
        QSignalSpy refreshError(c.get(), &ReaderController::refreshErrorChanged);
        for (int round = 0; round < 2; ++round) {
            m_server->enqueue(taskList(u"running"_s));
            m_server->enqueue(Response::json(500, R"({"error":"服务繁忙"})"));
            runSync(c->autoRefreshAsync());
        }
        QCOMPARE(c->chapterCount(), 3);
        QVERIFY(!c->hasError()); // the list stays; the banner above it says what failed
        QVERIFY(!c->refreshError().isEmpty());
        QCOMPARE(refreshError.count(), 1);

        // A good round empties the banner's message and takes the list to 4 rows.
        m_server->enqueue(taskList(u"running"_s));
        m_server->enqueue(chapterList(4));
        runSync(c->autoRefreshAsync());
        QCOMPARE(c->refreshError(), QString());
        QCOMPARE(c->chapterCount(), 4);
    }

    // Positions are kept per book id, not per task: task 7 saves the position, and task 9 of the
    // same book "73/51" finds it. The first controller lives in its own scope, so its destruction
    // puts the position into the ini that the second store reads.
    void positionIsRememberedPerBook()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(u"prefs.ini"_s);
        {
            SettingsPreferenceStore prefs(ini);
            ReaderController c(*m_api, &prefs);
            c.setTaskId(7);
            c.setBookId(u"73/51"_s);
            m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
            m_server->enqueue(chapterList(5));
            runSync(c.loadAsync());
            QVERIFY(!c.canContinue());
            m_server->enqueue(text(200, u"第三章正文"_s));
            runSync(c.openChapterAsync(2));
            c.setReadingOffset(4.25);
            // The page closes before the delayed write: closing writes it.
        }
        SettingsPreferenceStore prefs(ini);
        // The same book through another task of it.
        ReaderController c(*m_api, &prefs);
        c.setTaskId(9);
        c.setBookId(u"73/51"_s);
        QSignalSpy rowChanged(c.chapters(), &QAbstractItemModel::dataChanged);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(5));
        runSync(c.loadAsync());
        QVERIFY(c.canContinue());
        QVERIFY(!c.reading()); // the list opens, with the way back in it
        QVERIFY(c.showStartReading());
        // The continue text names the chapter by its 1-based title "第3章" inside isolate marks, and
        // LastReadRole is true on that row only.
        QCOMPARE(c.continueText(), u"继续阅读 · \u2068第3章\u2069"_s);
        QCOMPARE(c.lastReadIndex(), 2);
        QVERIFY(c.chapters()->data(c.chapters()->index(2), ChapterListModel::LastReadRole).toBool());
        QVERIFY(!c.chapters()->data(c.chapters()->index(1), ChapterListModel::LastReadRole).toBool());

        m_server->clearRequests();
        m_server->enqueue(text(200, u"第三章正文"_s));
        // continueReading fetches through the current task, so the path carries 9, not the 7 that
        // saved the position. Index 2 reopens with the saved offset 4.25.
        c.continueReading();
        QTRY_VERIFY(!c.chapterLoading());
        QCOMPARE(targets(), QByteArrayList{"/api/book/9/chapter/2"});
        QCOMPARE(c.currentIndex(), 2);
        QCOMPARE(c.restoreOffset(), 4.25);

        // Another book keeps its own position.
        ReaderController other(*m_api, &prefs);
        // Without a book id the key falls back to the task, "task_9" under the positions group.
        // That differs from the book key holding the saved position, so there is nothing to
        // continue.
        other.setTaskId(9);
        m_server->enqueue(Response::json(200, R"({"title":"别的书"})"));
        m_server->enqueue(chapterList(5));
        runSync(other.loadAsync());
        QVERIFY(!other.canContinue());
        QCOMPARE(other.positionKey(), u"tarvo_reader_positions/task_9"_s);
    }

    // The stored index 8 lies past a 3-chapter list, so it is held back: no continue, index -1 and
    // an empty text. It is not forgotten. Once auto-refresh grows the list to 9, index 8 is valid
    // and positionChanged fires once.
    void positionOfAMissingChapterOpensTheListTop()
    {
        QTemporaryDir dir;
        SettingsPreferenceStore prefs(dir.filePath(u"prefs.ini"_s));
        ReaderController first(*m_api, &prefs);
        first.setTaskId(7);
        // first only supplies the key, which for task 7 without a book id is the same key c uses.
        // The position is encoded as index 8, offset 1.5 and the current time.
        prefs.writeValue(first.positionKey(),
                         ReaderController::encodePosition({8, 1.5}, QDateTime::currentSecsSinceEpoch()));

        ReaderController c(*m_api, &prefs);
        c.setTaskId(7);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(3));
        runSync(c.loadAsync());
        QVERIFY(!c.canContinue());
        QCOMPARE(c.lastReadIndex(), -1);
        QCOMPARE(c.continueText(), QString());
        QVERIFY(c.showStartReading()); // "开始阅读" still opens the first chapter
        c.continueReading(); // nothing to continue
        QVERIFY(!c.reading());

        // The book grows past the chapter: the way back appears.
        QSignalSpy position(&c, &ReaderController::positionChanged);
        m_server->enqueue(taskList(u"running"_s));
        m_server->enqueue(chapterList(9));
        runSync(c.autoRefreshAsync());
        QVERIFY(c.canContinue());
        QCOMPARE(c.lastReadIndex(), 8);
        QCOMPARE(position.count(), 1);
    }

    // A fixed now keeps the cut-offs independent of the clock. The age limit lies between 179 and
    // 181 days, so "old" goes and "recent" stays. A value that does not decode, like "第一章", is
    // pruned as well.
    void expiredAndSurplusPositionsArePruned()
    {
        QTemporaryDir dir;
        SettingsPreferenceStore prefs(dir.filePath(u"prefs.ini"_s));
        const qint64 now = 2'000'000'000;
        const qint64 day = 24 * 3600;
        const QString group = ReaderController::PositionsGroup + u'/';
        prefs.writeValue(group + u"old"_s, ReaderController::encodePosition({1, 0}, now - 181 * day));
        prefs.writeValue(group + u"recent"_s, ReaderController::encodePosition({2, 0}, now - 179 * day));
        prefs.writeValue(group + u"garbage"_s, u"第一章"_s);
        ReaderController::prunePositions(prefs, now);
        QCOMPARE(prefs.readGroup(ReaderController::PositionsGroup).keys(), QStringList{u"recent"_s});

        // Beyond the limit the least recently opened go.
        QSettings raw(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        // The entries are written through a second QSettings on the same file and synced before
        // prefs prunes. Entry bi is i seconds old, and keeping the MaximumPositions newest leaves
        // b0 to b(Max-1). Three entries go: b(Max), b(Max+1) and "recent", which at 179 days is
        // older than any b.
        for (int i = 0; i < ReaderController::MaximumPositions + 2; ++i)
            raw.setValue(group + u"b"_s + QString::number(i),
                         ReaderController::encodePosition({0, 0}, now - i));
        raw.sync();
        ReaderController::prunePositions(prefs, now);
        const QVariantMap kept = prefs.readGroup(ReaderController::PositionsGroup);
        QCOMPARE(kept.size(), ReaderController::MaximumPositions);
        QVERIFY(kept.contains(u"b0"_s));
        QVERIFY(!kept.contains(u"recent"_s));
        QVERIFY(!kept.contains(u"b%1"_s.arg(ReaderController::MaximumPositions + 1)));
    }

    // Both store methods throw, yet the page runs from memory. The font starts at the default and
    // one step up reaches 18, chapter 1 read in this page is offered to continue, and no error is
    // shown.
    void unwritablePreferencesCostOnlyTheMemory()
    {
        FailingPreferenceStore prefs;
        ReaderController c(*m_api, &prefs);
        c.setTaskId(7);
        QCOMPARE(c.fontSize(), ReaderController::DefaultFontSize);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(3));
        runSync(c.loadAsync());
        m_server->enqueue(text(200, u"正文"_s));
        runSync(c.openChapterAsync(1));
        c.increaseFont();
        c.showList();
        QVERIFY(!c.hasError());
        QCOMPARE(c.fontSize(), 18.0);
        QCOMPARE(c.lastReadIndex(), 1); // kept for as long as the page lives
        QVERIFY(c.canContinue());
    }

    // A store that reads but cannot write (a read-only file or registry key): what was stored
    // still opens, what changes lives as long as the page, and nothing is shown for it.
    void readOnlyPreferencesCostOnlyTheMemory()
    {
        // This store reads the real ini but throws on write and remove. The earlier values, font
        // 20 and chapter 2, load; the changes to 21 and chapter 4 stay in the page. A new
        // controller on the same store sees 20 and 2 again, and the Notices spy shows no notice
        // was requested.
        class ReadOnlyStore : public SettingsPreferenceStore {
        public:
            using SettingsPreferenceStore::SettingsPreferenceStore;
            void writeValue(const QString &, const QVariant &) override { throw StorageError(u"只读"_s); }
            void removeValues(const QStringList &) override { throw StorageError(u"只读"_s); }
        };
        QTemporaryDir dir;
        const QString ini = dir.filePath(u"prefs.ini"_s);
        {
            SettingsPreferenceStore writable(ini);
            writable.writeValue(ReaderController::FontSizeKey, 20);
            ReaderController first(*m_api, &writable);
            first.setTaskId(7);
            writable.writeValue(first.positionKey(),
                                ReaderController::encodePosition({2, 0}, QDateTime::currentSecsSinceEpoch()));
        }
        ReadOnlyStore prefs(ini);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        {
            ReaderController c(*m_api, &prefs);
            c.setTaskId(7);
            QCOMPARE(c.fontSize(), 20.0);
            m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
            m_server->enqueue(chapterList(5));
            runSync(c.loadAsync());
            QCOMPARE(c.lastReadIndex(), 2);
            m_server->enqueue(text(200, u"正文"_s));
            runSync(c.openChapterAsync(4));
            c.increaseFont();
            c.setReadingOffset(3);
            c.showList();
            QCOMPARE(c.fontSize(), 21.0);
            QCOMPARE(c.lastReadIndex(), 4);
            QVERIFY(!c.hasError());
            QCOMPARE(c.refreshError(), QString());
        }
        QCOMPARE(notices.count(), 0);
        ReaderController again(*m_api, &prefs);
        again.setTaskId(7);
        QCOMPARE(again.fontSize(), 20.0);
        m_server->enqueue(Response::json(200, R"({"title":"山海笔记"})"));
        m_server->enqueue(chapterList(5));
        runSync(again.loadAsync());
        QCOMPARE(again.lastReadIndex(), 2);
    }

    // A stored size outside 13..26 is clamped to the nearer end, so 40 becomes 26 and 3 becomes
    // 13. A value that is not a number counts as absent and gives 17.
    void fontSizeIsRemembered_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qreal>("start");
        QTest::newRow("absent") << QVariant() << 17.0;
        QTest::newRow("stored") << QVariant(21) << 21.0;
        QTest::newRow("above the range") << QVariant(40) << 26.0;
        QTest::newRow("below the range") << QVariant(3) << 13.0;
        QTest::newRow("not a number") << QVariant(u"大"_s) << 17.0;
    }

    // The first controller moves one step away from its start, down unless already at 13, and the
    // second controller reads that value: 17 gives 16, 13 gives 14 and 26 gives 25.
    void fontSizeIsRemembered()
    {
        QFETCH(QVariant, stored);
        QFETCH(qreal, start);
        QTemporaryDir dir;
        SettingsPreferenceStore prefs(dir.filePath(u"prefs.ini"_s));
        if (stored.isValid())
            prefs.writeValue(ReaderController::FontSizeKey, stored);
        {
            ReaderController c(*m_api, &prefs);
            QCOMPARE(c.fontSize(), start);
            if (c.canDecrease())
                c.decreaseFont();
            else
                c.increaseFont();
        }
        const qreal changed = start > 13 ? start - 1 : start + 1;
        ReaderController again(*m_api, &prefs); // another book, or the next run
        QCOMPARE(again.fontSize(), changed);
    }

    // The task a preview opens the reader on: an EPUB task first, then the user's own task in
    // another format, and only then none (a new EPUB task is submitted).
    void previewChoice_data()
    {
        QTest::addColumn<QString>("tasks");
        QTest::addColumn<qint64>("chosen"); // 0: none
        // pdfOwn takes its state through arg and belongs to "alice", the user the choice is made
        // for below.
        const QString pdfOwn = uR"({"id":5,"format":"pdf","state":"%1","username":"alice"})"_s;
        // Format matching ignores case, since "EPUB" is accepted like "epub".
        QTest::newRow("epub done") << uR"([{"id":3,"format":"EPUB","state":"done"}])"_s << qint64(3);
        QTest::newRow("epub queued") << uR"([{"id":3,"format":"epub","state":"queued"}])"_s << qint64(3);
        QTest::newRow("epub running") << uR"([{"id":3,"format":"epub","state":"running"}])"_s << qint64(3);
        QTest::newRow("epub before own txt")
            << (u"["_s + pdfOwn.arg(u"done"_s) + uR"(,{"id":3,"format":"epub","state":"running"}])"_s)
            << qint64(3);
        QTest::newRow("own pdf done") << (u"["_s + pdfOwn.arg(u"done"_s) + u"]"_s) << qint64(5);
        QTest::newRow("own txt running")
            << uR"([{"id":6,"format":"txt","state":"running","username":"alice"}])"_s << qint64(6);
        // An own task in the failed or canceled state gives none. So does a failed EPUB task, even
        // when it is the user's.
        QTest::newRow("own pdf failed") << (u"["_s + pdfOwn.arg(u"failed"_s) + u"]"_s) << qint64(0);
        QTest::newRow("own pdf canceled") << (u"["_s + pdfOwn.arg(u"canceled"_s) + u"]"_s) << qint64(0);
        QTest::newRow("other user's txt")
            << uR"([{"id":6,"format":"txt","state":"done","username":"bob"}])"_s << qint64(0);
        QTest::newRow("epub failed") << uR"([{"id":3,"format":"epub","state":"failed","username":"alice"}])"_s
                                     << qint64(0);
        QTest::newRow("none") << u"[]"_s << qint64(0);
    }

    void previewChoice()
    {
        QFETCH(QString, tasks);
        QFETCH(qint64, chosen);
        QList<DownloadTask> list;
        for (const QJsonValue v : QJsonDocument::fromJson(tasks.toUtf8()).array())
            list << DownloadTask::fromJson(v.toObject());
        // previewTaskId returns an optional, and value_or(0) turns "none" into the 0 the table
        // uses.
        const auto got = SearchController::previewTaskId(list, u"alice"_s);
        QCOMPARE(got.value_or(0), chosen);
        // Signed out, nobody's task is "own".
        if (chosen == 5 || chosen == 6)
            QVERIFY(!SearchController::previewTaskId(list, QString()));
    }

    // The chapter's rows without a view: lines, runs of blank lines as one gap, long paragraphs
    // cut after a sentence end.
    void paragraphRows_data()
    {
        // \r\n breaks a line like \n. A run of blank lines, including lines holding only a space
        // or U+3000, is dropped and marks the next row with a gap. Blank lines before the first
        // row or after the last leave no mark, and leading full-width spaces on a text line stay.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<bool>>("gaps");
        QTest::newRow("lines") << u"甲\n乙\r\n丙"_s << QStringList{u"甲"_s, u"乙"_s, u"丙"_s}
                               << QList<bool>{false, false, false};
        QTest::newRow("blank runs collapse") << u"\n\n　　甲\n\n\n \r\n\u3000\n乙\n\n"_s
                                             << QStringList{u"　　甲"_s, u"乙"_s} << QList<bool>{false, true};
        // 5000 line feeds and an empty text both give no rows.
        QTest::newRow("only newlines") << QString(u'\n').repeated(5000) << QStringList() << QList<bool>();
        QTest::newRow("empty") << QString() << QStringList() << QList<bool>();
        // Each sentence is 1500 units ending in "。". Three of them, 4500 units, split into a row
        // of two sentences (3000 units) and a row of one, with the cut right after a sentence end.
        const QString sentence = QString(u'字').repeated(1499) + u'。';
        QTest::newRow("long paragraph cut after a sentence")
            << u"前\n\n"_s + sentence.repeated(3) << QStringList{u"前"_s, sentence.repeated(2), sentence}
            << QList<bool>{false, true, false};
        // 4001 UTF-16 units whose unit 3000 starts a surrogate pair.
        const QString wide = u"a"_s + QString::fromUcs4(U"\U00020000").repeated(2000);
        // A cut at 3000 units would separate the pair at indices 2999 and 3000, so the first row
        // ends at 2999: "a" plus 1499 whole pairs, with the rest in the second row.
        QTest::newRow("no surrogate pair cut")
            << wide << QStringList{wide.left(2999), wide.mid(2999)} << QList<bool>{false, false};
    }

    // ParagraphModel is used without a controller. GapBeforeRole and DisplayRole are read row by
    // row, and DisplayRole must agree with stringList.
    void paragraphRows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(QList<bool>, gaps);
        ParagraphModel model;
        model.setText(text);
        QCOMPARE(model.stringList(), rows);
        QList<bool> gotGaps;
        for (int row = 0; row < model.rowCount(); ++row) {
            gotGaps << model.data(model.index(row), ParagraphModel::GapBeforeRole).toBool();
            QCOMPARE(model.data(model.index(row), Qt::DisplayRole).toString(), rows.at(row));
        }
        QCOMPARE(gotGaps, gaps);
    }

    // Reading positions are character offsets: they survive rows being cut anew.
    void offsetsRoundTrip()
    {
        // Each row keeps its start offset in the text: row 0 starts at 0 with 4 characters, and
        // row 1 at 6, after two line feeds, with 6. textOffset(row, f) is start plus f times
        // length, so (1, 0.5) gives 6 + 3 = 9, and a row past the end gives the text length, 12.
        // rowPosition is the inverse: offset 9 is 1.5, and offset 5, in the gap, maps just inside
        // the row before.
        ParagraphModel model;
        model.setText(u"一二三四\n\n五六七八九十"_s);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.textOffset(0, 0), 0.0);
        QCOMPARE(model.textOffset(0, 0.5), 2.0);
        QCOMPARE(model.textOffset(1, 0), 6.0);
        QCOMPARE(model.textOffset(1, 0.5), 9.0);
        QCOMPARE(model.textOffset(5, 0), 12.0); // past the end: the end
        QCOMPARE(model.rowPosition(0), 0.0);
        QCOMPARE(model.rowPosition(2), 0.5);
        QCOMPARE(model.rowPosition(5), 0.999); // in the gap: the end of the row before it
        QCOMPARE(model.rowPosition(9), 1.5);
        QCOMPARE(model.rowPosition(1e9), 1.999);
        model.setText({});
        QCOMPARE(model.rowPosition(9), 0.0);
    }

    // A hostile chapter of 8 MiB of line feeds around one sentence: one row, no gap above it,
    // and nothing kept per empty line.
    void chapterOfLineFeeds()
    {
        // 4 << 20 puts 4 MiB of line feeds on each side. Rows are built from the event loop, so
        // the test waits up to 30 s for finished(). The leading feeds leave no gap, and the \r\n
        // ends the row without staying in it.
        auto c = loaded(1);
        Response r = text(200, QString());
        r.body = QByteArray(4 << 20, '\n') + "　　正文。\r\n" + QByteArray(4 << 20, '\n');
        m_server->enqueue(r);
        runSync(c->openChapterAsync(0));
        QTRY_VERIFY_WITH_TIMEOUT(c->paragraphs()->finished(), 30000);
        QCOMPARE(c->paragraphs()->rowCount(), 1);
        QCOMPARE(c->paragraphs()->stringList(), QStringList{u"　　正文。"_s});
        QVERIFY(!c->paragraphs()->data(c->paragraphs()->index(0), ParagraphModel::GapBeforeRole).toBool());
    }

    // A text of many rows: the first slice at once, the rest from the event loop, appended in
    // place; a place further on makes the rows up to it at once.
    void rowsComeInSlices()
    {
        // setText resets once and builds only a first slice, fewer than the 60000 rows. Asking
        // rowPosition for the offset of "第40000段" builds the rows up to it at once, so rowCount
        // passes 40000 before the event loop runs. The rest arrive as inserts, each starting where
        // the last one ended, with no second reset.
        QString text;
        for (int i = 0; i < 60000; ++i)
            text += u"第%1段。\n"_s.arg(i);
        ParagraphModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setText(text);
        QCOMPARE(reset.count(), 1);
        QVERIFY(model.rowCount() > 0);
        QVERIFY(model.rowCount() < 60000);
        QVERIFY(!model.finished());
        const int first = model.rowCount();
        QCOMPARE(model.data(model.index(first - 1), Qt::DisplayRole).toString(),
                 u"第%1段。"_s.arg(first - 1));

        const qsizetype far = text.indexOf(u"第40000段"_s);
        QCOMPARE(model.rowPosition(qreal(far)), 40000.0);
        QVERIFY(model.rowCount() > 40000);
        QTRY_VERIFY(model.finished());
        QCOMPARE(model.rowCount(), 60000);
        QCOMPARE(reset.count(), 1);
        int added = first;
        for (const auto &args : inserted) {
            QCOMPARE(args.at(1).toInt(), added); // always at the end
            added = args.at(2).toInt() + 1;
        }
        QCOMPARE(added, 60000);
        QCOMPARE(model.data(model.index(59999), Qt::DisplayRole).toString(), u"第59999段。"_s);
    }

    // Opened from the task list, the reader learns the book from the task before it looks for
    // the position, which is kept by book.
    void positionFollowsTheBookOfTheTask()
    {
        // The reader starts with task 7 only. start() reads /api/tasks, takes book "b9" from the
        // task item, and so finds the position task 3 stored under that book: index 1. The handler
        // answers by path, so the test need not fix the order of the requests, and the done state
        // leaves auto-refresh off.
        QTemporaryDir dir;
        SettingsPreferenceStore prefs(dir.filePath(u"prefs.ini"_s));
        ReaderController fromSearch(*m_api, &prefs);
        fromSearch.setTaskId(3);
        fromSearch.setBookId(u"b9"_s);
        prefs.writeValue(fromSearch.positionKey(),
                         ReaderController::encodePosition({1, 40}, QDateTime::currentSecsSinceEpoch()));

        ReaderController c(*m_api, &prefs);
        c.setTaskId(7);
        m_server->setHandler([](const TestServer::Request &r) {
            if (r.target == "/api/tasks")
                return Response::json(200, R"({"items":[{"id":7,"state":"done","book_id":"b9"}]})");
            if (r.target.endsWith("/meta"))
                return Response::json(200, R"({"title":"山海笔记"})");
            return chapterList(3);
        });
        c.start();
        QTRY_COMPARE(c.bookId(), u"b9"_s);
        QTRY_VERIFY(!c.loading());
        QTRY_VERIFY(c.canContinue());
        QCOMPARE(c.lastReadIndex(), 1);
        QVERIFY(!c.autoRefreshing());
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. Its event loop carries the replies,
// timers and row slices the tests wait for.
QTEST_GUILESS_MAIN(ReaderControllerTest)
#include "tst_readercontroller.moc"
