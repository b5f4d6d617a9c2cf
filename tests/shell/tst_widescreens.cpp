// The window at the three widths of the size classes (420, 800 and 1,400 px, and 1,600 for a
// third column): which navigation is shown, the bounded and centred content column, the grid
// columns, and no card whose texts and buttons overlap; the keyboard on the real window (Enter
// and Space on a focused control, Ctrl+1/2/3, Ctrl+F from each destination, F5, Esc, Tab in
// reading order, the focus ring); the search that finds nothing; and the site information
// following the service (loaded once it answers again, reloaded after the settings are saved).
// One window runs through the functions in order, against a scripted local service.

#include "coro_test.h"
#include "memory_secret_store.h"
#include "quick_find.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "state/theme.h"
#include "test_server.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Links the Tarvo QML module into the test, so the engine can load its Main.qml from the qrc path.
Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// Five results, some without author or intro and one with a very long title, so result cards are
// laid out with texts of different lengths.
const QByteArray SearchReply = R"({"items":[
    {"book_id":"1001","title":"山海笔记","author":"青木长歌","intro":"少年误入山海之间的古老驿站，从一本残缺的笔记开始，走遍九州。"},
    {"book_id":"1002","title":"书店打烊以后","author":"林间"},
    {"book_id":"1003","title":"剑起青萍：一个名字很长很长需要两行才能放下的武侠故事，再长一点也无妨"},
    {"book_id":"1004","title":"星河渡口","author":"夏至未至","intro":"一艘开往银河尽头的渡船。"},
    {"book_id":"1005","title":"雪落无声","author":"北辰"}]})";

// One task in each state: queued with a position, running with chapter progress, done with a
// download URL, failed with an error, and canceled without an author. Several titles are long, so
// card layouts are exercised at each width.
const QByteArray TaskList = R"({"running":1,"queued":1,"items":[
    {"id":108,"title":"山海笔记","author":"青衫","format":"epub","state":"queued","position":2,"username":"alice"},
    {"id":107,"title":"书店打烊以后","author":"林晚","format":"txt","state":"running","username":"alice",
     "progress":{"chapter_total":32,"saved_chapters":12,"phase":"下载章节"}},
    {"id":106,"title":"长安十二时辰外传：一部书名很长很长的小说","author":"佚名","format":"pdf",
     "state":"done","download_url":"/files/106.pdf","username":"alice"},
    {"id":103,"title":"失落的星图","author":"北辰","format":"epub","state":"failed","error":"第 7 章获取失败","username":"alice"},
    {"id":102,"title":"无人知晓的结局","format":"txt","state":"canceled","username":"alice"}]})";

// An overlap of half a pixel or less in either direction is ignored, so items that share an edge
// or meet through rounding do not count; rects touching at x = 100 give an overlap 0 wide.
bool intersects(const QRectF &a, const QRectF &b)
{
    const QRectF overlap = a.intersected(b);
    return overlap.width() > 0.5 && overlap.height() > 0.5;
}

// Maps the item's own bounds to window coordinates, so items under different parents can be
// compared.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Matches every Qt Quick Controls button type, switches included, by the C++ base class name.
bool isButton(const QQuickItem *item) { return item->inherits("QQuickAbstractButton"); }

// Visible all the way up to the window, with a size.
bool shown(const QQuickItem *item)
{
    // A null item counts as not shown, so the result of a failed find can be passed in; zero
    // width, zero height or zero opacity also count as hidden.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0 && item->opacity() > 0;
}

// The texts and buttons drawn inside `card` (a button's own label counts as the button).
QList<QQuickItem *> textsAndButtons(QQuickItem *card)
{
    QList<QQuickItem *> found;
    // std::function lets the lambda call itself; a hidden child is skipped together with its
    // subtree.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (!shown(child))
                continue;
            if (isButton(child)) {
                found << child;
                continue; // its label and icon are the button
            }
            // Only non-empty texts are collected, so an empty label takes part in no overlap
            // check.
            if (child->inherits("QQuickText") && !child->property("text").toString().isEmpty())
                found << child;
            // Non-button items, texts included, are searched further for nested texts and buttons.
            walk(child);
        }
    };
    walk(card);
    return found;
}

} // namespace

class WideScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Local service; the handler set in initTestCase answers each request from the fields below.
    TestServer m_server;
    // Owns the window; reset in cleanupTestCase, so the QML tree is gone before the server and the
    // temporary directory are destroyed.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    // Starts true, so the window first loads while every request is dropped;
    // siteInfoLoadsOnceTheServiceAnswers sets it false for every later function.
    bool m_down = true;
    // The title the site and settings replies report; a settings POST replaces it with the posted
    // site_title, so later GETs return the saved value.
    QByteArray m_siteTitle = "书站";

    QQuickItem *find(const QString &name, QObject *under = nullptr) const
    {
        return findNamed(m_window, name, under);
    }
    void click(QQuickItem *item) { clickItem(m_window, item); }
    // Callers pass the method and path, such as "GET /api/search", so a prefix matches requests
    // with any query string.
    int count(const QByteArray &prefix) const
    {
        const auto targets = m_server.targets();
        return int(std::count_if(targets.cbegin(), targets.cend(),
                                 [&](const QByteArray &t) { return t.startsWith(prefix); }));
    }
    int currentIndex() const { return find(u"destinations"_s)->property("currentIndex").toInt(); }
    QQuickItem *destination(int index) const
    {
        // Indices 0, 1 and 2 are the search, tasks and mine views, in the same order as Ctrl+1,
        // Ctrl+2 and Ctrl+3.
        static const QString names[] = {u"searchView"_s, u"tasksView"_s, u"mineView"_s};
        return find(names[index]);
    }
    // Takes an int so callers can write Qt::Key_1 + i; key codes 1 to 3 are consecutive.
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(m_window, Qt::Key(key), modifiers);
    }

    void setWidth(int width)
    {
        // The height stays at 900, so only the width decides the size class.
        m_window->resize(width, 900);
        // The resize takes effect asynchronously, so the width is polled until the window reports
        // it.
        QTRY_COMPARE(m_window->width(), width);
        QTest::qWait(50); // bindings, layouts and the grid's row height settle
    }

    // The cards named `prefix`N shown in the destination, by position.
    QList<QQuickItem *> cards(QQuickItem *under, const QString &prefix) const
    {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                // A hidden item is skipped with its subtree; a matching item is not searched
                // further, so nothing inside a card is counted as another card.
                if (!child->isVisible())
                    continue;
                if (child->objectName().startsWith(prefix))
                    found << child;
                else
                    walk(child);
            }
        };
        walk(under);
        return found;
    }

    void checkNoOverlap(QQuickItem *card)
    {
        const QList<QQuickItem *> items = textsAndButtons(card);
        // A card with no shown text or button fails, so an empty or collapsed card cannot pass the
        // checks below trivially.
        QVERIFY2(!items.isEmpty(), qPrintable(card->objectName()));
        const QRectF frame = sceneRect(card);
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QRectF a = sceneRect(items[i]);
            // Every item must lie inside the card, with half a pixel of tolerance on each side;
            // each pair is then compared only once, j starting after i.
            QVERIFY2(
                frame.adjusted(-0.5, -0.5, 0.5, 0.5).contains(a),
                qPrintable(card->objectName() + u": "_s + items[i]->objectName() + u" leaves the card"_s));
            for (qsizetype j = i + 1; j < items.size(); ++j) {
                QVERIFY2(!intersects(a, sceneRect(items[j])),
                         qPrintable(card->objectName() + u": "_s + items[i]->objectName() + u" ("_s
                                    + items[i]->property("text").toString() + u") overlaps "_s
                                    + items[j]->objectName() + u" ("_s + items[j]->property("text").toString()
                                    + u")"_s));
            }
        }
    }

    // Cards in `columns` columns, centred in the content right of the navigation, each at most
    // `maxWidth` wide, none of their texts and buttons overlapping.
    void checkCards(const QList<QQuickItem *> &found, int columns, qreal maxCardWidth, qreal contentLeft)
    {
        // At least two cards are needed to measure columns and centring.
        QVERIFY(found.size() >= 2);
        QList<qreal> lefts;
        // Sentinels that the first counted card's edges replace.
        qreal left = 1e9, right = -1e9;
        for (QQuickItem *card : found) {
            const QRectF r = sceneRect(card);
            // Cards scrolled wholly above or below the window are skipped, so only the rows shown
            // count towards columns and centring.
            if (r.bottom() < 0 || r.top() > m_window->height())
                continue;
            // Each distinct left edge is a column, edges within a pixel being the same; lefts 96,
            // 96.4 and 656 give two columns.
            if (!std::any_of(lefts.cbegin(), lefts.cend(), [&](qreal x) { return qAbs(x - r.left()) < 1; }))
                lefts << r.left();
            left = std::min(left, r.left());
            right = std::max(right, r.right());
            QVERIFY2(r.width() <= maxCardWidth + 0.5, qPrintable(card->objectName()));
            checkNoOverlap(card);
        }
        QCOMPARE(lefts.size(), columns);
        // Centred in the content (within a pixel, the grid's cells are whole pixels).
        const qreal gapLeft = left - contentLeft;
        // The left gap is measured from contentLeft and the right one from the window edge;
        // content 80 to 1400 with cards from 140 to 1340 gives 60 and 60.
        const qreal gapRight = m_window->width() - right;
        QVERIFY2(qAbs(gapLeft - gapRight) <= 1.5, qPrintable(u"%1 vs %2"_s.arg(gapLeft).arg(gapRight)));
        // At least a 16 px margin, with half a pixel for rounding.
        QVERIFY(gapLeft >= 15.5);
    }

    // One round of Tab on a page opened on top: every control is on the page, and in reading
    // order from the top left.
    void checkTabOrder(QQuickItem *page)
    {
        QList<QQuickItem *> cycle;
        // Bounded at 300 presses, so a chain that never comes back still ends.
        for (int step = 0; step < 300; ++step) {
            key(Qt::Key_Tab);
            QQuickItem *focused = m_window->activeFocusItem();
            QVERIFY(focused);
            // Back at the first control collected: one full round is done.
            if (!cycle.isEmpty() && focused == cycle.first())
                break;
            // Focus outside the page is not collected, but the round goes on.
            if (!page->isAncestorOf(focused))
                continue; // a list's own viewport, say
            // Reaching an already collected control other than the first also ends the round.
            if (cycle.contains(focused))
                break;
            cycle << focused;
        }
        QVERIFY(cycle.size() >= 3);
        // Two rects overlapping vertically are one row and ordered by left edge, otherwise by top;
        // tops 10–40 and 20–50 are one row.
        const auto readingLess = [](QQuickItem *a, QQuickItem *b) {
            const QRectF ra = sceneRect(a), rb = sceneRect(b);
            const bool sameRow = rb.top() < ra.bottom() && ra.top() < rb.bottom();
            return sameRow ? ra.left() < rb.left() : ra.top() < rb.top();
        };
        // The round may start anywhere, so it is rotated to begin at the control that comes first
        // in reading order.
        std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end(), readingLess), cycle.end());
        for (qsizetype i = 1; i < cycle.size(); ++i) {
            QVERIFY2(shown(cycle[i]), qPrintable(cycle[i]->objectName()));
            QVERIFY2(readingLess(cycle[i - 1], cycle[i]),
                     qPrintable(cycle[i - 1]->objectName() + u" before "_s + cycle[i]->objectName()));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Answers by target; while m_down is set, every request is dropped without a reply.
        m_server.setHandler([this](const TestServer::Request &request) {
            const QByteArray path = request.target;
            if (m_down)
                return Response::dropped();
            if (path == "/api/site")
                return Response::json(200, R"({"site_title":")" + m_siteTitle + R"(","site_owner":"老王"})");
            if (path == "/api/me")
                return Response::json(401, R"({"error":"未登录"})");
            // Tested before the general search prefix, so the query "nothing" gets an empty list;
            // searchWithoutResultsSaysWhatWasLookedFor relies on it.
            if (path.startsWith("/api/search?q=nothing"))
                return Response::json(200, R"({"items":[]})");
            if (path.startsWith("/api/search"))
                return Response::json(200, SearchReply);
            if (path == "/api/tasks")
                return Response::json(200, TaskList);
            if (path == "/api/admin/info")
                return Response::json(200, R"({"queued":1,"running":1,"tasks":5,"users":3,"max_queue_len":50,
                    "download_ttl_hours":24,"site_title":"书站"})");
            // GET reads the settings; any other method on this path is taken as a save below.
            if (path == "/api/admin/settings" && request.method == "GET")
                return Response::json(200, R"({"site_title":")" + m_siteTitle + R"(","site_owner":"老王",
                    "max_queue_len":50,"download_ttl_hours":24,"disabled":false,"maintenance":false})");
            if (path == "/api/admin/settings") {
                const QJsonObject body = QJsonDocument::fromJson(request.body).object();
                // Keeps the posted title, so later site and settings GETs report the saved value.
                m_siteTitle = body.value(u"site_title"_s).toString().toUtf8();
                return Response::json(200, R"({"ok":true})");
            }
            if (path == "/api/admin/users")
                return Response::json(
                    200, R"({"items":[{"username":"alice","is_admin":true},{"username":"bob"}]})");
            return Response::json(404, R"({"error":"未找到"})");
        });
        // Set before Main.qml is loaded, so the window's requests reach the local server.
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        // The style is chosen before the engine loads any controls, since it cannot change
        // afterwards.
        QQuickStyle::setStyle(u"Material"_s);
        // Preferences in a file of the temporary directory and secrets in memory, so the run reads
        // only its own preferences.
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecretStore::Shared>()));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *app = m_window->property("app").value<QObject *>();
        // Start-up may take up to 15 s; with every request still dropped, it ends without a site
        // configuration.
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);
        // Pages on the stack are 1 here and 2 after a page is opened on top.
        QVERIFY(settlePageStack(m_window, 1));
    }

    // Destroys the QML tree while the server and its handler still exist.
    void cleanupTestCase() { m_engine.reset(); }

    // Started while the service was down: the line says so; the task list's next refresh
    // reaches the service, and the site information follows by itself.
    void siteInfoLoadsOnceTheServiceAnswers()
    {
        // Relies on initTestCase having started the window while the service dropped every
        // request.
        QCOMPARE(find(u"siteInfoText"_s)->property("text").toString(), u"加载失败，点击重试"_s);
        // From here on the service answers, for this function and every later one.
        m_down = false;
        QTRY_VERIFY_WITH_TIMEOUT(AppState::shared().hasSiteConfig(), 8000);
        QTRY_COMPARE(find(u"siteInfoText"_s)->property("text").toString(),
                     u"\u2068书站\u2069 · \u2068老王\u2069"_s);
        QVERIFY(count("GET /api/tasks") >= 1);
    }

    void layouts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<int>("columns");
        // The rail shows from 800 up; one column up to 800, two at 1400 and three at 1600.
        QTest::newRow("compact 420") << 420 << false << 1;
        QTest::newRow("medium 800") << 800 << true << 1;
        QTest::newRow("expanded 1400") << 1400 << true << 2;
        QTest::newRow("expanded 1600") << 1600 << true << 3;
    }

    void layouts()
    {
        QFETCH(int, width);
        QFETCH(bool, rail);
        QFETCH(int, columns);
        // The user is set directly because /api/me answers 401; as administrator the admin views
        // are available.
        AppState::shared().setUser(
            User::fromJson(QJsonObject{{u"username"_s, u"alice"_s}, {u"is_admin"_s, true}}));
        // The search runs once for all rows; later rows reuse the results already shown.
        if (count("GET /api/search") == 0) {
            QMetaObject::invokeMethod(destination(0), "runSearch", Q_ARG(QString, u"shanhai"_s));
            QTRY_VERIFY(destination(0)->property("answeredQuery").toString() == u"shanhai"_s);
        }
        setWidth(width);

        QCOMPARE(find(u"navigationBar"_s)->isVisible(), !rail);
        // The rail may not exist when hidden; shown() also treats a null item as hidden.
        QCOMPARE(shown(find(u"navigationRail"_s)), rail); // made only when shown
        // The rail is 80 px wide, so content starts at x = 80 with it and at 0 without.
        const qreal contentLeft = rail ? 80 : 0;
        if (rail) {
            // The same three destinations, the selected one marked.
            for (int i = 0; i < 3; ++i)
                QVERIFY(shown(find(u"rail_%1"_s.arg(i))));
            QVERIFY(find(u"rail_0"_s)->property("current").toBool());
        }
        QCOMPARE(destination(0)->mapToScene(QPointF(0, 0)).x(), contentLeft);

        // Lists and forms at most 720 wide; a card of a grid at most 540.
        const qreal maxCard = columns == 1 ? 720 : 540;
        QTest::keyClick(m_window, Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(!cards(destination(0), u"resultRow_"_s).isEmpty());
        checkCards(cards(destination(0), u"resultRow_"_s), columns, maxCard, contentLeft);
        if (width == 420) {
            // The narrow layout as it always was: cards 16 from both edges.
            const QRectF r = sceneRect(find(u"resultRow_0"_s));
            // At 420 px a card spans 16 + 388 + 16.
            QCOMPARE(r.left(), 16.0);
            QCOMPARE(r.width(), 420.0 - 32);
        }

        QTest::keyClick(m_window, Qt::Key_2, Qt::ControlModifier);
        QTRY_VERIFY(cards(destination(1), u"taskCard_"_s).size() >= 2);
        // Lets the grid settle after the task cards appear.
        QTest::qWait(50);
        checkCards(cards(destination(1), u"taskCard_"_s), columns, maxCard, contentLeft);

        QTest::keyClick(m_window, Qt::Key_3, Qt::ControlModifier);
        QTRY_VERIFY(find(u"accountCard"_s)->isVisible());
        // The account and settings cards stay in one column at every width, at most 720 wide.
        checkCards({find(u"accountCard"_s), find(u"settingsCard"_s, destination(2))}, 1, 720, contentLeft);
        // Returns to search, so the next row starts from there.
        QTest::keyClick(m_window, Qt::Key_1, Qt::ControlModifier);
    }

    void adminCards_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("compact 420") << 420 << false;
        QTest::newRow("medium 800") << 800 << false;
        QTest::newRow("expanded 1400") << 1400 << true;
    }

    void adminCards()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        setWidth(width);
        Navigator::shared().open(u"AdminPanel"_s);
        // Opening AdminPanel puts a second page on the stack.
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *page = find(u"adminPanel"_s);
        QTRY_VERIFY(shown(find(u"settingsCard"_s, page)));
        QQuickItem *overview = find(u"overviewCard"_s, page);
        QQuickItem *settings = find(u"settingsCard"_s, page);
        // Waits for the overview to load its content before positions are measured.
        QTRY_VERIFY(overview->height() > 100);
        QTest::qWait(100); // the layouts of the loaded cards are polished
        const QRectF o = sceneRect(overview), s = sceneRect(settings);
        if (sideBySide) {
            // Side by side: same top, overview left of settings; stacked: same left, overview
            // above.
            QCOMPARE(o.top(), s.top());
            QVERIFY(o.right() < s.left());
        } else {
            QCOMPARE(o.left(), s.left());
            QVERIFY(o.bottom() < s.top());
        }
        QVERIFY(!intersects(o, s));
        // The page keeps its back navigation, with a name and a tooltip text.
        QQuickItem *back = find(u"backButton"_s, page);
        QVERIFY(shown(back));
        QCOMPARE(back->property("text").toString(), u"返回"_s);
        checkNoOverlap(overview);
        checkNoOverlap(settings);
        click(back);
        // Back on the main page, so later functions start there.
        QVERIFY(settlePageStack(m_window, 1));
    }

    void ctrlDigitsSwitchDestinations()
    {
        setWidth(420);
        // Going back to 0 and to 2 a second time checks returning as well as moving on.
        for (int i : {1, 2, 0, 2}) {
            key(Qt::Key_1 + i, Qt::ControlModifier);
            QCOMPARE(currentIndex(), i);
            QVERIFY(destination(i)->isVisible());
        }
        // Leaves the search destination selected.
        key(Qt::Key_1, Qt::ControlModifier);
    }

    void ctrlFGoesToTheSearchField_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("width");
        // Six rows: each destination at a compact and an expanded width.
        for (int width : {420, 1400}) {
            for (int from : {0, 1, 2})
                QTest::addRow("from %d at %d", from, width) << from << width;
        }
    }

    void ctrlFGoesToTheSearchField()
    {
        QFETCH(int, from);
        QFETCH(int, width);
        setWidth(width);
        key(Qt::Key_1 + from, Qt::ControlModifier);
        QCOMPARE(currentIndex(), from);
        // Starts from no focused control, so the shortcut itself must move focus.
        m_window->contentItem()->forceActiveFocus();

        key(Qt::Key_F, Qt::ControlModifier);

        QCOMPARE(currentIndex(), 0);
        QQuickItem *field = find(u"queryField"_s);
        QTRY_VERIFY(field->hasActiveFocus());
        // Reached from the keyboard, the field shows its focus although a click would not.
        QVERIFY(field->property("focusShown").toBool());
        // The whole text is selected, so typing replaces the last query; an empty field passes
        // with both empty.
        QCOMPARE(field->property("selectedText").toString(), field->property("text").toString());
    }

    void enterAndSpacePressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void enterAndSpacePressTheFocusedButton()
    {
        QFETCH(int, key);
        setWidth(420);
        WideScreensTest::key(Qt::Key_1, Qt::ControlModifier);
        // Taken before the press, so only the request the key causes is counted.
        const int searches = count("GET /api/search");
        // Sets the query directly, without typing.
        find(u"queryField"_s)->setProperty("text", u"shanhai"_s);
        QQuickItem *button = find(u"searchButton"_s);
        // A Tab reason makes the control treat it as keyboard focus, which visualFocus reports.
        button->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(button->property("visualFocus").toBool());
        QTest::keyClick(m_window, Qt::Key(key));
        QTRY_COMPARE(count("GET /api/search"), searches + 1);

        // A navigation destination, the bar's and the rail's.
        find(u"nav_2"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(currentIndex(), 2);
        // The rail exists only in the wider layout, so the width changes before rail_1 is focused.
        setWidth(1400);
        find(u"rail_1"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(currentIndex(), 1);

        // The day-mode switch flips, and a second press flips it back.
        WideScreensTest::key(Qt::Key_3, Qt::ControlModifier);
        // Compared with the mode found, so the check holds whatever earlier functions left.
        const bool day = AppState::shared().dayMode();
        find(u"dayModeSwitch"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(AppState::shared().dayMode(), !day);
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(AppState::shared().dayMode(), day);
        WideScreensTest::key(Qt::Key_1, Qt::ControlModifier);
    }

    void focusRingShowsKeyboardFocusOnly_data()
    {
        QTest::addColumn<bool>("day");
        QTest::newRow("night") << false;
        QTest::newRow("day") << true;
    }

    void focusRingShowsKeyboardFocusOnly()
    {
        QFETCH(bool, day);
        // Switches only when the mode differs, so the rows run in night and then day mode.
        if (AppState::shared().dayMode() != day)
            runSync(AppState::shared().toggleDayMode());
        QTRY_COMPARE(AppTheme::shared().pageBackground().rgba(), Palette::PageBackground.pick(day));
        setWidth(1400);
        for (const QString &name : {u"searchButton"_s, u"rail_2"_s}) {
            QQuickItem *control = find(name);
            QQuickItem *ring = find(u"focusRing"_s, control);
            QVERIFY2(ring, qPrintable(name));
            control->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY2(ring->isVisible(), qPrintable(name));
            // Two pixels in the primary colour, which stands out from the page in both themes.
            QCOMPARE(ring->property("border").value<QObject *>()->property("width").toInt(), 2);
            const QColor ringColor =
                ring->property("border").value<QObject *>()->property("color").value<QColor>();
            const QColor page = m_window->property("color").value<QColor>();
            // Lightness differs by more than 0.3 on the 0 to 1 scale.
            QVERIFY(qAbs(ringColor.lightnessF() - page.lightnessF()) > 0.3);
            // Focus given by a click shows no ring.
            find(u"queryField"_s)->forceActiveFocus(Qt::MouseFocusReason);
            QVERIFY2(!ring->isVisible(), qPrintable(name));
            // A click gives the control focus, yet the ring stays hidden.
            click(control);
            QVERIFY2(control->hasActiveFocus(), qPrintable(name));
            QVERIFY2(!ring->isVisible(), qPrintable(name));
            key(Qt::Key_1, Qt::ControlModifier);
        }
        // Leaves no control focused for the next function.
        m_window->contentItem()->forceActiveFocus();
    }

    void f5ReloadsTheScreenShown_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("search: the last search") << 0 << "GET /api/search?q=shanhai"_ba;
        QTest::newRow("tasks: the task list") << 1 << "GET /api/tasks"_ba;
        QTest::newRow("mine: the site information") << 2 << "GET /api/site"_ba;
    }

    void f5ReloadsTheScreenShown()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, request);
        setWidth(420);
        // Runs a search in every row, so the search destination has a last query for F5 to repeat.
        QMetaObject::invokeMethod(destination(0), "runSearch", Q_ARG(QString, u"shanhai"_s));
        key(Qt::Key_1 + index, Qt::ControlModifier);
        // Lets requests from switching destinations finish before the count.
        QTest::qWait(100);
        const int before = count(request);
        key(Qt::Key_F5);
        QTRY_VERIFY(count(request) > before);
        // F5 reloads without changing the destination.
        QCOMPARE(currentIndex(), index);
    }

    void escClosesTheTopDialogOrSheet()
    {
        setWidth(1400);
        key(Qt::Key_3, Qt::ControlModifier);
        QObject *dialog = find(u"mineView"_s)->findChild<QObject *>(u"siteDialog"_s);
        click(find(u"siteInfoRow"_s));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // Centred on the content right of the rail.
        auto *popupItem = dialog->property("contentItem").value<QQuickItem *>()->parentItem();
        const QRectF r = sceneRect(popupItem);
        // Gaps from the rail's edge at 80 and from the window edge at 1400 must match; a popup 400
        // wide sits at 540.
        QVERIFY(qAbs((r.left() - 80) - (1400 - r.right())) <= 1.5);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        key(Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(find(u"resultRow_0"_s));
        // The download button of the first result opens the format sheet.
        click(find(u"downloadButton"_s, find(u"resultRow_0"_s)));
        QQuickItem *search = destination(0);
        QTRY_VERIFY(search->property("formatSheet").value<QObject *>());
        QObject *sheet = search->property("formatSheet").value<QObject *>();
        QTRY_VERIFY(sheet->property("opened").toBool());
        key(Qt::Key_Escape);
        // Esc removes the sheet: the property turns null, not just hidden.
        QTRY_VERIFY(!search->property("formatSheet").value<QObject *>());
    }

    // Tab visits every control of the destination shown, top to bottom and left to right,
    // and the destinations of the navigation in their order.
    void tabFollowsReadingOrder_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("width");
        for (int width : {420, 1400}) {
            for (int index : {0, 1, 2})
                QTest::addRow("destination %d at %d", index, width) << index << width;
        }
    }

    void tabFollowsReadingOrder()
    {
        QFETCH(int, index);
        QFETCH(int, width);
        setWidth(width);
        key(Qt::Key_1 + index, Qt::ControlModifier);
        QTest::qWait(200);
        QQuickItem *page = destination(index);
        m_window->contentItem()->forceActiveFocus();

        // One round of the tab chain, then cut where the content starts.
        QList<QQuickItem *> cycle;
        // Bounded at 200 presses; a round ends when focus returns to the first control.
        for (int step = 0; step < 200; ++step) {
            key(Qt::Key_Tab);
            QQuickItem *focused = m_window->activeFocusItem();
            QVERIFY(focused);
            if (!cycle.isEmpty() && focused == cycle.first())
                break;
            // Every control Tab reaches must be shown.
            QVERIFY2(shown(focused), qPrintable(focused->objectName()));
            cycle << focused;
        }
        const auto inContent = [&](QQuickItem *item) { return page->isAncestorOf(item); };
        qsizetype start = 0;
        // Finds where the destination's run begins, wrapping round; [nav_0, nav_1, nav_2, a, b]
        // gives 3, and [a, b, nav_0, nav_1, nav_2] gives 0.
        while (start < cycle.size()
               && !(inContent(cycle[start]) && !inContent(cycle[(start + cycle.size() - 1) % cycle.size()])))
            ++start;
        // If every control or none lies in the destination, there is no start and the check fails.
        QVERIFY2(start < cycle.size(), "no control of the destination is reached by Tab");
        std::rotate(cycle.begin(), cycle.begin() + start, cycle.end());

        // The destination's controls come as one run, in reading order.
        QList<QQuickItem *> content;
        while (!cycle.isEmpty() && inContent(cycle.first()))
            content << cycle.takeFirst();
        QVERIFY(content.size() >= 2);
        // Nothing after the run belongs to the destination, so its controls form one block.
        QVERIFY(std::none_of(cycle.cbegin(), cycle.cend(), inContent));
        for (qsizetype i = 1; i < content.size(); ++i) {
            const QRectF a = sceneRect(content[i - 1]), b = sceneRect(content[i]);
            const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
            // The next control is in the same row to the right, or starts at or below the previous
            // bottom, with 1 px tolerance.
            QVERIFY2(sameRow ? b.left() > a.left() : b.top() >= a.bottom() - 1,
                     qPrintable(content[i - 1]->objectName() + u" before "_s + content[i]->objectName()));
        }
        // Then the navigation, in its order (the bar below the content; the rail, on the left,
        // comes round to the content again).
        QStringList names;
        for (QQuickItem *item : std::as_const(cycle))
            names << item->objectName();
        // This function uses only 420 and 1400, so under 600 means the bar and otherwise the rail.
        const QString prefix = width < 600 ? u"nav_"_s : u"rail_"_s;
        QCOMPARE(names, (QStringList{prefix + u"0"_s, prefix + u"1"_s, prefix + u"2"_s}));
        m_window->contentItem()->forceActiveFocus();
    }

    // Icon-only buttons say what they do: an accessible name, and the same text as a tooltip
    // on hover and on keyboard focus. Pages opened on top take Tab in reading order too.
    void iconButtonsAndPushedPages()
    {
        setWidth(1400);
        Navigator::shared().open(u"AdminPanel"_s);
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *page = find(u"adminPanel"_s);
        QTRY_VERIFY(shown(find(u"deleteButton"_s, page)));
        QTest::qWait(100);

        QList<QQuickItem *> iconButtons;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (!shown(child))
                    continue;
                if (isButton(child) && child->property("display").toInt() == 0 /* IconOnly */)
                    iconButtons << child;
                walk(child);
            }
        };
        walk(page);
        QVERIFY(iconButtons.size() >= 4); // back, the row buttons, create
        for (QQuickItem *button : std::as_const(iconButtons)) {
            const QString text = button->property("text").toString();
            QVERIFY2(!text.isEmpty(), qPrintable(button->objectName()));
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible);
            // The accessible name equals the text, so a screen reader reads the same words as the
            // tooltip.
            QCOMPARE(accessible->text(QAccessible::Name), text);
        }

        // The tooltip, on keyboard focus (and on hover: the same Loader).
        QQuickItem *back = find(u"backButton"_s, page);
        back->forceActiveFocus(Qt::TabFocusReason);
        // A text "返回" shown inside a popup (the tooltip).
        const auto visibleTip = [&]() -> QQuickItem * {
            // Breadth-first walk whose flag is set once any ancestor is a popup item, so only
            // texts inside popups match.
            QList<QPair<QQuickItem *, bool>> pending{{m_window->contentItem(), false}};
            while (!pending.isEmpty()) {
                const auto [item, inPopup] = pending.takeFirst();
                // A hidden item is skipped together with everything under it.
                if (!item->isVisible())
                    continue;
                if (inPopup && item->inherits("QQuickText") && item->property("text").toString() == u"返回"_s)
                    return item;
                for (QQuickItem *child : item->childItems())
                    pending.append({child, inPopup || item->inherits("QQuickPopupItem")});
            }
            return nullptr;
        };
        // The tooltip may appear after a delay, so it is polled.
        QTRY_VERIFY(visibleTip());

        checkTabOrder(page);
        click(back);
        QVERIFY(settlePageStack(m_window, 1));

        Navigator::shared().open(u"LoginView"_s);
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *login = find(u"loginView"_s);
        // The username field takes focus when the login page opens.
        QTRY_VERIFY(find(u"usernameField"_s, login)->hasActiveFocus());
        checkTabOrder(login);
        // Alt+Left goes back, closing the login page.
        key(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(settlePageStack(m_window, 1));
    }

    void searchWithoutResultsSaysWhatWasLookedFor()
    {
        setWidth(420);
        key(Qt::Key_1, Qt::ControlModifier);
        key(Qt::Key_F, Qt::ControlModifier);
        // Types every character, the spaces round the word included; the expected message shows
        // only "nothing".
        for (const char c : QByteArrayLiteral("  nothing "))
            QTest::keyClick(m_window, c);
        key(Qt::Key_Return);
        QQuickItem *empty = find(u"searchEmpty"_s);
        QTRY_VERIFY(empty->isVisible());
        // The looked-for word is again wrapped in directional isolates.
        QCOMPARE(find(u"emptyText"_s, empty)->property("text").toString(),
                 u"没有找到与「\u2068nothing\u2069」相关的书"_s);
    }

    // The administrator saves a new site title: the mine view shows it without a restart.
    void siteInfoFollowsSavedSettings()
    {
        Navigator::shared().open(u"AdminPanel"_s);
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *page = find(u"adminPanel"_s);
        QTRY_VERIFY(shown(find(u"saveButton"_s, page)));
        // Sets the title on the controller directly, without typing into the form.
        QObject *controller = page->property("controller").value<QObject *>();
        controller->setProperty("siteTitleInput", u"新书站"_s);
        // Taken before saving, so the reload the save causes can be seen.
        const int siteLoads = count("GET /api/site");
        click(find(u"saveButton"_s, page));
        QTRY_COMPARE(count("POST /api/admin/settings"), 1);
        // Saving is followed by a new site request.
        QTRY_VERIFY(count("GET /api/site") > siteLoads);
        QTRY_COMPARE(AppState::shared().siteConfig()->siteTitle, u"新书站"_s);
        click(find(u"backButton"_s, page));
        QVERIFY(settlePageStack(m_window, 1));
        key(Qt::Key_3, Qt::ControlModifier);
        // The mine view shows the saved title without a restart.
        QCOMPARE(find(u"siteInfoText"_s)->property("text").toString(),
                 u"\u2068新书站\u2069 · \u2068老王\u2069"_s);
    }
};

QTEST_MAIN(WideScreensTest)
#include "tst_widescreens.moc"
