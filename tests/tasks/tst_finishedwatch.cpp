// FinishedTasksWatch: which of the user's own tasks a new task list reports as just finished.
#include "tasks/finished_watch.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A task of a list, written "id:state[:user[:title[:error]]]"; state "-" is no state, user
// "-" no user name, title "-" no title. A task without user part belongs to reader01.
DownloadTask task(const QString &spec)
{
    const QStringList part = spec.split(u':');
    DownloadTask t;
    t.id = part.at(0).toLongLong();
    t.state = taskStatusFrom(part.at(1));
    const QString user = part.value(2, u"reader01"_s);
    if (user != u"-")
        t.username = user;
    const QString title = part.value(3, u"书 "_s + part.at(0));
    if (title != u"-")
        t.title = title;
    if (part.size() > 4)
        t.error = part.at(4);
    return t;
}

QList<DownloadTask> list(const QString &tasks)
{
    QList<DownloadTask> out;
    for (const QString &spec : tasks.split(u' ', Qt::SkipEmptyParts))
        out << task(spec);
    return out;
}

// "id|title|done" or "id|title|failed|error", one entry per announced task.
QStringList described(const QList<FinishedTask> &finished)
{
    QStringList out;
    for (const FinishedTask &f : finished)
        out << (f.failed ? u"%1|%2|failed|%3"_s.arg(f.id).arg(f.title, f.error)
                         : u"%1|%2|done"_s.arg(f.id).arg(f.title));
    return out;
}

} // namespace

class FinishedWatchTest : public QObject {
    Q_OBJECT

private slots:
    // Each row feeds its lists in turn (lists separated by "/") and lists what each announces
    // (announcements of one list separated by ",", lists by "/").
    void testUpdate_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("lists");
        QTest::addColumn<QString>("announced");

        QTest::newRow("first list only records") << u"reader01"_s << u"1:done 2:failed"_s << u""_s;
        QTest::newRow("queued then done") << u"reader01"_s << u"1:queued / 1:done"_s << u"/ 1|书 1|done"_s;
        QTest::newRow("running then failed with its error")
            << u"reader01"_s << u"1:running / 1:failed:reader01:书一:源站超时"_s
            << u"/ 1|书一|failed|源站超时"_s;
        QTest::newRow("failed without error")
            << u"reader01"_s << u"1:running / 1:failed"_s << u"/ 1|书 1|failed|"_s;
        QTest::newRow("canceled is not finished") << u"reader01"_s << u"1:running / 1:canceled"_s << u"/"_s;
        QTest::newRow("from no state to done") << u"reader01"_s << u"1:- / 1:done"_s << u"/ 1|书 1|done"_s;
        QTest::newRow("another user's task")
            << u"reader01"_s << u"1:queued:reader02 / 1:done:reader02"_s << u"/"_s;
        QTest::newRow("task without user name") << u"reader01"_s << u"1:queued:- / 1:done:-"_s << u"/"_s;
        QTest::newRow("done stays done")
            << u"reader01"_s << u"1:queued / 1:done / 1:done / 1:done"_s << u"/ 1|书 1|done / /"_s;
        QTest::newRow("appears already done")
            << u"reader01"_s << u"1:running / 1:running 2:done"_s << u"/ 2|书 2|done"_s;
        QTest::newRow("appears already failed after an empty list")
            << u"reader01"_s << u" / 3:failed:reader01:书三:格式错误"_s << u"/ 3|书三|failed|格式错误"_s;
        QTest::newRow("user name case differs")
            << u"reader01"_s << u"1:queued:READER01 / 1:done:READER01"_s << u"/ 1|书 1|done"_s;
        QTest::newRow("signed-in name case differs")
            << u"Reader01"_s << u"1:queued / 1:done"_s << u"/ 1|书 1|done"_s;
        QTest::newRow("no user signed in") << QString() << u"1:queued:- / 1:done:- 2:done:-"_s << u"/"_s;
        QTest::newRow("no user, tasks with names") << QString() << u"1:queued / 1:done"_s << u"/"_s;
        QTest::newRow("announced once though it flips")
            << u"reader01"_s << u"1:queued / 1:done / 1:running / 1:done / 1:failed"_s
            << u"/ 1|书 1|done / / /"_s;
        QTest::newRow("listed twice, told once")
            << u"reader01"_s << u"1:queued / 1:done 1:done"_s << u"/ 1|书 1|done"_s;
        QTest::newRow("several in one list, in list order")
            << u"reader01"_s << u"5:running 4:queued 3:queued:reader02 / 5:done 4:failed 3:done:reader02"_s
            << u"/ 5|书 5|done, 4|书 4|failed|"_s;
        QTest::newRow("untitled task")
            << u"reader01"_s << u"17:running:reader01:- / 17:done:reader01:-"_s << u"/ 17|任务 #17|done"_s;
        QTest::newRow("empty title stays empty")
            << u"reader01"_s << u"8:running:reader01: / 8:done:reader01:"_s << u"/ 8||done"_s;
    }

    void testUpdate()
    {
        QFETCH(QString, user);
        QFETCH(QString, lists);
        QFETCH(QString, announced);
        const QStringList steps = lists.split(u'/');
        const QStringList expected = announced.split(u'/');
        QCOMPARE(steps.size(), expected.size());

        FinishedTasksWatch watch;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QStringList want;
            for (const QString &entry : expected.at(i).split(u',', Qt::SkipEmptyParts))
                if (const QString e = entry.trimmed(); !e.isEmpty())
                    want << e;
            QCOMPARE(described(watch.update(list(steps.at(i)), user)), want);
        }
    }

    // After reset the next list only records again, like the first one.
    void testReset()
    {
        FinishedTasksWatch watch;
        const QString user = u"reader01"_s;
        QVERIFY(watch.update(list(u"1:queued 2:running"_s), user).isEmpty());
        watch.reset();
        QVERIFY(watch.update(list(u"1:done 2:failed 3:done"_s), user).isEmpty());
        QCOMPARE(described(watch.update(list(u"1:done 2:failed 3:done 4:done"_s), user)),
                 QStringList{u"4|书 4|done"_s});
    }

    // A new user signs in: the tasks finished under the previous one are not the new user's
    // news, while a task of the new user that finishes afterwards is.
    void testResetForNewUser()
    {
        FinishedTasksWatch watch;
        QVERIFY(watch.update(list(u"1:queued:alice 2:queued:bob"_s), u"alice"_s).isEmpty());
        watch.reset();
        QVERIFY(watch.update(list(u"1:done:alice 2:done:bob 3:running:bob"_s), u"bob"_s).isEmpty());
        QCOMPARE(described(watch.update(list(u"1:done:alice 2:done:bob 3:done:bob"_s), u"bob"_s)),
                 QStringList{u"3|书 3|done"_s});
    }
};

QTEST_GUILESS_MAIN(FinishedWatchTest)
#include "tst_finishedwatch.moc"
