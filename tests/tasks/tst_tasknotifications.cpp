// What the user hears of their tasks outside the list: a desktop notification when one of
// their own tasks finishes while the client runs (a stand-in notification service on the
// test's session bus records the calls), the count on the navigation's task destination, and
// the saved-file notice's "打开文件夹" (a stand-in file manager records what it is asked to show).

#include "coro_test.h"
#include "dbus_standins.h"
#include "session_fixture.h"
#include "state/notices.h"
#include "tasks/tasks_controller.h"
#include "test_server.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

QByteArray taskList(const QByteArray &items)
{
    return QByteArray("{\"running\":0,\"queued\":0,\"items\":[") + items + "]}";
}

} // namespace

class TaskNotificationsTest : public QObject, protected SessionFixture {
    Q_OBJECT

    std::unique_ptr<NotificationsStandIn> m_notifications;

    void signIn(const QString &name)
    {
        User user;
        user.username = name;
        m_state->setUser(user);
    }

    // One list call of the controller, answered with `items`.
    void loadWith(TasksController &view, const QByteArray &items)
    {
        m_server->enqueue(Response::json(200, taskList(items)));
        runSync(view.loadAsync());
    }

    QStringList summaries() const
    {
        QStringList out;
        for (const auto &call : m_notifications->calls)
            out << call.summary;
        return out;
    }

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (scripts/test runs the tests inside one)");
        m_notifications = std::make_unique<NotificationsStandIn>();
        QVERIFY(m_notifications->registerOnBus());
    }
    void init()
    {
        QVERIFY(setUpSession());
        m_notifications->calls.clear();
    }
    void cleanup() { tearDownSession(); }

    // Exactly one notification per own task that finishes between two refreshes; none for
    // tasks finished before the first list, none for other users' tasks, none twice.
    void notifiesOncePerFinishedOwnTask()
    {
        signIn(u"Bob"_s);
        TasksController view(*m_state);
        loadWith(view, R"({"id":1,"title":"山海笔记","state":"running","username":"bob"},
                         {"id":2,"title":"旧书","state":"done","username":"bob"},
                         {"id":3,"title":"别人的书","state":"running","username":"amy"},
                         {"id":4,"title":"会失败","state":"queued","username":"bob"})");
        loadWith(view, R"({"id":1,"title":"山海笔记","state":"done","username":"bob"},
                         {"id":2,"title":"旧书","state":"done","username":"bob"},
                         {"id":3,"title":"别人的书","state":"done","username":"amy"},
                         {"id":4,"title":"会失败","state":"failed","username":"bob","error":"源站超时"},
                         {"id":5,"state":"done","username":"BOB"})");
        // Both finished tasks and the one submitted and finished between the two lists.
        QTRY_COMPARE(m_notifications->calls.size(), 3);
        QCOMPARE(summaries(),
                 (QStringList{u"《"_s + isolated(u"山海笔记"_s) + u"》已完成，可以下载了"_s,
                              u"《"_s + isolated(u"会失败"_s) + u"》失败："_s + isolated(u"源站超时"_s),
                              u"《"_s + isolated(u"任务 #5"_s) + u"》已完成，可以下载了"_s}));
        QCOMPARE(m_notifications->calls[0].hints.value(u"desktop-entry"_s).toString(),
                 QStringLiteral(TARVO_APP_ID));

        // The same finished tasks again: nothing new.
        loadWith(view, R"({"id":1,"title":"山海笔记","state":"done","username":"bob"},
                         {"id":4,"title":"会失败","state":"failed","username":"bob","error":"源站超时"})");
        QTest::qWait(200);
        QCOMPARE(m_notifications->calls.size(), 3);
    }

    // Service text reaches the notification as text: the body is escaped for servers that
    // read markup, the summary carries the title as it is.
    void markupInATitleStaysText()
    {
        signIn(u"bob"_s);
        TasksController view(*m_state);
        // (A plain literal: moc misreads an escaped quote inside a raw string.)
        const QByteArray title = "\"title\":\"<b>粗</b><img src=\\\"http://127.0.0.1:1/x\\\">\"";
        loadWith(view, R"({"id":1,"state":"running","username":"bob",)" + title + "}");
        loadWith(view, R"({"id":1,"state":"done","username":"bob",)" + title + "}");
        QTRY_COMPARE(m_notifications->calls.size(), 1);
        QVERIFY(m_notifications->calls[0].summary.contains(u"<b>粗</b><img src=\"http://127.0.0.1:1/x\">"_s));
        QCOMPARE(m_notifications->calls[0].body, QString());
    }

    // Another user signing in does not hear of the first one's tasks, nor of their own tasks
    // that were finished before they signed in.
    void anotherUserStartsAfresh()
    {
        signIn(u"bob"_s);
        TasksController view(*m_state);
        loadWith(
            view,
            R"({"id":1,"state":"running","username":"bob"},{"id":2,"state":"running","username":"amy"})");
        signIn(u"amy"_s);
        loadWith(view,
                 R"({"id":1,"state":"done","username":"bob"},{"id":2,"state":"done","username":"amy"})");
        loadWith(view,
                 R"({"id":1,"state":"done","username":"bob"},{"id":2,"state":"done","username":"amy"})");
        QTest::qWait(200);
        QCOMPARE(m_notifications->calls.size(), 0);
        QCOMPARE(view.unseenFinished(), 0);
    }

    // The count on the task destination: finished own tasks while the list is not on screen,
    // cleared when it is shown, not counted while it is shown.
    void unseenCountFollowsTheScreen()
    {
        signIn(u"bob"_s);
        TasksController view(*m_state);
        QSignalSpy changed(&view, &TasksController::unseenFinishedChanged);
        loadWith(view,
                 R"({"id":1,"state":"running","username":"bob"},{"id":2,"state":"queued","username":"bob"},
                         {"id":3,"state":"running","username":"amy"})");
        loadWith(view, R"({"id":1,"state":"done","username":"bob"},{"id":2,"state":"failed","username":"bob"},
                         {"id":3,"state":"done","username":"amy"},{"id":4,"state":"running","username":"bob"})");
        QCOMPARE(view.unseenFinished(), 2);
        view.setOnScreen(true);
        QCOMPARE(view.unseenFinished(), 0);
        loadWith(view,
                 R"({"id":4,"state":"done","username":"bob"},{"id":5,"state":"running","username":"bob"})");
        QCOMPARE(view.unseenFinished(), 0); // seen as it happened
        view.setOnScreen(false);
        loadWith(view, R"({"id":5,"state":"done","username":"bob"})");
        QCOMPARE(view.unseenFinished(), 1);
        QCOMPARE(changed.count(), 3);
    }

    // The notice of a saved file offers "打开文件夹", which asks the file manager to show the
    // file selected in its folder.
    void savedNoticeShowsTheFile()
    {
        FileManagerStandIn fileManager;
        QVERIFY(fileManager.registerOnBus());
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        const QString path = m_dir.filePath(u"山海 笔记#1.txt"_s);
        Notices::shared().showSaved(u"已保存到 "_s + QDir::toNativeSeparators(path), path);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][2].toString(), u"打开文件夹"_s);
        QVERIFY(notices[0][1].toInt() >= 8000); // long enough to read and reach the button

        Notices::shared().triggerAction();
        QTRY_COMPARE(fileManager.shown.size(), 1);
        QCOMPARE(fileManager.shown[0], QStringList{QUrl::fromLocalFile(path).toString()});

        // A plain notice after it has no action: nothing more is shown.
        Notices::shared().show(u"别的通知"_s);
        QCOMPARE(notices.last()[2].toString(), QString());
        Notices::shared().triggerAction();
        QTest::qWait(200);
        QCOMPARE(fileManager.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TaskNotificationsTest)
#include "tst_tasknotifications.moc"
