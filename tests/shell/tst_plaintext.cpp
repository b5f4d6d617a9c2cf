// Text from the service stays text: every field the service or a user fills is fed markup (a
// bold tag, an entity, a right-to-left override and an image tag pointing at a second local
// server, 30,000 pixels large) and must show its characters as they are: the item's text is
// the input, it is drawn as plain text, its size is that of a line of characters, and the
// watched server is never asked for the image. After each screen, no text item in the whole
// window may be drawn as anything but plain text. Names from others inside our sentences are
// isolated (U+2068 … U+2069).

#include "memory_secret_store.h"
#include "quick_find.h"
#include "state/app_state.h"
#include "state/navigator.h"
#include "test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// Compared against the integer read from a textFormat property; any other value counts as not
// plain.
constexpr int PlainText = 0; // Text.PlainText

// Expected shape of a name inside a sentence: "bob" becomes U+2068, then bob, then U+2069, so its
// direction cannot leak into the text around it.
QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// Arrays and objects become compact JSON; any other value kind goes through toObject(), which
// yields an empty object.
Response json(int status, const QJsonValue &value)
{
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Response::json(status, doc.toJson(QJsonDocument::Compact));
}

// Error bodies are objects with one "error" string; the scenes later look for that string in
// banners and notices.
Response error(int status, const QString &text) { return json(status, QJsonObject{{u"error"_s, text}}); }

// One key click per byte, sent to whatever item has focus, so only plain ASCII text types as
// written.
void typeText(QWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// Matches Text-like and TextEdit-like items, including their subclasses such as Label; text inputs
// are not matched, which is why input contents are compared directly in the admin scene.
bool isTextItem(const QObject *o) { return o->inherits("QQuickText") || o->inherits("QQuickTextEdit"); }

// Every text item below `item` that shows something and is not drawn as plain text.
void collectRichText(QQuickItem *item, QStringList &found)
{
    // The format is read through QQmlProperty so the enum arrives as an int; items with empty text
    // are skipped because they show nothing.
    if (isTextItem(item) && QQmlProperty::read(item, u"textFormat"_s).toInt() != PlainText) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            found << QStringLiteral("%1 \"%2\"")
                         .arg(QString::fromLatin1(item->metaObject()->className()), text);
    }
    // Recurses depth-first over visual children, so everything drawn under the given item is
    // reached, whatever its object parent.
    for (QQuickItem *child : item->childItems())
        collectRichText(child, found);
}

// The first text item below `item` whose text is `text`.
QQuickItem *findText(QQuickItem *item, const QString &text)
{
    // Checks the item itself before its children, so the first match in depth-first order wins;
    // returns null when no item has exactly this text.
    if (isTextItem(item) && item->property("text").toString() == text)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findText(child, text))
            return found;
    }
    return nullptr;
}

} // namespace

// Runs a check that may fail the test, and leaves the calling scene when it did.
#define CHECK(call)                                                                                          \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// Holds the two servers, the engine and the failure switches that serve() reads on each request; a
// scene sets a switch before its request and clears it after its checks, so later scenes get
// normal answers.
class PlainTextTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The service the app talks to; its base URL goes into TARVO_BASE_URL before the engine loads.
    TestServer m_server;
    // Answers 404 to everything; only its request log matters, and it must stay empty.
    TestServer m_watched; // the "other host" that an image tag points at
    // Reset in cleanupTestCase, so the QML scene goes before the rest of the test object.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Root object of the engine and owned by it; null until initTestCase loads Main.qml.
    QQuickWindow *m_window = nullptr;
    // When set, search answers 500, the task list answers 500, or every admin path answers 403,
    // each with a markup message.
    bool m_failSearch = false;
    bool m_failTasks = false;
    bool m_adminForbidden = false;

    // Markup for one field; `tag` names the field in the image's address.
    QString hostile(const QString &tag) const
    {
        // For tag "user" this gives a bold "user", an escaped less-than entity, a right-to-left
        // override, an image tag pointing at the watched server's /user.png at 30000 by 30000, and
        // a large red font tag. A plain text item shows all of these characters as they are; a
        // rich one would lay out the image and request it.
        return u"<b>%1</b> &lt; \u202E<img src=\"%2/%1.png\" width=30000 height=30000>"
               "<font size=7 color=red>!</font>"_s.arg(tag, m_watched.baseUrl());
    }

    // Scopes the lookup by object name to `under` when one is given.
    QQuickItem *find(const QString &name, QObject *under = nullptr) const
    {
        return findNamed(m_window, name, under);
    }
    void click(QQuickItem *item) { clickItem(m_window, item); }
    // Reads the page's controller property, so scenes can call load() and watch loading without
    // going through the UI.
    QObject *controllerOf(const QString &page) const
    {
        return QQmlProperty::read(find(page), u"controller"_s).value<QObject *>();
    }

    // The item shows `expected` (`exact`) or a sentence holding it, as plain text the size of
    // a few lines of characters.
    void verifyPlain(QQuickItem *item, const QString &expected, bool exact = true)
    {
        // A null item fails with the expected text as its message, which tells which field was not
        // found.
        QVERIFY2(item, qPrintable(expected));
        QVERIFY(isTextItem(item));
        const QString text = item->property("text").toString();
        // Exact mode is for items that show one field; contains mode is for sentences that wrap
        // the value, such as a notice with a prefix.
        if (exact)
            QCOMPARE(text, expected);
        else
            QVERIFY2(text.contains(expected), qPrintable(text));
        QCOMPARE(QQmlProperty::read(item, u"textFormat"_s).toInt(), PlainText);
        // An image tag taken as rich text would be laid out at its 30000-pixel size; the hostile
        // string drawn as plain text stays well under 3000 by 300.
        QVERIFY2(item->implicitWidth() < 3000 && item->implicitHeight() < 300,
                 qPrintable(u"%1 × %2"_s.arg(item->implicitWidth()).arg(item->implicitHeight())));
    }

    // Routes on the raw request target, query included, and order matters. The POST to /api/tasks
    // is matched before the task list at the same path, and the admin 403 switch is checked before
    // the individual admin paths. Unknown paths get a 404 with a fixed message that has no markup.
    Response serve(const TestServer::Request &request)
    {
        const QByteArray path = request.target;
        if (path == "/api/site")
            return json(200, QJsonObject{{u"site_title"_s, hostile(u"site-title"_s)},
                                         {u"site_version"_s, hostile(u"site-version"_s)},
                                         {u"site_owner"_s, hostile(u"site-owner"_s)},
                                         {u"site_notice"_s, hostile(u"site-notice"_s)}});
        if (path == "/api/me")
            return json(200, QJsonObject{{u"user"_s, QJsonObject{{u"username"_s, hostile(u"user"_s)},
                                                                 {u"title"_s, hostile(u"user-title"_s)},
                                                                 {u"is_admin"_s, true}}}});
        // Any query is accepted; the single hit has book_id b1.
        if (path.startsWith("/api/search?q=")) {
            if (m_failSearch)
                return error(500, hostile(u"search-error"_s));
            return json(200, QJsonObject{{u"items"_s,
                                          QJsonArray{QJsonObject{{u"book_id"_s, u"b1"_s},
                                                                 {u"title"_s, hostile(u"book-title"_s)},
                                                                 {u"author"_s, hostile(u"book-author"_s)},
                                                                 {u"intro"_s, hostile(u"book-intro"_s)}}}}});
        }
        if (path == "/api/tasks" && request.method == "POST")
            return error(400, hostile(u"submit-error"_s));
        // Per-book task lookups report task 21, the task whose meta and chapter paths are served
        // below.
        if (path.startsWith("/api/tasks?book_id="))
            return json(200, QJsonObject{{u"items"_s, QJsonArray{QJsonObject{{u"id"_s, 21},
                                                                             {u"format"_s, u"epub"_s},
                                                                             {u"state"_s, u"running"_s}}}}});
        if (path == "/api/tasks") {
            if (m_failTasks)
                return error(500, hostile(u"tasks-error"_s));
            // saved_chapters is a number; only the phase string carries markup.
            const QJsonObject progress{{u"phase"_s, hostile(u"task-phase"_s)}, {u"saved_chapters"_s, 3}};
            return json(200, QJsonObject{{u"items"_s,
                                          QJsonArray{QJsonObject{{u"id"_s, 31},
                                                                 {u"title"_s, hostile(u"task-title"_s)},
                                                                 {u"author"_s, hostile(u"task-author"_s)},
                                                                 {u"state"_s, u"running"_s},
                                                                 {u"progress"_s, progress},
                                                                 {u"error"_s, hostile(u"task-error"_s)}}}}});
        }
        if (path == "/api/book/21/meta")
            return json(200, QJsonObject{{u"title"_s, hostile(u"meta-title"_s)}});
        if (path == "/api/book/21/chapters")
            return json(200, QJsonArray{QJsonObject{{u"title"_s, hostile(u"chapter-title"_s)}}});
        // Chapter text is served as plain text, not JSON, so the whole body is the markup.
        if (path == "/api/book/21/chapter/0") {
            Response r;
            r.body = hostile(u"chapter-text"_s).toUtf8();
            r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
            return r;
        }
        // Task 22 has no meta, so a reader opened for it shows its error banner.
        if (path == "/api/book/22/meta")
            return error(404, hostile(u"reader-error"_s));
        if (path.startsWith("/api/admin/") && m_adminForbidden)
            return error(403, hostile(u"admin-error"_s));
        if (path == "/api/admin/info")
            return json(200, QJsonObject{{u"tasks"_s, 1}, {u"tomato_addr"_s, hostile(u"tomato"_s)}});
        if (path == "/api/admin/settings" && request.method == "GET")
            return json(200, QJsonObject{{u"site_title"_s, hostile(u"settings-title"_s)},
                                         {u"site_notice"_s, hostile(u"settings-notice"_s)}});
        if (path == "/api/admin/users")
            return json(
                200, QJsonObject{{u"items"_s, QJsonArray{QJsonObject{{u"username"_s, hostile(u"user"_s)},
                                                                     {u"title"_s, hostile(u"user-title"_s)},
                                                                     {u"is_admin"_s, true}}}}});
        if (path == "/api/admin/create-user")
            return error(400, hostile(u"create-error"_s));
        // The fallback carries no markup, so its text never shows up as a hostile field.
        return error(404, u"未找到"_s);
    }

    // Back to the root view (the window's Alt+Left), also when a check failed on the page.
    void closePage()
    {
        // Sends the key click to the window and then waits until only the root page is left. A
        // QFAIL here marks the test failed and returns from closePage only.
        QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
        if (!settlePageStack(m_window, 1))
            QFAIL("the page did not close");
    }

    // The scenes, in the order a person would go through them; each checks what it shows.
    void mineView()
    {
        // The mine tab relies on the session set up in initTestCase: /api/me has answered, so the
        // signed-in block shows.
        click(find(u"nav_2"_s));
        QTRY_VERIFY(find(u"signedIn"_s)->isVisible());
        CHECK(verifyPlain(find(u"username"_s), hostile(u"user"_s)));
        CHECK(verifyPlain(find(u"userTitle"_s), hostile(u"user-title"_s)));
        // The avatar letter is the name's first character, and for markup that is the "<" of the
        // bold tag, not a letter from inside it.
        CHECK(verifyPlain(find(u"avatarLetter"_s), u"<"_s));
        // Waits until the site line holds the owner field, which shows the site answer has
        // arrived, before checking that line's format.
        QTRY_VERIFY(find(u"siteInfoText"_s)->property("text").toString().contains(hostile(u"site-owner"_s)));
        CHECK(verifyPlain(find(u"siteInfoText"_s), hostile(u"site-title"_s), false));
    }

    void siteDialog()
    {
        // Found as an object child of mineView before the click, so it has to exist before it
        // opens.
        QObject *dialog = find(u"mineView"_s)->findChild<QObject *>(u"siteDialog"_s);
        click(find(u"siteInfoRow"_s));
        QTRY_VERIFY(dialog->property("opened").toBool());
        for (const QString &field : {u"site-title"_s, u"site-version"_s, u"site-owner"_s, u"site-notice"_s}) {
            // Picks the dialog line that holds this field's markup. That line is then searched for
            // as a text item anywhere under the window's content item rather than under mineView.
            const QString line = [&] {
                for (const QString &l : dialog->property("lines").toStringList()) {
                    if (l.contains(hostile(field)))
                        return l;
                }
                return QString();
            }();
            QVERIFY2(!line.isEmpty(), qPrintable(field));
            CHECK(verifyPlain(findText(m_window->contentItem(), line), line));
        }
        CHECK(checkWholeWindow());
        // Closes the dialog so the next scene's clicks reach the page.
        click(dialog->findChild<QQuickItem *>(u"okButton"_s));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void searchRows()
    {
        // Clicking the field gives it focus, the key clicks go to the focused item, and Return
        // submits the query.
        click(find(u"nav_0"_s));
        click(find(u"queryField"_s));
        typeText(m_window, "book");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(find(u"resultRow_0"_s));
        QQuickItem *row = find(u"resultRow_0"_s);
        CHECK(verifyPlain(find(u"hitTitle"_s, row), hostile(u"book-title"_s)));
        CHECK(verifyPlain(find(u"hitAuthor"_s, row), hostile(u"book-author"_s)));
        CHECK(verifyPlain(find(u"hitIntro"_s, row), hostile(u"book-intro"_s)));
    }

    void formatSheetAndNotice()
    {
        // Download on the first row opens the sheet that searchView exposes as formatSheet.
        click(find(u"downloadButton"_s, find(u"resultRow_0"_s)));
        // A QPointer, because the sheet is destroyed after a choice and the later isNull wait
        // depends on that.
        QPointer<QObject> sheet = find(u"searchView"_s)->property("formatSheet").value<QObject *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The sheet title is a fixed prefix followed by the isolated book title.
        CHECK(verifyPlain(find(u"sheetTitle"_s, sheet),
                          u"选择下载格式 · "_s + isolated(hostile(u"book-title"_s))));
        CHECK(checkWholeWindow());

        // Choosing txt POSTs to /api/tasks, which answers 400 with the submit-error markup; the
        // notice shows it inside a longer sentence.
        click(find(u"format_txt"_s, sheet));
        QTRY_VERIFY(sheet.isNull()); // closed and gone
        QQuickItem *notice = find(u"bottomNotice"_s);
        QTRY_VERIFY(notice->property("shown").toBool());
        CHECK(verifyPlain(find(u"noticeText"_s, notice), hostile(u"submit-error"_s), false));
    }

    void searchErrorBanner()
    {
        // Set before the click so the repeated search gets a 500; cleared after the checks so
        // later searches succeed.
        m_failSearch = true;
        click(find(u"searchButton"_s));
        QQuickItem *banner = find(u"searchError"_s);
        QTRY_VERIFY(banner->isVisible());
        CHECK(verifyPlain(find(u"bannerText"_s, banner), hostile(u"search-error"_s)));
        m_failSearch = false;
    }

    void reader()
    {
        // A depth of 2 means the reader is pushed on top of the root view.
        click(find(u"readButton"_s, find(u"resultRow_0"_s)));
        QVERIFY(settlePageStack(m_window, 2));
        // The guard runs closePage on every exit from this scene, including an early return from a
        // failed check.
        auto back = qScopeGuard([this] { closePage(); });
        QQuickItem *page = find(u"readerView"_s);
        QTRY_VERIFY(find(u"chapterList"_s, page)->isVisible());
        CHECK(verifyPlain(find(u"readerTitle"_s, page), hostile(u"meta-title"_s)));
        QTRY_VERIFY(find(u"chapterRow_0"_s, page));
        CHECK(verifyPlain(find(u"chapterRowTitle"_s, find(u"chapterRow_0"_s, page)),
                          hostile(u"chapter-title"_s)));
        CHECK(checkWholeWindow());

        // Start reading loads chapter 0 of task 21; its body is searched for inside chapterText,
        // since the text may sit in a nested item.
        click(find(u"startReadingButton"_s, page));
        QTRY_VERIFY(find(u"chapterText"_s, page)->isVisible());
        CHECK(verifyPlain(find(u"chapterTitle"_s, page), hostile(u"chapter-title"_s)));
        QTRY_VERIFY(findText(find(u"chapterText"_s, page), hostile(u"chapter-text"_s)));
        CHECK(verifyPlain(findText(find(u"chapterText"_s, page), hostile(u"chapter-text"_s)),
                          hostile(u"chapter-text"_s)));

        // A tooltip shows what the button does, as plain text. (The notice of an earlier step
        // is dismissed first: it lies over the bar and takes the pointer's hover.)
        find(u"bottomNotice"_s)->setProperty("shown", false);
        QTRY_VERIFY(!find(u"bottomNotice"_s)->isVisible());
        QQuickItem *button = find(u"refreshChapterButton"_s, page);
        // Hover needs the pointer over the button's centre in scene coordinates; the hover setting
        // in initTestCase lets controls take it on the offscreen platform.
        const QPoint centre =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseMove(m_window, centre);
        QTRY_VERIFY(findText(m_window->contentItem(), u"刷新本章"_s));
        CHECK(verifyPlain(findText(m_window->contentItem(), u"刷新本章"_s), u"刷新本章"_s));
        // The accessible name is an attached property, so it is read in the button's own QML
        // context.
        QCOMPARE(QQmlProperty::read(button, u"Accessible.name"_s, qmlContext(button)).toString(),
                 u"刷新本章"_s);
        CHECK(checkWholeWindow());
        // Moving the pointer to the corner ends the hover, so the tooltip does not stay into later
        // scenes.
        QTest::mouseMove(m_window, QPoint(1, 1));

        QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(settlePageStack(m_window, 1));
    }

    void readerErrorBanner()
    {
        // Opens the reader through the navigator for task 22, whose meta answers 404.
        Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, 22}});
        QVERIFY(settlePageStack(m_window, 2));
        auto back = qScopeGuard([this] { closePage(); });
        QQuickItem *banner = find(u"readerError"_s, find(u"readerView"_s));
        QTRY_VERIFY(banner->isVisible());
        CHECK(verifyPlain(find(u"bannerText"_s, banner), hostile(u"reader-error"_s)));
        CHECK(checkWholeWindow());
    }

    // The card is named after the task id 31 that /api/tasks serves.
    void taskCards()
    {
        click(find(u"nav_1"_s));
        click(find(u"tab_1"_s));
        QTRY_VERIFY(find(u"taskCard_31"_s));
        QQuickItem *card = find(u"taskCard_31"_s);
        CHECK(verifyPlain(find(u"taskTitle"_s, card), hostile(u"task-title"_s)));
        CHECK(verifyPlain(find(u"authorLine"_s, card), hostile(u"task-author"_s), false));
        // The detail line holds both the phase and the error, each inside a sentence.
        CHECK(verifyPlain(find(u"detailLine"_s, card), hostile(u"task-phase"_s), false));
        CHECK(verifyPlain(find(u"detailLine"_s, card), hostile(u"task-error"_s), false));
        // The chip's label comes from the state "running", not from text sent by the service.
        CHECK(verifyPlain(find(u"chipText"_s, card), u"下载中"_s));
    }

    void cancelDialog()
    {
        // The dialog is taken from a tasksView property before the click that opens it.
        QObject *dialog = find(u"tasksView"_s)->property("cancelDialog").value<QObject *>();
        click(find(u"cancelButton"_s, find(u"taskCard_31"_s)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        CHECK(verifyPlain(find(u"dialogMessage"_s, dialog), hostile(u"task-title"_s), false));
        CHECK(checkWholeWindow());
        click(dialog->findChild<QQuickItem *>(u"keepButton"_s));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void tasksErrorBanner()
    {
        // Waits for any load already running to finish, so the failure switch affects only the
        // load started here.
        QObject *controller = controllerOf(u"tasksView"_s);
        QTRY_VERIFY(!controller->property("loading").toBool());
        m_failTasks = true;
        QMetaObject::invokeMethod(controller, "load");
        QQuickItem *banner = find(u"errorBanner"_s, find(u"tasksView"_s));
        QTRY_VERIFY(banner->isVisible());
        CHECK(verifyPlain(find(u"bannerText"_s, banner), hostile(u"tasks-error"_s)));
        CHECK(checkWholeWindow());
        m_failTasks = false;
        QTRY_VERIFY(!controller->property("loading").toBool());
    }

    void adminOverviewAndUsers()
    {
        click(find(u"nav_2"_s));
        click(find(u"adminButton"_s));
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *page = find(u"adminPanel"_s);
        QVERIFY(page);
        QQuickItem *body = find(u"adminBody"_s, page);
        QTRY_VERIFY(body->isVisible());
        QQuickItem *tomato = nullptr;
        // Walks kv_0, kv_1 and so on until a name is not found, keeping the value of the row with
        // the given label; if no row matches, tomato stays null and verifyPlain fails.
        for (int i = 0; QQuickItem *row = find(u"kv_%1"_s.arg(i), page); ++i) {
            if (find(u"kvLabel"_s, row)->property("text").toString() == u"番茄地址"_s)
                tomato = find(u"kvValue"_s, row);
        }
        CHECK(verifyPlain(tomato, hostile(u"tomato"_s)));
        // Text fields are text inputs, which never read markup.
        QCOMPARE(find(u"siteTitleInput"_s, page)->property("text").toString(), hostile(u"settings-title"_s));
        QCOMPARE(find(u"siteNoticeInput"_s, page)->property("text").toString(),
                 hostile(u"settings-notice"_s));

        // The QTRY_VERIFY inside scrollToUsers returns only from it; CHECK then leaves this scene
        // as well.
        CHECK(scrollToUsers(page));
        QQuickItem *row = find(u"userRow_0"_s, page);
        CHECK(verifyPlain(find(u"rowName"_s, row), hostile(u"user"_s)));
        CHECK(verifyPlain(find(u"rowSubtitle"_s, row), hostile(u"user-title"_s), false));
        CHECK(verifyPlain(find(u"rowAvatar"_s, row), u"<"_s));
    }

    // Scrolls the administration page so that the users card starts at its top.
    void scrollToUsers(QQuickItem *page)
    {
        QQuickItem *body = find(u"adminBody"_s, page);
        QTRY_VERIFY(body->isVisible());
        // Puts the card 8 pixels below the top of the view so its rows get created; for example, a
        // card at y 900 gives contentY 892.
        body->setProperty("contentY", find(u"usersCard"_s, page)->y() - 8);
        QTRY_VERIFY(find(u"userRow_0"_s, page));
    }

    // Polls until a child named adminDialog exists and is open, using qWaitFor's default five
    // seconds. Returns null when the page is missing or the wait runs out, so callers QVERIFY the
    // result.
    QObject *openAdminDialog()
    {
        QObject *dialog = nullptr;
        QQuickItem *page = find(u"adminPanel"_s);
        const bool opened = page && QTest::qWaitFor([&] {
                                dialog = page->findChild<QObject *>(u"adminDialog"_s);
                                return dialog && dialog->property("opened").toBool();
                            });
        return opened ? dialog : nullptr;
    }

    void adminDialogs()
    {
        QQuickItem *page = find(u"adminPanel"_s);
        QVERIFY(page);
        CHECK(scrollToUsers(page));
        QQuickItem *row = find(u"userRow_0"_s, page);
        const QString name = hostile(u"user"_s);

        click(find(u"titleButton"_s, row));
        QObject *dialog = openAdminDialog();
        QVERIFY(dialog);
        // The title isolates the user's name, so the expected text is built from the same parts.
        CHECK(verifyPlain(find(u"dialogTitle"_s, dialog), u"设置 "_s + isolated(name) + u" 的头衔"_s));
        QCOMPARE(find(u"dialogField"_s, dialog)->property("text").toString(), hostile(u"user-title"_s));
        CHECK(checkWholeWindow());
        click(find(u"dialogCancel"_s, dialog));
        // Waits until the dialog object is gone, because openAdminDialog looks it up again each
        // time.
        QTRY_VERIFY(!page->findChild<QObject *>(u"adminDialog"_s));

        click(find(u"deleteButton"_s, row));
        dialog = openAdminDialog();
        QVERIFY(dialog);
        CHECK(verifyPlain(find(u"dialogMessage"_s, dialog),
                          u"确定删除用户 "_s + isolated(name) + u" 吗？此操作不可恢复。"_s));
        CHECK(checkWholeWindow());
        click(find(u"dialogCancel"_s, dialog));
        QTRY_VERIFY(!page->findChild<QObject *>(u"adminDialog"_s));
    }

    void adminNotice()
    {
        QQuickItem *page = find(u"adminPanel"_s);
        QVERIFY(page);
        // Moves the body to its end so the create-user form is on screen; the short wait lets the
        // view settle before the clicks.
        QMetaObject::invokeMethod(find(u"adminBody"_s, page), "positionViewAtEnd");
        QTest::qWait(50);
        click(find(u"newUsernameField"_s, page));
        typeText(m_window, "x");
        click(find(u"newPasswordField"_s, page));
        typeText(m_window, "y");
        // create-user answers 400, so the notice has to show the markup error.
        click(find(u"createButton"_s, page));
        QQuickItem *notice = find(u"bottomNotice"_s);
        QTRY_VERIFY(notice->property("text").toString().contains(hostile(u"create-error"_s)));
        CHECK(verifyPlain(find(u"noticeText"_s, notice), hostile(u"create-error"_s), false));
    }

    void adminErrorBanner()
    {
        QQuickItem *page = find(u"adminPanel"_s);
        QVERIFY(page);
        m_adminForbidden = true;
        // With the switch on, every /api/admin/ path answers 403, and the reload shows this in the
        // page's banner.
        QMetaObject::invokeMethod(controllerOf(u"adminPanel"_s), "load");
        QQuickItem *banner = find(u"adminError"_s, page);
        QTRY_VERIFY(banner->isVisible());
        CHECK(verifyPlain(find(u"bannerText"_s, banner), hostile(u"admin-error"_s)));
        m_adminForbidden = false;
    }

    // No text item anywhere in the window (pages, popups, tooltips) reads markup, and the
    // watched server has been asked for nothing.
    void checkWholeWindow()
    {
        QStringList rich;
        collectRichText(m_window->contentItem(), rich);
        QVERIFY2(rich.isEmpty(), qPrintable(rich.join(u"\n"_s)));
        // Reports the first fetched target, whose file name is the field tag from hostile().
        if (!m_watched.requests().isEmpty())
            QFAIL(
                QByteArray("an image was fetched: " + m_watched.requests().constFirst().target).constData());
    }

    using Scene = void (PlainTextTest::*)();
    // Pairs a data row name with the scene member it runs.
    struct Row {
        const char *name;
        Scene scene;
    };
    // The order matters: searchRows leaves resultRow_0 for the sheet, banner and reader scenes,
    // and adminOverviewAndUsers leaves the admin panel open for the three admin scenes after it.
    static constexpr Row Scenes[] = {
        {"mine view", &PlainTextTest::mineView},
        {"site dialog", &PlainTextTest::siteDialog},
        {"search rows", &PlainTextTest::searchRows},
        {"format sheet, notice", &PlainTextTest::formatSheetAndNotice},
        {"search error banner", &PlainTextTest::searchErrorBanner},
        {"reader, tooltip", &PlainTextTest::reader},
        {"reader error banner", &PlainTextTest::readerErrorBanner},
        {"task cards", &PlainTextTest::taskCards},
        {"cancel dialog", &PlainTextTest::cancelDialog},
        {"tasks error banner", &PlainTextTest::tasksErrorBanner},
        {"admin overview, users", &PlainTextTest::adminOverviewAndUsers},
        {"admin dialogs", &PlainTextTest::adminDialogs},
        {"admin notice", &PlainTextTest::adminNotice},
        {"admin error banner", &PlainTextTest::adminErrorBanner},
    };

private slots:
    void initTestCase()
    {
        // Both servers must listen before their URLs go into hostile() and the environment.
        QVERIFY(m_server.listen());
        QVERIFY(m_watched.listen());
        m_server.setHandler([this](const TestServer::Request &r) { return serve(r); });
        // Returns 404 for anything, but every request still lands in its log.
        m_watched.setHandler([](const TestServer::Request &) { return Response::json(404, "{}"); });
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        // As with a mouse: controls take hover (the offscreen platform has no pointer).
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
        QQuickStyle::setStyle(u"Material"_s);
        // A stored session: start-up asks who is signed in.
        auto secrets = std::make_shared<MemorySecretStore::Shared>();
        secrets->entries.insert(AppState::CookiesKey, uR"({"sid":"s"})"_s);
        // The stores are set before the engine loads, so start-up reads this session and a
        // preference file in the temporary directory.
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(secrets));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *app = m_window->property("app").value<QObject *>();
        // Start-up gets 15 seconds; after that, both the session and the site configuration must
        // have come from serve().
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);
        QTRY_VERIFY(AppState::shared().isLoggedIn());
        QTRY_VERIFY(AppState::shared().hasSiteConfig());
    }

    void cleanupTestCase() { m_engine.reset(); }

    // The screens run one after the other in one window, as a person would go through them.
    void markupStaysText_data()
    {
        // One row per scene, named after it; each row carries the index into Scenes.
        QTest::addColumn<int>("scene");
        for (int i = 0; i < int(std::size(Scenes)); ++i)
            QTest::newRow(Scenes[i].name) << i;
    }

    void markupStaysText()
    {
        QFETCH(int, scene);
        (this->*Scenes[scene].scene)();
        // A failed QVERIFY inside a scene returns only from the scene, so this check skips the
        // window scan once a failure is recorded.
        if (QTest::currentTestFailed())
            return;
        CHECK(checkWholeWindow());
        // Late image loads would arrive by now.
        QTest::qWait(50);
        QVERIFY(m_watched.requests().isEmpty());
    }

    void isolate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // FSI and PDI wrap the whole result; RLI and RLO appear only as content inside it.
        const QChar fsi(0x2068), pdi(0x2069), rli(0x2067), rlo(0x202E);
        const auto row = [](const char *name, const QString &text, const QString &expected) {
            QTest::newRow(name) << text << expected;
        };
        row("name", u"bob"_s, fsi + u"bob"_s + pdi);
        row("empty", QString(), QString(fsi) + pdi);
        row("override stays inside", rlo + u"evil"_s, fsi + rlo + u"evil"_s + pdi);
        // A pop without its opening would end the isolate early and let the override out.
        row("stray pop is dropped", u"a"_s + pdi + rlo + u"b"_s, fsi + u"a"_s + rlo + u"b"_s + pdi);
        // The first pop closes the right-to-left isolate opened inside and is kept; the second has
        // no opening and is dropped, and the last pop is the wrapper's own.
        row("matched isolate kept, stray pop dropped", rli + u"x"_s + pdi + pdi,
            fsi + rli + u"x"_s + pdi + pdi);
        row("beyond the BMP", u"\U0001F600"_s, fsi + u"\U0001F600"_s + pdi);
    }

    void isolate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A small inline component in the test's engine calls Bidi.isolate from the Tarvo module.
        QQmlComponent component(m_engine.get());
        component.setData(
            "import QtQml\nimport Tarvo\nQtObject { function run(s) { return Bidi.isolate(s) } }",
            QUrl(u"bidi.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVariant result;
        // invokeMethod returns false when run cannot be called; the argument and the result are
        // QVariants because QML functions take and return var.
        QVERIFY(QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, text)));
        QCOMPARE(result.toString(), expected);
    }
};

QTEST_MAIN(PlainTextTest)
#include "tst_plaintext.moc"
