// SearchController against the scripted server: trimming, the screen's states, replies of
// replaced searches, cover addresses, submission with its notices and guard, and the preview's
// choice of task.

#include "coro_test.h"
#include "net/api_service.h"
#include "search/search_controller.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "state/notices.h"
#include "test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
// Registers Response with the meta-type system so QTest data columns can hold it through addColumn
// and QFETCH.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// Builds a 200 JSON reply with one item per title, each with book_id "id-" plus the title. For
// example, {"A","B"} gives ids id-A and id-B. An empty list gives {"items":[]}, which is the
// nothing-found reply.
Response hits(QStringList titles)
{
    QJsonArray items;
    for (const QString &title : titles)
        items.append(QJsonObject{{u"book_id"_s, QString(u"id-"_s + title)}, {u"title"_s, title}});
    return Response::json(200,
                          QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson(QJsonDocument::Compact));
}

// Collects the titles of the controller's current hits in order, so a whole result list can be
// compared at once.
QStringList titlesOf(const SearchController &c)
{
    QStringList titles;
    for (const SearchResult &hit : c.hits())
        titles << hit.title;
    return titles;
}

// Fills only the book id and title, the two fields that submission and preview put into requests
// and notices.
SearchResult hit(const QString &bookId, const QString &title)
{
    SearchResult h;
    h.bookId = bookId;
    h.title = title;
    return h;
}

} // namespace

// Each test slot gets a fresh server and ApiService from init, so queued replies and recorded
// requests never carry over between slots.
class SearchControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ApiService> m_api;

    // Lists every received request as "METHOD target" in arrival order, so a comparison checks
    // both which calls were made and their sequence.
    QByteArrayList targets() const
    {
        QByteArrayList list;
        for (const auto &r : m_server->requests())
            list << r.method + ' ' + r.target;
        return list;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        // If no port can be bound, the test stops here, before ApiService is built on a base URL
        // that leads nowhere.
        QVERIFY(m_server->listen());
        m_api = ApiService::createForTesting(m_server->baseUrl());
    }

    void cleanup()
    {
        // Resets the service before the server it was built against, the reverse of the order init
        // creates them.
        m_api.reset();
        m_server.reset();
    }

    void trimming_data()
    {
        // Each row pairs raw typed text with what trimQuery must return. Blank rows expect an
        // empty string.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ascii spaces") << u"  abc  "_s << u"abc"_s;
        QTest::newRow("spaces only") << u"   "_s << QString();
        // U+3000 ideographic spaces at the ends are trimmed like ASCII spaces.
        QTest::newRow("ideographic spaces") << u"\u3000山海笔记\u3000\u3000"_s << u"山海笔记"_s;
        QTest::newRow("ideographic only") << u"\u3000\u3000"_s << QString();
        // U+FEFF is stripped from both ends even though it is no space. The ASCII space between
        // the words stays.
        QTest::newRow("byte-order mark") << u"\uFEFF红楼 梦\uFEFF"_s << u"红楼 梦"_s;
        QTest::newRow("tabs and line ends") << u"\t\r\n abc\n\u000B\u000C"_s << u"abc"_s;
        // Covers no-break, ogham, em, narrow no-break and medium mathematical spaces, line and
        // paragraph separators, and NEL. All of them go when they sit at an end.
        QTest::newRow("no-break and other spaces")
            << u"\u00A0\u1680\u2003\u202F\u205F abc \u2028\u2029\u0085"_s << u"abc"_s;
        // Only the ends are trimmed: inner ASCII and ideographic spaces survive unchanged.
        QTest::newRow("inner spaces kept") << u" a \u3000 b "_s << u"a \u3000 b"_s;
        // Not White_Space: a zero-width space is part of the text.
        QTest::newRow("zero-width space kept") << u"\u200Babc"_s << u"\u200Babc"_s;
        // A pasted link keeps its query string intact; only the leading space and the trailing
        // space and newline go.
        QTest::newRow("share link") << u" https://novel.example/s?book_id=1&a=b \n"_s
                                    << u"https://novel.example/s?book_id=1&a=b"_s;
    }

    void trimming()
    {
        QFETCH(QString, typed);
        QFETCH(QString, trimmed);
        // trimQuery is static, so it is checked without a controller or any request.
        QCOMPARE(SearchController::trimQuery(typed), trimmed);
    }

    void blankSearchSendsNothingAndChangesNothing()
    {
        SearchController c(*m_api);
        // This setup search fails with a 500, and the controller takes the reply's error text. The
        // blank searches below can then be shown to leave that error alone.
        m_server->enqueue(Response::json(500, R"({"error":"坏了"})"));
        runSync(c.searchAsync(u"x"_s));
        QCOMPARE(c.error(), u"坏了"_s);
        // Forgets the setup request, and the spies attach only after this point, so the counts
        // below cover the blank searches alone.
        m_server->clearRequests();
        QSignalSpy loading(&c, &SearchController::loadingChanged);
        QSignalSpy error(&c, &SearchController::errorChanged);

        // Null, a single space, and a mix of ideographic space, BOM and tab: each trims to
        // nothing.
        for (const QString &blank : {QString(), u" "_s, u"\u3000\uFEFF\t"_s})
            runSync(c.searchAsync(blank));

        // No request goes out, neither loading nor error changes, and the earlier error text
        // survives.
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(loading.count(), 0);
        QCOMPARE(error.count(), 0);
        QCOMPARE(c.error(), u"坏了"_s);
    }

    void searchSendsTheTrimmedText()
    {
        SearchController c(*m_api);
        m_server->enqueue(hits({u"山海笔记"_s}));
        runSync(c.searchAsync(u"\u3000 山海 笔记 \uFEFF"_s));
        // The query is sent trimmed and percent-encoded as UTF-8, with the inner space written as
        // '+'.
        QCOMPARE(targets(), QByteArrayList{"GET /api/search?q=%E5%B1%B1%E6%B5%B7+%E7%AC%94%E8%AE%B0"});
        QCOMPARE(titlesOf(c), QStringList{u"山海笔记"_s});
    }

    // Two searches in a row: what the screen shows after each.
    void states_data()
    {
        // first and second answer the two searches in order. titles and error describe the screen
        // after the second search.
        QTest::addColumn<Response>("first");
        QTest::addColumn<Response>("second");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("error");

        const Response ab = hits({u"A"_s, u"B"_s});
        const Response none = hits({});
        const Response refused = Response::json(503, R"({"error":"站点维护中"})");
        // New hits replace the old ones completely.
        QTest::newRow("hits, then other hits") << ab << hits({u"C"_s}) << QStringList{u"C"_s} << QString();
        // An empty items list clears the old hits without an error, so the screen falls back to
        // its prompt.
        QTest::newRow("hits, then nothing found: the prompt") << ab << none << QStringList() << QString();
        // A failure keeps the previous hits and shows the server's error text as the banner.
        QTest::newRow("hits, then failure: hits under the banner")
            << ab << refused << QStringList{u"A"_s, u"B"_s} << u"站点维护中"_s;
        // A successful search clears the banner left by the failed one.
        QTest::newRow("failure, then hits: banner cleared")
            << refused << ab << QStringList{u"A"_s, u"B"_s} << QString();
        // A 200 reply whose cover is a number fails parsing. The message names the field and both
        // types.
        QTest::newRow("prompt, then failure")
            << none << Response::json(200, R"({"items":[{"cover":5}]})") << QStringList()
            << u"数据格式错误：字段 \"cover\" 应为文本，实际为数字"_s;
        // The hung reply never arrives, so the 300 ms transfer timeout ends the search with the
        // timeout message while the old hits stay.
        QTest::newRow("hits, then no answer")
            << ab << Response::hung() << QStringList{u"A"_s, u"B"_s} << u"请求超时，请检查网络后重试"_s;
    }

    void states()
    {
        QFETCH(Response, first);
        QFETCH(Response, second);
        QFETCH(QStringList, titles);
        QFETCH(QString, error);
        // A short transfer timeout lets the hung row finish well inside QTRY_VERIFY's default
        // five-second wait.
        m_api->setTransferTimeoutForTesting(300);
        SearchController c(*m_api);
        m_server->enqueue(first);
        m_server->enqueue(second);

        // The first search is awaited to the end. The second uses search(), which returns while
        // the request is outstanding, so loading and the cleared error can be checked mid-flight.
        runSync(c.searchAsync(u"one"_s));
        QVERIFY(!c.loading());
        c.search(u"two"_s);
        QVERIFY(c.loading());
        QVERIFY(!c.hasError()); // cleared when the search starts
        QTRY_VERIFY(!c.loading());

        QCOMPARE(titlesOf(c), titles);
        // resultCount must track the length of the hit list.
        QCOMPARE(c.resultCount(), titles.size());
        QCOMPARE(c.hasError(), !error.isEmpty());
        QCOMPARE(c.error(), error);
    }

    void replacedSearchReplyIsDropped()
    {
        m_api->setTransferTimeoutForTesting(400);
        SearchController c(*m_api);
        m_server->enqueue(Response::hung());
        m_server->enqueue(hits({u"新"_s}));

        // The hung reply is first in the queue, so it answers "old". The 400 ms timeout makes that
        // request fail much later.
        c.search(u"old"_s); // never answered: fails with a timeout after the newer one is done
        // The newer search takes the second queued reply and finishes before the older one times
        // out.
        runSync(c.searchAsync(u"new"_s));
        QCOMPARE(titlesOf(c), QStringList{u"新"_s});
        QVERIFY(!c.loading());

        // The spies attach after the newer search, so they see only what the older search's
        // timeout does.
        QSignalSpy error(&c, &SearchController::errorChanged);
        QSignalSpy loading(&c, &SearchController::loadingChanged);
        // 900 ms passes the 400 ms timeout of the replaced request. Its failure must emit nothing,
        // keep the newer hits and set no error.
        QTest::qWait(900);
        QCOMPARE(error.count(), 0);
        QCOMPARE(loading.count(), 0);
        QCOMPARE(titlesOf(c), QStringList{u"新"_s});
        QVERIFY(!c.hasError());
    }

    void replyAfterTheScreenIsGone()
    {
        m_api->setTransferTimeoutForTesting(300);
        m_server->enqueue(Response::hung());
        auto c = std::make_unique<SearchController>(*m_api);
        c->search(u"abc"_s);
        // Waits until the request has reached the server, so the controller is destroyed while a
        // request is in flight, not before it is sent.
        QTRY_COMPARE(m_server->requests().size(), 1);
        // There is no assertion after the wait: the test passes when the resumed search neither
        // crashes nor touches the destroyed controller.
        c.reset();
        QTest::qWait(600); // the timeout resumes the search: it must touch nothing
    }

    void submitNotice_data()
    {
        // durationMs is 3000 for every successful submission and 4000 for every failure.
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("durationMs");
        // On success, the title is wrapped in U+2068 and U+2069 isolates, and the queue position
        // is appended when the reply has one.
        QTest::newRow("with position") << Response::json(200, R"({"ok":true,"id":9,"position":3})")
                                       << u"已提交：\u2068山海笔记\u2069（队列位置 #3）"_s << 3000;
        // An id of 12.0 with no position and no ok field still counts as success. The notice then
        // leaves out the position.
        QTest::newRow("without position")
            << Response::json(200, R"({"id":12.0})") << u"已提交：\u2068山海笔记\u2069"_s << 3000;
        // A refusal carrying error text shows that text after the failure prefix.
        QTest::newRow("refused with text")
            << Response::json(429, R"({"error":"队列已满"})") << u"提交失败: 队列已满"_s << 4000;
        // Without error text, the notice falls back to a generic server error that carries the
        // status code.
        QTest::newRow("refused without text")
            << Response::json(500, "{}") << u"提交失败: 服务器错误 (500)"_s << 4000;
        // A 200 body that is not JSON still fails, with the parse-failure message and the status.
        QTest::newRow("unreadable reply")
            << Response::json(200, "not json") << u"提交失败: 响应解析失败 (200)"_s << 4000;
        // The hung reply fails through the 300 ms timeout that submitNotice sets.
        QTest::newRow("no answer") << Response::hung() << u"提交失败: 请求超时，请检查网络后重试"_s << 4000;
    }

    void submitNotice()
    {
        QFETCH(Response, reply);
        QFETCH(QString, notice);
        QFETCH(int, durationMs);
        m_api->setTransferTimeoutForTesting(300);
        SearchController c(*m_api);
        // The spies on the shared singletons are created per row, so signals from earlier rows are
        // not counted.
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        QSignalSpy submitting(&c, &SearchController::submittingChanged);
        QSignalSpy announced(&AppState::shared(), &AppState::taskSubmitted);
        m_server->enqueue(reply);

        runSync(c.submitAsync(hit(u"7351"_s, u"山海笔记"_s), u"pdf"_s));

        // Only a queued task makes the task list reload at once.
        QCOMPARE(announced.count(), durationMs == Notices::SubmittedDurationMs ? 1 : 0);

        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().at(0).target, "/api/tasks"_ba);
        // The body is compact JSON holding the book id and the chosen format.
        QCOMPARE(m_server->requests().at(0).body, R"({"book_id":"7351","format":"pdf"})"_ba);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        QCOMPARE(notices.at(0).at(1).toInt(), durationMs);
        // The count is two on failure rows as well, so the flag is cleared whatever the outcome.
        QCOMPARE(submitting.count(), 2); // set, then cleared
        QVERIFY(!c.submitting());
    }

    void secondSubmitWhileOneIsOutstandingSendsNothing()
    {
        SearchController c(*m_api);
        m_server->enqueue(Response::json(200, R"({"id":1})"));
        QSignalSpy notices(&Notices::shared(), &Notices::requested);

        // Not awaited: this first submission stays outstanding, so the flag is already set on the
        // next line.
        c.submitAsync(hit(u"1"_s, u"甲"_s), u"txt"_s);
        QVERIFY(c.submitting());
        // The guard refuses this call without sending anything. Only one reply is queued in any
        // case.
        runSync(c.submitAsync(hit(u"2"_s, u"乙"_s), u"epub"_s)); // returns at once
        QTRY_VERIFY(!c.submitting());

        // Exactly one request, carrying the first book and format, and exactly one notice.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().at(0).body, R"({"book_id":"1","format":"txt"})"_ba);
        QCOMPARE(notices.count(), 1);
    }

    void formatSheetTakesTheHitAndTheFlag()
    {
        SearchController c(*m_api);
        m_server->enqueue(hits({u"A"_s, u"B"_s}));
        runSync(c.searchAsync(u"x"_s));
        QSignalSpy sheet(&c, &SearchController::formatSheetRequested);

        // Row 1 holds "B". The signal carries the title and whether a submission is in progress.
        c.showFormatSheet(1);
        c.showFormatSheet(5); // no such row: nothing opens
        QCOMPARE(sheet.count(), 1);
        QCOMPARE(sheet.at(0).at(0).toString(), u"B"_s);
        // False, because no submission is outstanding when the sheet opens.
        QCOMPARE(sheet.at(0).at(1).toBool(), false);

        // A newer search does not change which book the open sheet submits.
        m_server->enqueue(hits({u"C"_s}));
        runSync(c.searchAsync(u"y"_s));
        m_server->enqueue(Response::json(200, R"({"id":3})"));
        // The choice submits the hit remembered when the sheet opened (id-B), although the list
        // now holds only C.
        c.submitSheetChoice(u"epub"_s);
        QTRY_VERIFY(!c.submitting());
        QCOMPARE(m_server->requests().last().body, R"({"book_id":"id-B","format":"epub"})"_ba);

        // The hung reply keeps this submission outstanding, so the flag is still set when the
        // sheet opens on row 0.
        m_server->enqueue(Response::hung());
        c.submitAsync(hit(u"z"_s, u"Z"_s), u"txt"_s);
        c.showFormatSheet(0);
        QCOMPARE(sheet.last().at(1).toBool(), true); // drawn while submitting: buttons off
    }

    // Which task the preview opens: the first EPUB task that is done, queued or running.
    void previewChoice_data()
    {
        // tasks is the body of the task lookup. opened is the task id the reader must get. submits
        // says whether a new EPUB task must be posted first.
        QTest::addColumn<QByteArray>("tasks");
        QTest::addColumn<qint64>("opened");
        QTest::addColumn<bool>("submits");

        // Builds a one-item task list with id 5 and the given state. The format key is left out
        // when format is null.
        const auto one = [](const char *format, const char *state) {
            QJsonObject t{{u"id"_s, 5}, {u"state"_s, QString::fromLatin1(state)}};
            if (format)
                t.insert(u"format"_s, QString::fromLatin1(format));
            return QJsonDocument(QJsonObject{{u"items"_s, QJsonArray{t}}}).toJson(QJsonDocument::Compact);
        };
        // 4 formats by 5 states make 20 rows. A task is usable only with epub in any letter case
        // and a state other than failed or canceled. For example, "EPUB running" opens 5, while
        // "pdf done" and "epub failed" submit and open 77, the id in the second queued reply.
        for (const char *format : {"epub", "EPUB", "pdf", static_cast<const char *>(nullptr)}) {
            for (const char *state : {"done", "queued", "running", "failed", "canceled"}) {
                const bool usable = format && QByteArray(format).toLower() == "epub"
                                    && QByteArray(state) != "failed" && QByteArray(state) != "canceled";
                QTest::addRow("%s %s", format ? format : "absent", state)
                    << one(format, state) << qint64(usable ? 5 : 77) << !usable;
            }
        }
        // A task without a state is not usable, even as EPUB.
        QTest::newRow("no state") << R"({"items":[{"id":5,"format":"epub"}]})"_ba << qint64(77) << true;
        // A state outside done, queued and running is not usable either.
        QTest::newRow("unknown state")
            << R"({"items":[{"id":5,"format":"epub","state":"paused"}]})"_ba << qint64(77) << true;
        // A body without items is treated like an empty task list.
        QTest::newRow("no items") << "{}"_ba << qint64(77) << true;
        // Ids 1 (failed) and 2 (txt) are skipped. Id 3 wins over id 4 by coming first, although 4
        // is done.
        QTest::newRow("first usable in order")
            << R"({"items":[{"id":1,"format":"epub","state":"failed"},{"id":2,"format":"txt","state":"done"},
                 {"id":3,"format":"Epub","state":"running"},{"id":4,"format":"epub","state":"done"}]})"_ba
            << qint64(3) << false;
    }

    void previewChoice()
    {
        QFETCH(QByteArray, tasks);
        QFETCH(qint64, opened);
        QFETCH(bool, submits);
        SearchController c(*m_api);
        QSignalSpy open(&Navigator::shared(), &Navigator::openRequested);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        m_server->enqueue(Response::json(200, tasks));
        // This reply is used only when the preview has to submit. Otherwise it stays queued on a
        // server that is dropped at cleanup.
        m_server->enqueue(Response::json(200, R"({"ok":true,"id":77,"position":1})"));

        // A book id with a space shows the encoding in both places: '+' in the lookup query and a
        // plain space in the JSON body.
        runSync(c.previewAsync(hit(u"73 51"_s, u"山海笔记"_s)));

        // The lookup always comes first. The POST follows only when no usable task was found.
        QByteArrayList expected{"GET /api/tasks?book_id=73+51"};
        if (submits)
            expected << "POST /api/tasks";
        QCOMPARE(targets(), expected);
        if (submits)
            QCOMPARE(m_server->requests().at(1).body, R"({"book_id":"73 51","format":"epub"})"_ba);
        // A successful preview shows no notice, even when it had to submit a task.
        QCOMPARE(notices.count(), 0);
        QCOMPARE(open.count(), 1);
        // The Navigator is asked for ReaderView with a properties map holding the task id and the
        // title.
        QCOMPARE(open.at(0).at(0).toString(), u"ReaderView"_s);
        const QVariantMap properties = open.at(0).at(1).toMap();
        QCOMPARE(properties.value(u"taskId"_s).toLongLong(), opened);
        QCOMPARE(properties.value(u"title"_s).toString(), u"山海笔记"_s);
        QVERIFY(!c.submitting()); // the preview leaves the flag alone
    }

    void previewFailures_data()
    {
        QTest::addColumn<QList<Response>>("replies");
        QTest::addColumn<QString>("notice");
        // The empty task list forces a submission. A reply without id is then a failure, shown as
        // exception text after the preview prefix.
        QTest::newRow("submission without id") << QList<Response>{Response::json(200, R"({"items":[]})"),
                                                                  Response::json(200, R"({"position":2})")}
                                               << u"预览失败: Exception: 提交预览任务失败"_s;
        // A 401 on the lookup ends the preview before any submission. The notice shows the
        // login-expired text, not the server's own text.
        QTest::newRow("task list refused") << QList<Response>{Response::json(401, R"({"error":"请先登录"})")}
                                           << u"预览失败: 未登录或登录已过期"_s;
        // "{}" means no tasks, so a submission follows. Its 503 text is passed into the notice.
        QTest::newRow("submission refused")
            << QList<Response>{Response::json(200, "{}"), Response::json(503, R"({"error":"站点维护中"})")}
            << u"预览失败: 站点维护中"_s;
    }

    void previewFailures()
    {
        QFETCH(QList<Response>, replies);
        QFETCH(QString, notice);
        SearchController c(*m_api);
        QSignalSpy open(&Navigator::shared(), &Navigator::openRequested);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        for (const Response &r : replies)
            m_server->enqueue(r);

        runSync(c.previewAsync(hit(u"1"_s, u"书"_s)));

        QCOMPARE(open.count(), 0);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        // Preview failures use the same 4000 ms duration as submission failures.
        QCOMPARE(notices.at(0).at(1).toInt(), 4000);
    }

    void previewWithoutBookIdSubmitsDirectly()
    {
        SearchController c(*m_api);
        QSignalSpy open(&Navigator::shared(), &Navigator::openRequested);
        m_server->enqueue(Response::json(200, R"({"id":31})"));

        // An empty book id skips the task lookup. An EPUB task is posted with "book_id":"" and the
        // reader opens the returned id 31.
        runSync(c.previewAsync(hit(QString(), u"无名"_s)));

        QCOMPARE(targets(), QByteArrayList{"POST /api/tasks"});
        QCOMPARE(m_server->requests().at(0).body, R"({"book_id":"","format":"epub"})"_ba);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(1).toMap().value(u"taskId"_s).toLongLong(), 31);
    }

    void previewAfterTheScreenIsGoneOpensNothing()
    {
        m_api->setTransferTimeoutForTesting(300);
        QSignalSpy open(&Navigator::shared(), &Navigator::openRequested);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        auto c = std::make_unique<SearchController>(*m_api);
        m_server->enqueue(Response::json(200, R"({"items":[{"id":4,"format":"epub","state":"done"}]})"));
        // Not awaited: the controller is destroyed while the task lookup is still in flight.
        c->previewAsync(hit(u"1"_s, u"书"_s));
        c.reset();
        // The lookup reply arrives and resumes the preview without its controller. It must neither
        // open the reader nor post a notice.
        QTest::qWait(300);
        QCOMPARE(open.count(), 0);
        QCOMPARE(notices.count(), 0);

        m_server->enqueue(Response::hung());
        // The same check for a submission: the hung reply keeps it waiting until the 300 ms
        // timeout fires after the controller is gone.
        auto d = std::make_unique<SearchController>(*m_api);
        d->submitAsync(hit(u"1"_s, u"书"_s), u"txt"_s);
        d.reset();
        QTest::qWait(600); // the timeout resumes the submission
        QCOMPARE(notices.count(), 0);
    }
};

QTEST_GUILESS_MAIN(SearchControllerTest)
#include "tst_searchcontroller.moc"
