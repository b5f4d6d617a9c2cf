// The search screen and the reader on the offscreen platform, driven like a person would:
// search, the result rows with their covers, the format sheet and its submission, the preview
// opening the reader, a chapter, the text size and the keyboard shortcuts.

#include "memory_secret_store.h"
#include "net/api_service.h"
#include "net/cover_network_factory.h"
#include "quick_find.h"
#include "reader/reader_controller.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "test_server.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the app's QML module statically, so the qrc import path below resolves Main.qml's types
// without loading a plugin from disk.
Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// Encodes a solid-colour 40×60 PNG. The colours tell the sources apart: dark cyan from the
// service, red from the other origin.
QByteArray png(QColor color)
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves PNG bytes and also sets a cookie, so cover responses try to store one as well.
Response image(const QByteArray &bytes)
{
    Response r;
    r.body = bytes;
    r.headerLines = {"Content-Type: image/png", "Set-Cookie: tracker=1; Path=/"};
    return r;
}

// Types ASCII text into the focused item (QTest has keyClicks only for widgets).
void typeText(QWindow *window, const char *text)
{
    // Sends one keyClick per char, so only single-byte ASCII text types correctly.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// Chapter text goes out as UTF-8 with the charset declared, so the Chinese text decodes correctly.
Response plainText(const QString &text)
{
    Response r;
    r.body = text.toUtf8();
    r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return r;
}

} // namespace

// QtTest runs the slots in declaration order, all on one engine and one window. Each slot starts
// from the screen the previous one left, such as the results list or the open reader.
class SearchScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Answers every API and cover request through serve().
    TestServer m_server;
    TestServer m_elsewhere; // another origin, for a redirect that must not be followed
    // Created before the engine and handed to it as the network factory. Its directory is reused
    // in secondStartUsesTheCoverCache.
    std::unique_ptr<CoverNetworkFactory> m_covers;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine's root objects and is set in initTestCase.
    QQuickWindow *m_window = nullptr;
    // Bodies of POST /api/tasks in arrival order, recorded by serve. Slots clear it after checking
    // it.
    QList<QByteArray> m_submitted;

    // Searches the whole window, or only below under when one is given, so row-specific items such
    // as hitTitle can be told apart.
    QQuickItem *find(const QString &name, QObject *under = nullptr) const
    {
        return findNamed(m_window, name, under);
    }

    void click(QQuickItem *item) { clickItem(m_window, item); }

    QObject *pageStack() const { return m_window->findChild<QObject *>(u"pageStack"_s); }
    bool settleStack(int depth) const { return settlePageStack(m_window, depth); }

    // The search view exposes its controller as a property, which lets tests call its methods
    // directly.
    QObject *searchController() const
    {
        return find(u"searchView"_s)->property("controller").value<QObject *>();
    }

    // Targets with the given prefix in arrival order, for counting search, cover or meta requests.
    QByteArrayList targets(const QByteArray &prefix) const
    {
        QByteArrayList list;
        for (const auto &r : m_server.requests()) {
            if (r.target.startsWith(prefix))
                list << r.target;
        }
        return list;
    }

    // Routes on the exact request target. Anything unmatched gets a 404 with an error body, which
    // is how covers/missing.png fails.
    Response serve(const TestServer::Request &request)
    {
        const QByteArray path = request.target;
        if (path == "/api/site")
            return Response::json(200, R"({"site_title":"书站"})");
        if (path == "/api/me")
            return Response::json(200, R"({"user":{"username":"reader"}})");
        // Four hits for any query. b1 has every field and an absolute cover path. b2 has no cover
        // and an empty author. b3 has a relative cover path that is never served. b4 has a cover
        // that redirects.
        if (path.startsWith("/api/search?q=")) {
            QJsonArray items{
                QJsonObject{{u"book_id"_s, u"b1"_s},
                            {u"title"_s, u"山海笔记"_s},
                            {u"author"_s, u"青木"_s},
                            {u"intro"_s, u"一本关于山与海的笔记。"_s},
                            {u"cover"_s, u"/covers/b1.png"_s}},
                QJsonObject{{u"book_id"_s, u"b2"_s}, {u"title"_s, u"没有封面的书"_s}, {u"author"_s, u""_s}},
                QJsonObject{{u"book_id"_s, u"b3"_s},
                            {u"title"_s, u"封面坏了"_s},
                            {u"cover"_s, u"covers/missing.png"_s}},
                QJsonObject{{u"book_id"_s, u"b4"_s},
                            {u"title"_s, u"封面跳走"_s},
                            {u"cover"_s, u"/covers/moved.png"_s}},
            };
            return Response::json(200, QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson());
        }
        if (path == "/covers/b1.png")
            return image(png(Qt::darkCyan));
        // A 302 to the other server. The cover must end as failed, and m_elsewhere must never
        // receive a request.
        if (path == "/covers/moved.png") {
            Response r;
            r.status = 302;
            r.headerLines = {"Location: " + m_elsewhere.baseUrl().toUtf8() + "/x.png"};
            return r;
        }
        // Only a POST counts as a submission. The GET lookup carries a query string and is matched
        // by the next branch.
        if (path == "/api/tasks" && request.method == "POST") {
            m_submitted << request.body;
            return Response::json(200, R"({"ok":true,"id":21,"position":2})");
        }
        // Every lookup answers with a running EPUB task 21, so the preview reuses it instead of
        // submitting.
        if (path.startsWith("/api/tasks?book_id="))
            return Response::json(200, R"({"items":[{"id":21,"format":"epub","state":"running"}]})");
        if (path == "/api/book/21/meta")
            return Response::json(200, R"({"title":"山海笔记","downloading":true})");
        if (path == "/api/book/21/chapters")
            return Response::json(
                200, R"([{"title":"第一章 起程"},{"title":"第二章 海边"},{"title":"第三章 山中"}])");
        if (path.startsWith("/api/book/21/chapter/")) {
            // The index is read from the last path segment, and the text numbers chapters from 1.
            // For example, chapter/1 serves chapter 2's text, two paragraphs split by a newline.
            const int index = path.mid(path.lastIndexOf('/') + 1).toInt();
            return plainText(u"第%1章的正文。\n第二段。"_s.arg(index + 1));
        }
        return Response::json(404, R"({"error":"未找到"})");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(m_elsewhere.listen());
        m_server.setHandler([this](const TestServer::Request &r) { return serve(r); });
        m_elsewhere.setHandler([](const TestServer::Request &) { return image(png(Qt::red)); });
        // Set before Main.qml loads, so the app talks to m_server.
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        // The style must be chosen before any QML is loaded.
        QQuickStyle::setStyle(u"Material"_s);
        // A stored session: its cookie goes to the service's API and never with a cover.
        auto secrets = std::make_shared<MemorySecretStore::Shared>();
        // A stored sid cookie lets start-up log in without the login screen.
        // searchShowsRowsAndCovers checks where this cookie is sent.
        secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"secret-session"})"_s);
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(secrets));
        // Covers are cached on disk under the temporary directory, which lives as long as the test
        // object.
        m_covers = std::make_unique<CoverNetworkFactory>(m_dir.filePath(u"covers"_s));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        // Set before load, so image requests from QML go through the factory's managers.
        m_engine->setNetworkAccessManagerFactory(m_covers.get());
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        // Main.qml must yield exactly one root object, the window.
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *app = m_window->property("app").value<QObject *>();
        // Start-up fetches the site and the user before ready turns true, so the wait is longer
        // than QTRY's default.
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);
        QTRY_VERIFY(find(u"searchView"_s));
        QVERIFY(AppState::shared().isLoggedIn());
    }

    void cleanupTestCase() { m_engine.reset(); }

    void searchShowsRowsAndCovers()
    {
        // Before any search, the empty prompt is showing.
        QVERIFY(find(u"searchEmpty"_s)->isVisible());
        QCOMPARE(find(u"searchEmpty"_s)->property("text").toString(), u"输入关键词开始搜索"_s);

        click(find(u"queryField"_s));
        // The text is typed with spaces around it. The request carries the trimmed text while the
        // field keeps what was typed.
        typeText(m_window, "  shanhai ");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(find(u"resultList"_s)->isVisible());
        QCOMPARE(targets("/api/search"), QByteArrayList{"/api/search?q=shanhai"});
        QCOMPARE(find(u"queryField"_s)->property("text").toString(), u"  shanhai "_s); // the field is kept
        QVERIFY(!find(u"searchError"_s)->isVisible());

        QQuickItem *first = find(u"resultRow_0"_s);
        QVERIFY(first);
        QCOMPARE(find(u"hitTitle"_s, first)->property("text").toString(), u"山海笔记"_s);
        QCOMPARE(find(u"hitAuthor"_s, first)->property("text").toString(), u"青木"_s);
        QVERIFY(find(u"hitIntro"_s, first)->isVisible());
        QQuickItem *second = find(u"resultRow_1"_s);
        // b2 has an empty author and no intro, and both rows are hidden.
        QVERIFY(!find(u"hitAuthor"_s, second)->isVisible()); // empty author: not shown
        QVERIFY(!find(u"hitIntro"_s, second)->isVisible());

        // b1 loads, b2 has no cover at all, b3 gets a 404 and fails, and b4's cross-origin
        // redirect also fails.
        QTRY_COMPARE(find(u"bookCover"_s, first)->property("form").toString(), u"ready"_s);
        QCOMPARE(find(u"bookCover"_s, second)->property("form").toString(), u"none"_s);
        QTRY_COMPARE(find(u"bookCover"_s, find(u"resultRow_2"_s))->property("form").toString(), u"failed"_s);
        QTRY_COMPARE(find(u"bookCover"_s, find(u"resultRow_3"_s))->property("form").toString(), u"failed"_s);
        QVERIFY(find(u"coverIcon"_s, find(u"resultRow_2"_s))->isVisible());

        // The covers went to the service without the session, and no redirect left its origin.
        QByteArrayList covers;
        for (const auto &r : m_server.requests()) {
            if (r.target.startsWith("/covers/")) {
                covers << r.target;
                // QVERIFY2 names the target of any cover request that carried a cookie.
                QVERIFY2(r.header("Cookie").isNull(), r.target.constData());
            } else if (r.target.startsWith("/api/search")) {
                QCOMPARE(r.header("Cookie"), "sid=secret-session"_ba);
            }
        }
        // Covers load concurrently, so their arrival order is sorted away before comparing.
        std::sort(covers.begin(), covers.end());
        QCOMPARE(covers, (QByteArrayList{"/covers/b1.png", "/covers/missing.png", "/covers/moved.png"}));
        QVERIFY(m_elsewhere.requests().isEmpty());
    }

    void ctrlFFocusesTheField()
    {
        // Clicking a title and then focusing the list makes sure the shortcut is not merely left
        // on an already focused field.
        click(find(u"hitTitle"_s, find(u"resultRow_0"_s)));
        find(u"resultList"_s)->forceActiveFocus();
        QVERIFY(!find(u"queryField"_s)->hasActiveFocus());
        QTest::keyClick(m_window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(find(u"queryField"_s)->hasActiveFocus());
    }

    void formatSheetSubmits()
    {
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        // No sheet object exists until a download button is clicked.
        QVERIFY(!find(u"searchView"_s)->property("formatSheet").value<QObject *>());
        click(find(u"downloadButton"_s, find(u"resultRow_0"_s)));
        // A QPointer turns null once the closed sheet is destroyed.
        QPointer<QObject> sheet = find(u"searchView"_s)->property("formatSheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The title is isolated inside the sentence (U+2068 … U+2069).
        QCOMPARE(find(u"sheetTitle"_s, sheet)->property("text").toString(),
                 u"选择下载格式 · \u2068山海笔记\u2069"_s);
        // Format buttons are enabled because nothing is being submitted.
        QVERIFY(find(u"format_txt"_s, sheet)->isEnabled());

        click(find(u"format_pdf"_s, sheet));
        QTRY_VERIFY(sheet.isNull()); // closed and gone
        QTRY_COMPARE(notices.count(), 1);
        // A single PDF submission for b1 and nothing else.
        QCOMPARE(m_submitted, QList<QByteArray>{R"({"book_id":"b1","format":"pdf"})"});
        QCOMPARE(notices.at(0).at(0).toString(), u"已提交：\u2068山海笔记\u2069（队列位置 #2）"_s);
        QCOMPARE(notices.at(0).at(1).toInt(), 3000);
        // The bottom notice shows the same text that was requested.
        QCOMPARE(find(u"bottomNotice"_s)->property("text").toString(),
                 u"已提交：\u2068山海笔记\u2069（队列位置 #2）"_s);
        // Row actions are enabled again once the submission has finished.
        QVERIFY(find(u"readButton"_s, find(u"resultRow_0"_s))->isEnabled());

        // Enter still reaches the search field once the sheet is gone.
        const qsizetype searches = targets("/api/search").size();
        click(find(u"queryField"_s));
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_COMPARE(targets("/api/search").size(), searches + 1);
        QTRY_VERIFY(find(u"resultList"_s)->isVisible());
    }

    void rowActionsDisabledWhileSubmitting()
    {
        QObject *controller = searchController();
        QQuickItem *read = find(u"readButton"_s, find(u"resultRow_1"_s));
        QQuickItem *download = find(u"downloadButton"_s, find(u"resultRow_1"_s));
        // Calls the controller slot through the meta-object while the sheet is closed. The wait
        // for the flag to set and clear is synchronous here.
        QVERIFY(QMetaObject::invokeMethod(controller, "submitSheetChoice", Q_ARG(QString, u"txt"_s)));
        QVERIFY(controller->property("submitting").toBool());
        // Row 1's buttons turn off too, although its book is not the one being submitted.
        QVERIFY(!read->isEnabled());
        QVERIFY(!download->isEnabled());
        QTRY_VERIFY(!controller->property("submitting").toBool());
        QVERIFY(read->isEnabled() && download->isEnabled());
        // Cleared so previewOpensTheReader can prove that the preview posts nothing.
        m_submitted.clear();
    }

    void previewOpensTheReader()
    {
        click(find(u"readButton"_s, find(u"resultRow_0"_s)));
        // The reader is pushed as the second page of the stack.
        QVERIFY(settleStack(2));
        QVERIFY(m_submitted.isEmpty()); // the running EPUB task is reused
        QQuickItem *reader = find(u"readerView"_s);
        QVERIFY(reader);
        // Task 21 comes from the lookup reply, the running EPUB task.
        QCOMPARE(reader->property("taskId").toLongLong(), 21);
        QTRY_VERIFY(find(u"chapterList"_s, reader)->isVisible());
        QCOMPARE(find(u"readerTitle"_s, reader)->property("text").toString(), u"山海笔记"_s);
        QVERIFY(find(u"startReadingButton"_s, reader)->isVisible());
        // Three chapters give rows 0 to 2.
        QVERIFY(find(u"chapterRow_2"_s, reader));
    }

    void readingWithTheKeyboard()
    {
        QQuickItem *reader = find(u"readerView"_s);
        QObject *controller = reader->property("controller").value<QObject *>();
        click(find(u"chapterRow_1"_s, reader));
        QTRY_VERIFY(find(u"chapterText"_s, reader)->isVisible());
        QCOMPARE(controller->property("currentIndex").toInt(), 1);
        // The counter is 1-based: index 1 of 3 shows "2 / 3".
        QCOMPARE(find(u"chapterCounter"_s, reader)->property("text").toString(), u"2 / 3"_s);
        // The chapter text is split into paragraphs at each newline.
        QTRY_COMPARE(qobject_cast<ReaderController *>(controller)->paragraphs()->stringList(),
                     (QStringList{u"第2章的正文。"_s, u"第二段。"_s}));
        QVERIFY(!find(u"startReadingButton"_s, reader)->isVisible());
        QVERIFY(find(u"previousButton"_s, reader)->isEnabled());

        QTest::keyClick(m_window, Qt::Key_Left);
        QCOMPARE(controller->property("currentIndex").toInt(), 0);
        QTRY_VERIFY(!controller->property("chapterLoading").toBool());
        QVERIFY(!find(u"previousButton"_s, reader)->isEnabled());
        // At index 0, Left is ignored and the index stays 0.
        QTest::keyClick(m_window, Qt::Key_Left); // disabled on the first chapter
        QCOMPARE(controller->property("currentIndex").toInt(), 0);

        QTest::keyClick(m_window, Qt::Key_Right);
        QTest::keyClick(m_window, Qt::Key_Right);
        QCOMPARE(controller->property("currentIndex").toInt(), 2);
        QTest::keyClick(m_window, Qt::Key_Right); // no chapter after the last
        QCOMPARE(controller->property("currentIndex").toInt(), 2);
        QTRY_COMPARE(find(u"chapterTitle"_s, reader)->property("text").toString(), u"第三章 山中"_s);

        // Starts at 17. Ctrl+= and Ctrl++ each add one, giving 19, and the chapter title is then
        // drawn at 22 px.
        QCOMPARE(controller->property("fontSize").toReal(), 17.0);
        QTest::keyClick(m_window, Qt::Key_Equal, Qt::ControlModifier);
        QTest::keyClick(m_window, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(controller->property("fontSize").toReal(), 19.0);
        QCOMPARE(find(u"chapterTitle"_s, reader)->property("font").value<QFont>().pixelSize(), 22);
        // Ten presses from 19 stop at 13. The smaller button being disabled marks 13 as the floor.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(m_window, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(controller->property("fontSize").toReal(), 13.0);
        QVERIFY(!find(u"smallerButton"_s, reader)->isEnabled());
        click(find(u"largerButton"_s, reader));
        QCOMPARE(controller->property("fontSize").toReal(), 14.0);

        // Escape leaves reading. The chapter list scrolls to its top, where contentY equals minus
        // topMargin.
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(!controller->property("reading").toBool());
        QVERIFY(find(u"chapterList"_s, reader)->isVisible());
        QVERIFY(find(u"startReadingButton"_s, reader)->isVisible());
        QCOMPARE(find(u"chapterListView"_s, reader)->property("contentY").toReal(),
                 -find(u"chapterListView"_s, reader)->property("topMargin").toReal());

        // Start reading always opens index 0, even after the last chapter read was index 2.
        click(find(u"startReadingButton"_s, reader)); // the first chapter, not the last one read
        QCOMPARE(controller->property("currentIndex").toInt(), 0);
        click(find(u"contentsButton"_s, reader));
        QVERIFY(!controller->property("reading").toBool());

        // Pulling the list down reloads the book.
        const qsizetype loads = targets("/api/book/21/meta").size();
        QQuickItem *list = find(u"chapterListView"_s, reader);
        const QPoint start = list->mapToScene(QPointF(list->width() / 2, 60)).toPoint();
        QTest::mousePress(m_window, Qt::LeftButton, {}, start);
        for (int dy = 10; dy <= 220; dy += 10)
            QTest::mouseMove(m_window, start + QPoint(0, dy), 10);
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, start + QPoint(0, 220), 10);
        QTRY_COMPARE(targets("/api/book/21/meta").size(), loads + 1);
        QTRY_VERIFY(find(u"chapterList"_s, reader)->isVisible());
        QCOMPARE(controller->property("chapterCount").toInt(), 3);

        QPointer<QQuickItem> page(reader);
        // Alt+Left pops the reader. The QPointer turns null once the page is destroyed.
        QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(settleStack(1));
        QTRY_VERIFY(page.isNull());
        QVERIFY(find(u"resultList"_s)->isVisible()); // the search screen as it was
    }

    void secondStartUsesTheCoverCache()
    {
        // A fresh factory on the same folder stands for the next start of the client.
        const qsizetype before = targets("/covers/b1.png").size();
        // Exactly one request for b1's cover over the whole run, even though formatSheetSubmits
        // searched again and redrew the rows.
        QCOMPARE(before, 1);
        CoverNetworkFactory again(m_covers->directory());
        // The manager is created with no parent, so it is deleted by hand after its reply.
        QNetworkAccessManager *manager = again.create(nullptr);
        QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(m_server.baseUrl() + u"/covers/b1.png"_s)));
        QTRY_VERIFY(reply->isFinished());
        // The reply comes from the disk cache and the server receives no new request, as the next
        // comparison confirms.
        QCOMPARE(reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool(), true);
        QCOMPARE(QImage::fromData(reply->readAll()).pixelColor(5, 5), QColor(Qt::darkCyan));
        QCOMPARE(targets("/covers/b1.png").size(), before);
        delete reply;
        delete manager;
    }
};

QTEST_MAIN(SearchScreensTest)
#include "tst_searchscreens.moc"
