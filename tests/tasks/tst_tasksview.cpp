// The task screen on the offscreen platform against a scripted service: header and tabs, the
// cards of every state, delegates kept across refreshes, pull-to-refresh, the cancel dialog's
// three answers, and saving a file with the save dialog answered by the test.

#include "memory_secret_store.h"
#include "quick_find.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// Body served for GET /api/tasks. It holds one task in each state: queued, running, done and
// failed. Three belong to bob and one to amy, so the own tab and the all tab differ by task 2. The
// running task's 3 of 24 chapters feed its detail line, and the done task's download_url is the
// path the handler answers with file text.
const QByteArray Tasks = R"({"running":1,"queued":1,"items":[
    {"id":5,"title":"排队的书","state":"queued","position":2,"username":"bob"},
    {"id":4,"title":"下载中的书","state":"running","format":"epub","username":"bob",
     "progress":{"saved_chapters":3,"chapter_total":24}},
    {"id":3,"title":"山海笔记","author":"青衫","state":"done","format":"txt","username":"bob",
     "download_url":"/files/3.txt"},
    {"id":2,"title":"别人的书","state":"failed","error":"第 7 章获取失败","username":"amy"}]})";

} // namespace

// Drives one TasksView that initTestCase loads once; the slots run in declaration order and share
// the window, the controller, the server log and m_list. Later slots expect cards 3, 4 and 5 to be
// present, so the slots that swap in other lists put the original back, either through a scope
// guard or by hand.
class TasksViewTest : public QObject {
    Q_OBJECT

    TestServer m_server;
    // Body the handler returns for /api/tasks. A test edits it and then calls the controller's
    // load, because the view only sees the change on its next request.
    QByteArray m_list = Tasks;
    // Holds the preferences file, the XDG config file naming the Downloads folder, and that
    // Downloads folder. The save tests write into the folder.
    QTemporaryDir m_dir;
    // Owned through a pointer so that cleanupTestCase can tear down the QML scene explicitly,
    // before the test object itself is destroyed.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The ApplicationWindow root object. Lookups start from its content item, and clicks and mouse
    // events are sent to it.
    QQuickWindow *m_window = nullptr;
    // The TasksView's controller. Its loading and refreshing flags and its load method are how the
    // tests trigger list requests and wait for them.
    QObject *m_controller = nullptr;

    // Searches by objectName under `under`, or under the whole window content when `under` is
    // null. The tests treat a null result as "not shown", for example QVERIFY(!card(2)).
    QQuickItem *find(const QString &name, QQuickItem *under = nullptr) const
    {
        return findItemByName(under ? under : m_window->contentItem(), name);
    }
    // Cards are named taskCard_<id>, so card(5) is the delegate of the task whose id is 5.
    QQuickItem *card(qint64 id) const { return find(u"taskCard_%1"_s.arg(id)); }
    // A missing item reads as "(missing)", so a failing QCOMPARE names the absent item instead of
    // printing an empty string that looks like an empty label.
    QString textOf(QQuickItem *item) const
    {
        return item ? item->property("text").toString() : u"(missing)"_s;
    }

    void click(QQuickItem *item) { clickItem(m_window, item); }

    // Counts logged requests whose method and target both match exactly; each match adds a bool,
    // which is 1 or 0. The log covers the whole run, so tests take a count first and then wait for
    // it to grow by one.
    int requests(const QByteArray &method, const QByteArray &target) const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.method == method && r.target == target;
        return n;
    }

    // True once the controller's loading flag is off. Tests wait for this so that a request still
    // in flight cannot land in the middle of their next step.
    bool idle() const { return !m_controller->property("loading").toBool(); }

private slots:
    // The environment variables, style and stores are all set before the engine loads TasksView,
    // so anything read when the view loads already points at this test's server and folders.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Routes: the list for /api/tasks, an ok body for any DELETE whatever its target, the file
        // text for /files/3.txt, and 404 for everything else.
        m_server.setHandler([this](const TestServer::Request &r) {
            if (r.target == "/api/tasks")
                return Response::json(200, m_list);
            if (r.method == "DELETE")
                return Response::json(200, R"({"ok":true})");
            if (r.target == "/files/3.txt")
                return Response::json(200, "第一章 山海");
            return Response::json(404, R"({"error":"no"})");
        });
        // Points the client at the local server's address.
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        // The save dialog starts in the Downloads folder: one of this test's own.
        QVERIFY(QDir(m_dir.path()).mkpath(u"xdg"_s) && QDir(m_dir.path()).mkpath(u"dl"_s));
        {
            // On XDG platforms user-dirs.dirs under XDG_CONFIG_HOME names the Downloads folder.
            // Here XDG_DOWNLOAD_DIR is set to m_dir/dl, which the save-dialog tests then expect as
            // the dialog's starting folder.
            QFile dirs(m_dir.filePath(u"xdg/user-dirs.dirs"_s));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write("XDG_DOWNLOAD_DIR=\"" + m_dir.filePath(u"dl"_s).toUtf8() + "\"\n");
        }
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"xdg"_s).toUtf8());
        QQuickStyle::setStyle(u"Material"_s);
        // Preferences go to an ini file in the temporary directory and secrets stay in memory, so
        // the run writes nothing into the user's real settings.
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecretStore::Shared>()));
        // The user is "Bob" while the tasks say "bob", yet the own tab is expected to show bob's
        // tasks and hide amy's. The match is therefore expected to ignore case.
        User bob;
        bob.username = u"Bob"_s;
        AppState::shared().setUser(bob);

        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        // A 420×760 window with TasksView filling it. The objectName lets find reach the view and
        // its controller, cancelDialog, saveDialog, replaceDialog and sideMargin properties.
        m_engine->loadData("import QtQuick\nimport QtQuick.Controls\nimport Tarvo\n"
                           "ApplicationWindow { width: 420; height: 760; visible: true\n"
                           "  TasksView { objectName: \"tasksView\"; anchors.fill: parent } }");
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        // Items only have geometry once the window is exposed, and the clicks and coordinate
        // mappings below depend on that geometry.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_controller = find(u"tasksView"_s)->property("controller").value<QObject *>();
        QVERIFY(m_controller);
    }

    // Destroys the scene while the server and the temporary directory still exist.
    void cleanupTestCase() { m_engine.reset(); }

    void headerTabsAndCards()
    {
        // The first list arrives asynchronously, so the test waits for the queued card before
        // checking anything.
        QTRY_VERIFY(card(5));
        QCOMPARE(textOf(find(u"countsText"_s)), u"运行 1 · 排队 1"_s);
        QVERIFY(!card(2)); // amy's task is not on the own tab
        QCOMPARE(textOf(find(u"positionLine"_s, card(5))), u"队列位置 #2"_s);
        QVERIFY(find(u"cancelButton"_s, card(5))->isVisible());
        // For the running task the format is shown upper-cased, followed by saved/total chapters,
        // 3/24 here.
        QCOMPARE(textOf(find(u"detailLine"_s, card(4))), u"EPUB · 3/24 章"_s);
        QVERIFY(!find(u"positionLine"_s, card(4))->isVisible());
        // The author sits between U+2068 and U+2069, Unicode's first-strong isolate and
        // pop-isolate marks, so a name in either writing direction cannot reorder the label around
        // it.
        QCOMPARE(textOf(find(u"authorLine"_s, card(3))), u"作者：\u2068青衫\u2069"_s);
        QVERIFY(find(u"downloadButton"_s, card(3))->isVisible());
        QVERIFY(find(u"readButton"_s, card(3))->isVisible());
        QVERIFY(!find(u"cancelButton"_s, card(3))->isVisible());
        QCOMPARE(textOf(find(u"chipText"_s, card(3))), u"已完成"_s);

        // Switching to tab_1, the tab with everyone's tasks, must fetch the list exactly once
        // more. The count taken here is the baseline for that check.
        const int before = requests("GET", "/api/tasks");
        click(find(u"tab_1"_s));
        QTRY_VERIFY(card(2));
        // amy's failed task appears on the all tab but without an action row.
        QVERIFY(!find(u"actionRow"_s, card(2))->isVisible());
        QTRY_COMPARE(requests("GET", "/api/tasks"), before + 1);
        QTRY_VERIFY(idle());
        // Returning to the own tab hides task 2 again. The wait for idle keeps any reload from
        // reaching the next slot.
        click(find(u"tab_0"_s));
        QTRY_VERIFY(!card(2));
        QTRY_VERIFY(idle());
    }

    void refreshKeepsDelegatesAndScroll()
    {
        // QPointer turns null if its delegate is destroyed. Equality after the reload therefore
        // shows the rows were updated in place and not rebuilt.
        QPointer<QQuickItem> queued = card(5);
        QPointer<QQuickItem> running = card(4);
        QVERIFY(queued && running);
        auto *list = find(u"taskList"_s);
        const qreal y = list->property("contentY").toReal();

        // Only the running task's saved chapters change, from 3 to 9. This change is left in
        // m_list for the slots that follow.
        m_list.replace(R"("saved_chapters":3)", R"("saved_chapters":9)");
        QMetaObject::invokeMethod(m_controller, "load");
        QTRY_COMPARE(textOf(find(u"detailLine"_s, card(4))), u"EPUB · 9/24 章"_s);
        QTRY_VERIFY(idle());
        QCOMPARE(card(5), queued.data());
        QCOMPARE(card(4), running.data());
        // The scroll position must survive the reload unchanged.
        QCOMPARE(list->property("contentY").toReal(), y);
    }

    void pullToRefresh()
    {
        QTRY_VERIFY(idle());
        auto *list = find(u"taskList"_s);
        const int before = requests("GET", "/api/tasks");
        // The press lands 120 px down the list, at its horizontal centre.
        QPoint at = list->mapToScene(QPointF(list->width() / 2, 120)).toPoint();
        QTest::mousePress(m_window, Qt::LeftButton, {}, at);
        // Twenty moves of 12 px, 16 ms apart, drag the list 240 px down while it is at the top.
        for (int i = 0; i < 20; ++i) {
            at.ry() += 12;
            QTest::mouseMove(m_window, at, 16);
        }
        // The list must be pulled past 64 px of overshoot before release. Negative values are
        // overshoot at the top.
        QVERIFY(list->property("verticalOvershoot").toReal() < -64);
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, at, 16);
        QTRY_COMPARE(requests("GET", "/api/tasks"), before + 1);
        // The refresh ends with the refreshing flag cleared, after exactly one more list request.
        QTRY_VERIFY(!m_controller->property("refreshing").toBool());
    }

    void cancelDialogAnswers()
    {
        QObject *dialog = find(u"tasksView"_s)->property("cancelDialog").value<QObject *>();
        QVERIFY(dialog);
        // Each answer starts from a fresh opening, using the queued task 5's cancel button.
        auto openDialog = [&] {
            click(find(u"cancelButton"_s, card(5)));
            QTRY_VERIFY(dialog->property("opened").toBool());
        };

        openDialog();
        QCOMPARE(dialog->property("title").toString(), u"取消任务"_s);
        QCOMPARE(dialog->property("message").toString(), u"确定取消「\u2068排队的书\u2069」吗？"_s);
        // "keepButton" closes the dialog without sending anything.
        click(dialog->findChild<QQuickItem *>(u"keepButton"_s));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        openDialog();
        QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(5, 5)); // outside the dialog
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Gives a late DELETE time to reach the server before the test checks that none was sent.
        QTest::qWait(100);
        QCOMPARE(requests("DELETE", "/api/tasks/5"), 0);

        QTRY_VERIFY(idle());
        // The handler keeps serving task 5, so confirming can be tested after the first two
        // answers.
        const int lists = requests("GET", "/api/tasks");
        openDialog();
        click(dialog->findChild<QQuickItem *>(u"confirmCancelButton"_s));
        QTRY_COMPARE(requests("DELETE", "/api/tasks/5"), 1);
        QTRY_COMPARE(requests("GET", "/api/tasks"), lists + 1);
        // The last logged request must be the reload GET and the one before it the DELETE, so the
        // list is refetched only after the cancel.
        const auto &all = m_server.requests();
        QCOMPARE(all[all.size() - 2].method, "DELETE"_ba); // the list call follows the cancel
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void downloadThroughTheSaveDialog()
    {
        QTRY_VERIFY(idle());
        QObject *dialog = find(u"tasksView"_s)->property("saveDialog").value<QObject *>();
        QVERIFY(dialog);
        // The spy collects Notices::requested emissions. Argument 0 is the message text.
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        auto *button = find(u"downloadButton"_s, card(3));
        const QString downloads = m_dir.filePath(u"dl"_s);

        // While the dialog is open the button reads "取消下载" and stays enabled.
        click(button);
        QCOMPARE(textOf(button), u"取消下载"_s);
        QVERIFY(button->isEnabled());
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The single filter comes from the task's txt format.
        QCOMPARE(dialog->property("nameFilters").toStringList(), QStringList{u"txt (*.txt)"_s});
        // The dialog opens in the Downloads folder, the suggested file in it.
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads));
        // The suggested name is the task title plus the format's extension.
        QCOMPARE(dialog->property("selectedFile").toUrl(),
                 QUrl::fromLocalFile(downloads + u"/山海笔记.txt"_s));

        // Accepted as it opened: the suggested name in the folder it shows.
        const QString path = QDir(downloads).filePath(u"山海笔记.txt"_s);
        // Calling accept directly ends the dialog as a press of save would, with the folder and
        // name it opened with.
        QMetaObject::invokeMethod(dialog, "accept");

        QTRY_COMPARE(notices.count(), 1);
        // The notice shows the saved path with the platform's native separators.
        QCOMPARE(notices[0][0].toString(), u"已保存到 "_s + QDir::toNativeSeparators(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), u"第一章 山海"_s);
        QCOMPARE(textOf(button), u"下载文件"_s);
        QVERIFY(button->isEnabled());
        // The file is fetched once, only after the dialog was accepted.
        QCOMPARE(requests("GET", "/files/3.txt"), 1);

        // Cancelling the dialog writes nothing and re-enables the button.
        click(button);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // Rejecting must leave the file untouched and add no notice. The 100 ms wait gives a late
        // notice time to appear.
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(button->isEnabled());
        QTest::qWait(100);
        QCOMPARE(notices.count(), 1);
    }

    // An existing file: the client asks once (the dialog's own question is off); "取消" keeps
    // the file as it was, "替换" writes it, and the notice then offers "打开文件夹". Opening
    // another folder in the dialog keeps the suggested name.
    void replacingAFileIsAskedFirst()
    {
        QTRY_VERIFY(idle());
        QObject *dialog = find(u"tasksView"_s)->property("saveDialog").value<QObject *>();
        QObject *replace = find(u"tasksView"_s)->property("replaceDialog").value<QObject *>();
        QVERIFY(dialog && replace);
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        const QString downloads = m_dir.filePath(u"dl"_s);
        const QString path = QDir(downloads).filePath(u"山海笔记.txt"_s);
        // The extra line makes the kept file distinguishable from what the server sends.
        const QByteArray mine = "第一章 山海\n用户自己加的一行\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(mine);
        }
        QVERIFY(dialog->property("options").toInt() & 0x4); // FileDialog.DontConfirmOverwrite

        // First pass keeps, second replaces. Because the first pass leaves the user's file in
        // place, the second pass meets the existing file again and is asked once more.
        for (const bool yes : {false, true}) {
            click(find(u"downloadButton"_s, card(3)));
            QTRY_VERIFY(dialog->property("visible").toBool());
            // Another folder opened in the dialog: the name stays. (Qt's own dialog gives the
            // file of its name field as a bare path.)
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(m_dir.path()));
            // Only the URL path is compared, since the dialog may report the selected file as a
            // bare path.
            QTRY_COMPARE(dialog->property("selectedFile").toUrl().path(), m_dir.filePath(u"山海笔记.txt"_s));
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(downloads));
            QTRY_COMPARE(dialog->property("selectedFile").toUrl().path(), path);
            QMetaObject::invokeMethod(dialog, "accept");
            QTRY_VERIFY(replace->property("opened").toBool());
            QCOMPARE(replace->property("message").toString(),
                     u"「\u2068山海笔记.txt\u2069」已存在，要替换它吗？"_s);
            click(replace->findChild<QQuickItem *>(yes ? u"replaceButton"_s : u"keepFileButton"_s));
            QTRY_VERIFY(!replace->property("visible").toBool());
            QTRY_COMPARE(textOf(find(u"downloadButton"_s, card(3))), u"下载文件"_s);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), yes ? "第一章 山海"_ba : mine);
            // The spy spans both passes, so the count stays 0 after keeping and becomes 1 after
            // replacing.
            QCOMPARE(notices.count(), yes ? 1 : 0);
        }
        // The notice's third argument is its action label.
        QCOMPARE(notices[0][2].toString(), u"打开文件夹"_s);
    }

    // The action buttons never overlap: they flow onto a second line on a narrow card, the
    // cancel button stays where it was when a waiting task starts, and a running task with a
    // known total shows its progress bar; an own failed task offers "重新提交".
    void cardsLayOutAtEveryWidth()
    {
        QTRY_VERIFY(idle());
        const QByteArray before = m_list;
        // Restores the list and the window width even when a check returns early.
        auto restore = qScopeGuard([&] {
            m_list = before;
            m_window->setWidth(420);
        });
        // A very long title to force wrapping, a done task with a download URL, and an own failed
        // task with a book_id that offers a retry.
        const QByteArray queued = R"({"items":[
            {"id":21,"title":"一本书名很长很长很长很长很长很长很长很长的书","state":"queued","position":1,"username":"bob"},
            {"id":22,"title":"完成","state":"done","format":"txt","username":"bob","download_url":"/f"},
            {"id":23,"title":"失败","book_id":"7","state":"failed","error":"超时","username":"bob"}]})";
        m_list = queued;
        QMetaObject::invokeMethod(m_controller, "load");
        QTRY_VERIFY(card(21) && card(22) && card(23));
        QTRY_VERIFY(idle());
        auto *cancel = find(u"cancelButton"_s, card(21));
        // The cancel button's position relative to its card, recorded while the task is waiting.
        const QPointF cancelAt = cancel->mapToItem(card(21), QPointF());
        QVERIFY(!find(u"progressBar"_s, card(21))->isVisible());

        // The same task 21 turns running with 30 of 120 chapters. Its cancel button must not move.
        m_list = QByteArray(queued).replace(
            R"("state":"queued","position":1)",
            R"("state":"running","progress":{"saved_chapters":30,"chapter_total":120})");
        QMetaObject::invokeMethod(m_controller, "load");
        QTRY_VERIFY(find(u"progressBar"_s, card(21))->isVisible());
        QTRY_VERIFY(idle());
        QCOMPARE(cancel->mapToItem(card(21), QPointF()), cancelAt);
        auto *bar = find(u"progressBar"_s, card(21));
        // 30/120 = 1/4, so the fill covers a quarter of the bar's width.
        QCOMPARE(find(u"progressFill"_s, bar)->width(), bar->width() / 4);
        QVERIFY(find(u"retryButton"_s, card(23))->isVisible());
        QCOMPARE(textOf(find(u"retryButton"_s, card(23))), u"重新提交"_s);
        QVERIFY(!find(u"retryButton"_s, card(22))->isVisible());

        // Widths from narrow (200) to wide (700), ending on 320 before the final step.
        for (const int width : {420, 260, 200, 700, 320}) {
            m_window->setWidth(width);
            // Waits until cards have taken the new list width minus a side margin on each side,
            // which shows the resize has reached the delegates.
            QTRY_COMPARE(card(22)->width(), find(u"taskList"_s)->width()
                                                - 2 * find(u"tasksView"_s)->property("sideMargin").toReal());
            QTest::qWait(50); // the flow lays out on the next polish
            for (const qint64 id : {21, 22, 23}) {
                QList<QQuickItem *> buttons;
                // Only visible buttons take part. Hidden ones may keep stale geometry.
                for (const char *name : {"downloadButton", "readButton", "retryButton", "cancelButton"}) {
                    auto *b = find(QString::fromLatin1(name), card(id));
                    if (b && b->isVisible())
                        buttons << b;
                }
                const QRectF frame =
                    card(id)->mapRectToScene(QRectF(0, 0, card(id)->width(), card(id)->height()));
                for (qsizetype i = 0; i < buttons.size(); ++i) {
                    const QRectF a =
                        buttons[i]->mapRectToScene(QRectF(0, 0, buttons[i]->width(), buttons[i]->height()));
                    QVERIFY2(
                        frame.contains(a),
                        qPrintable(
                            u"%1 leaves card %2 at %3"_s.arg(buttons[i]->objectName()).arg(id).arg(width)));
                    for (qsizetype j = i + 1; j < buttons.size(); ++j) {
                        const QRectF b = buttons[j]->mapRectToScene(
                            QRectF(0, 0, buttons[j]->width(), buttons[j]->height()));
                        // An intersection that is invalid or empty counts as no overlap, so
                        // buttons that merely share an edge pass.
                        QVERIFY2(!a.intersected(b).isValid() || a.intersected(b).isEmpty(),
                                 qPrintable(u"%1 and %2 overlap in card %3 at %4"_s
                                                .arg(buttons[i]->objectName(), buttons[j]->objectName())
                                                .arg(id)
                                                .arg(width)));
                    }
                }
            }
        }
        // A card too narrow for its buttons puts them on two lines, within the card.
        m_window->setWidth(360);
        // Narrowing one card to 190 px, less than its two buttons need side by side, must push
        // "readButton" below "downloadButton" while it stays inside the card.
        card(22)->setWidth(190);
        auto *download = find(u"downloadButton"_s, card(22));
        auto *read = find(u"readButton"_s, card(22));
        QTRY_VERIFY(read->mapToScene(QPointF()).y()
                    >= download->mapToScene(QPointF()).y() + download->height());
        const QRectF frame = card(22)->mapRectToScene(QRectF(0, 0, card(22)->width(), card(22)->height()));
        QVERIFY(frame.contains(read->mapRectToScene(QRectF(0, 0, read->width(), read->height()))));
    }

    // A task id beyond 2^53 (no double holds it) reaches the service unchanged.
    void largeTaskIdIsCancelledExactly()
    {
        QTRY_VERIFY(idle());
        const QByteArray before = m_list;
        // 9007199254740993 is 2^53+1. Converted to a double it rounds to 2^53, which is
        // 9007199254740992, the neighbour's id. A lossy path would therefore cancel the neighbour.
        m_list = R"({"running":0,"queued":1,"items":[
            {"id":9007199254740993,"title":"大号","state":"queued","position":1,"username":"bob"},
            {"id":9007199254740992,"title":"邻居","state":"queued","position":2,"username":"bob"}]})";
        auto restore = qScopeGuard([&] { m_list = before; });
        QMetaObject::invokeMethod(m_controller, "load");
        QTRY_VERIFY(card(9007199254740993));
        QObject *dialog = find(u"tasksView"_s)->property("cancelDialog").value<QObject *>();
        click(find(u"cancelButton"_s, card(9007199254740993)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("message").toString(), u"确定取消「\u2068大号\u2069」吗？"_s);
        click(dialog->findChild<QQuickItem *>(u"confirmCancelButton"_s));
        QTRY_COMPARE(requests("DELETE", "/api/tasks/9007199254740993"), 1);
        // The neighbour whose id a double would produce must see no DELETE at all.
        QCOMPARE(requests("DELETE", "/api/tasks/9007199254740992"), 0);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(idle());
        // Restores the list by hand and reloads, so card 5 is back for signedOutOwnTab.
        m_list = before;
        QMetaObject::invokeMethod(m_controller, "load");
        QTRY_VERIFY(card(5));
    }

    void signedOutOwnTab()
    {
        // Signing out clears the own tab. The count line reads "未登录" straight away.
        AppState::shared().setUser(std::nullopt);
        QCOMPARE(textOf(find(u"countsText"_s)), u"未登录"_s);
        // While the reload is running, the loading view may show instead of the empty view.
        QTRY_VERIFY(find(u"emptyView"_s)->isVisible() || find(u"loadingView"_s)->isVisible());
        QVERIFY(!card(5));
        QTRY_VERIFY(idle());
        QVERIFY(find(u"emptyView"_s)->isVisible());
        QCOMPARE(textOf(find(u"emptyText"_s)), u"暂无任务，去搜索页提交一个吧"_s);
    }
};

// QTEST_MAIN creates the application object the Quick scene needs, then runs the slots.
QTEST_MAIN(TasksViewTest)
#include "tst_tasksview.moc"
