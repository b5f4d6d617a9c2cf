// TaskListModel: the task card contents, the tab filter, and in-place updates by task id
// (exactly the row and role signals that the change needs, none for an unchanged refresh).

#include "tasks/tasks_model.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Parses JSON text into a DownloadTask through DownloadTask::fromJson. Text that QJsonDocument
// cannot parse reaches fromJson as an empty object, so each table row below must hold valid JSON
// to test what it claims.
DownloadTask taskFrom(const QByteArray &json)
{
    return DownloadTask::fromJson(QJsonDocument::fromJson(json).object());
}

// Builds a task by hand, by default queued and owned by "bob". The title is derived from the id
// (id 7 gives "书 7"), so rows with different ids also differ in content. The state text goes
// through taskStatusFrom, as the service's text would.
DownloadTask task(qint64 id, const QString &state = u"queued"_s, const QString &user = u"bob"_s)
{
    DownloadTask t;
    t.id = id;
    t.title = u"书 %1"_s.arg(id);
    t.state = taskStatusFrom(state);
    t.username = user;
    return t;
}

// Builds queued tasks owned by bob, one per id and in the given order, for tests where only row
// identity and order matter.
QList<DownloadTask> tasks(std::initializer_list<qint64> ids)
{
    QList<DownloadTask> out;
    for (const qint64 id : ids)
        out << task(id);
    return out;
}

// Reads the id behind each visible row through TaskIdRole, top to bottom, so a test can compare
// the shown order with a plain list of ids.
QList<qint64> shownIds(const TaskListModel &model)
{
    QList<qint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row), TaskListModel::TaskIdRole).toLongLong();
    return ids;
}

// Every structural and data signal of a model, as text, in order.
struct SignalLog {
    // One text entry per signal, in emission order. Tests compare the whole list, so both the kind
    // of each signal and their order are checked, and an extra signal fails as surely as a missing
    // one.
    QStringList entries;

    // Each lambda gets the model as its context object, so the connections live only as long as
    // the model does. Only the signal kinds listed here are recorded; countChanged is watched
    // separately with a QSignalSpy.
    explicit SignalLog(TaskListModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex &, int first, int last) {
                             // Records inclusive row ranges, e.g. one row inserted at the top
                             // gives "insert 0-0".
                             entries << u"insert %1-%2"_s.arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int first, int last) {
                             entries << u"remove %1-%2"_s.arg(first).arg(last);
                         });
        // Only the source start and the destination row are kept, and the end of the moved range
        // is ignored, so the expected strings describe single-row moves. The destination follows
        // Qt's pre-move numbering, i.e. the row before which the moved rows go.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex &, int first, int, const QModelIndex &, int dest) {
                             entries << u"move %1 to %2"_s.arg(first).arg(dest);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex &a, const QModelIndex &b, const QList<int> &roles) {
                             // Role numbers are turned into names through a temporary
                             // default-constructed TaskListModel, not the watched one. The names
                             // keep the order of the emitted role list, so expected strings also
                             // pin that order.
                             QStringList names;
                             for (const int role : roles)
                                 names << QString::fromLatin1(TaskListModel().roleNames().value(role));
                             entries << u"change %1-%2 %3"_s.arg(a.row()).arg(b.row()).arg(names.join(u','));
                         });
        // layoutChanged is logged without its arguments, as the single entry "layout".
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model,
                         [this] { entries << u"layout"_s; });
        // Resets are logged so that a test can prove that none occurred.
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { entries << u"reset"_s; });
    }
};

} // namespace

// A Qt Test case. Each private slot runs as a test, and a slot ending in _data supplies rows for
// the slot of the same name, which reads them with QFETCH.
class TasksModelTest : public QObject {
    Q_OBJECT

private slots:
    // The card's progress bar: saved out of total while running, nothing otherwise.
    void progressBar_data()
    {
        // Each row gives the raw task JSON and the fraction expected on the card. The value -1.0
        // stands for no bar.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("progress");
        // 2 of 8 chapters saved gives 2 / 8 = 0.25.
        QTest::newRow("running, a quarter")
            << R"({"id":1,"state":"running","progress":{"chapter_total":8,"saved_chapters":2}})"_ba << 0.25;
        QTest::newRow("running, none yet")
            << R"({"id":1,"state":"running","progress":{"chapter_total":8,"saved_chapters":0}})"_ba << 0.0;
        // A missing total, a zero total and more saved chapters than the total all expect -1.0
        // rather than a fraction, so the bar never shows a made-up or overfull value.
        QTest::newRow("running, total unknown")
            << R"({"id":1,"state":"running","progress":{"saved_chapters":2}})"_ba << -1.0;
        QTest::newRow("running, total 0")
            << R"({"id":1,"state":"running","progress":{"chapter_total":0,"saved_chapters":0}})"_ba << -1.0;
        QTest::newRow("running, more saved than total")
            << R"({"id":1,"state":"running","progress":{"chapter_total":2,"saved_chapters":5}})"_ba << -1.0;
        // A state other than running drops the bar, even when the chapter counts are present.
        QTest::newRow("failed")
            << R"({"id":1,"state":"failed","progress":{"chapter_total":8,"saved_chapters":2}})"_ba << -1.0;
        QTest::newRow("queued")
            << R"({"id":1,"state":"queued","progress":{"chapter_total":8,"saved_chapters":0}})"_ba << -1.0;
    }
    void progressBar()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, progress);
        // The card is built straight from the parsed task, without a model in between.
        QCOMPARE(buildTaskCard(taskFrom(json)).progress, progress);
    }

    void taskCard_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<uint>("chipColor");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("actions"); // d = download, r = read, c = cancel

        // The author is wrapped in the isolate marks U+2068 and U+2069, the format is upper-cased,
        // and the position gets its own line. A queued task offers only cancel.
        QTest::newRow("queued with position")
            << R"({"id":1,"title":"山海笔记","author":"青衫","format":"epub","state":"queued","position":3})"_ba
            << u"山海笔记"_s << u"作者：\u2068青衫\u2069"_s << u"EPUB"_s << u"排队中"_s << 0xFFF5B64Cu
            << u"队列位置 #3"_s << u"c"_s;
        // Non-positive positions and the largest qint64 all drop the position line instead of
        // printing it.
        QTest::newRow("queued, negative position left out")
            << R"({"id":1,"title":"t","state":"queued","position":-3})"_ba << u"t"_s << QString() << u"TXT"_s
            << u"排队中"_s << 0xFFF5B64Cu << QString() << u"c"_s;
        QTest::newRow("queued, position 0 left out")
            << R"({"id":1,"title":"t","state":"queued","position":0})"_ba << u"t"_s << QString() << u"TXT"_s
            << u"排队中"_s << 0xFFF5B64Cu << QString() << u"c"_s;
        QTest::newRow("queued, absurd position left out")
            << R"({"id":1,"title":"t","state":"queued","position":9223372036854775807})"_ba << u"t"_s
            << QString() << u"TXT"_s << u"排队中"_s << 0xFFF5B64Cu << QString() << u"c"_s;
        // Negative chapter counts remove the "n/m 章" part from the detail altogether.
        QTest::newRow("negative chapter counts left out")
            << R"({"id":2,"title":"t","state":"running","progress":{"chapter_total":-1,"saved_chapters":-5}})"_ba
            << u"t"_s << QString() << u"TXT"_s << u"下载中"_s << 0xFF4F8CFFu << QString() << u"c"_s;
        // Five saved out of three is contradictory, so the count is left out. The next row, with 3
        // of 3, is still shown, so only saved greater than total is rejected.
        QTest::newRow("more saved than there are left out")
            << R"({"id":2,"title":"t","state":"running","progress":{"chapter_total":3,"saved_chapters":5}})"_ba
            << u"t"_s << QString() << u"TXT"_s << u"下载中"_s << 0xFF4F8CFFu << QString() << u"c"_s;
        QTest::newRow("all chapters saved")
            << R"({"id":2,"title":"t","state":"running","progress":{"chapter_total":3,"saved_chapters":3}})"_ba
            << u"t"_s << QString() << u"TXT · 3/3 章"_s << u"下载中"_s << 0xFF4F8CFFu << QString() << u"c"_s;
        QTest::newRow("queued without position")
            << R"({"id":1,"title":"t","state":"queued"})"_ba << u"t"_s << QString() << u"TXT"_s << u"排队中"_s
            << 0xFFF5B64Cu << QString() << u"c"_s;
        // The detail joins the format, the isolated phase and the count with " · ". Position 2 is
        // ignored because the task is running.
        QTest::newRow("running with total and phase")
            << R"({"id":2,"title":"t","format":"epub","state":"running","position":2,
                  "progress":{"chapter_total":356,"saved_chapters":120,"phase":"下载章节"}})"_ba
            << u"t"_s << QString() << u"EPUB · \u2068下载章节\u2069 · 120/356 章"_s << u"下载中"_s
            << 0xFF4F8CFFu << QString() << u"c"_s;
        // An unknown total is written as "?", as in "5/?".
        QTest::newRow("running without total")
            << R"({"id":2,"title":"t","format":"epub","state":"running","progress":{"saved_chapters":5}})"_ba
            << u"t"_s << QString() << u"EPUB · 5/? 章"_s << u"下载中"_s << 0xFF4F8CFFu << QString() << u"c"_s;
        // A total with no saved count shows no count. "Pdf" becomes "PDF", so the format's case in
        // the JSON does not matter.
        QTest::newRow("progress without saved chapters")
            << R"({"id":2,"title":"t","format":"Pdf","state":"running","progress":{"chapter_total":9}})"_ba
            << u"t"_s << QString() << u"PDF"_s << u"下载中"_s << 0xFF4F8CFFu << QString() << u"c"_s;
        // A done task with a download_url offers both download and read. An explicit expired=false
        // behaves like an absent key.
        QTest::newRow("done with file")
            << R"({"id":3,"title":"t","format":"txt","state":"done","download_url":"/files/3.txt"})"_ba
            << u"t"_s << QString() << u"TXT"_s << u"已完成"_s << 0xFF34C98Au << QString() << u"dr"_s;
        QTest::newRow("done, expired false")
            << R"({"id":3,"title":"t","state":"done","download_url":"/f","expired":false})"_ba << u"t"_s
            << QString() << u"TXT"_s << u"已完成"_s << 0xFF34C98Au << QString() << u"dr"_s;
        // With no file, or with the file expired, a done task offers read only.
        QTest::newRow("done without file")
            << R"({"id":3,"title":"t","state":"done"})"_ba << u"t"_s << QString() << u"TXT"_s << u"已完成"_s
            << 0xFF34C98Au << QString() << u"r"_s;
        QTest::newRow("done, expired")
            << R"({"id":3,"title":"t","state":"done","download_url":"/f","expired":true})"_ba << u"t"_s
            << QString() << u"TXT"_s << u"已完成"_s << 0xFF34C98Au << QString() << u"r"_s;
        // A failed task shows its error isolated in the detail, offers no action, and ignores its
        // position.
        QTest::newRow("failed with its error")
            << R"({"id":4,"title":"失落的星图","state":"failed","error":"第 7 章获取失败","position":1})"_ba
            << u"失落的星图"_s << QString() << u"TXT · \u2068第 7 章获取失败\u2069"_s << u"失败"_s
            << 0xFFFF5C6Cu << QString() << QString();
        // An empty author string gives no author line, the same as a missing one.
        QTest::newRow("canceled") << R"({"id":5,"title":"t","state":"canceled","author":""})"_ba << u"t"_s
                                  << QString() << u"TXT"_s << u"已取消"_s << 0xFF8B93A7u << QString()
                                  << QString();
        // Both the error and the phase repeat the chip's own label, so the detail keeps only the
        // format and the label appears once.
        QTest::newRow("canceled says so once")
            << R"({"id":5,"title":"t","state":"canceled","error":"已取消",
                  "progress":{"saved_chapters":0,"phase":"已取消"}})"_ba
            << u"t"_s << QString() << u"TXT"_s << u"已取消"_s << 0xFF8B93A7u << QString() << QString();
        // When the phase equals the error, the text appears once, followed by the count "2/9 章".
        QTest::newRow("failed: the phase repeated as the error is said once")
            << R"({"id":4,"title":"t","state":"failed","error":"网络错误",
                  "progress":{"saved_chapters":2,"chapter_total":9,"phase":"网络错误"}})"_ba
            << u"t"_s << QString() << u"TXT · \u2068网络错误\u2069 · 2/9 章"_s << u"失败"_s << 0xFFFF5C6Cu
            << QString() << QString();
        // A right-to-left override inside the author stays between the isolate marks, so it cannot
        // reorder the "作者：" prefix around it.
        QTest::newRow("right-to-left override in the author stays inside it")
            << R"({"id":1,"title":"t","author":"\u202Eevil","state":"queued"})"_ba << u"t"_s
            << u"作者：\u2068\u202Eevil\u2069"_s << u"TXT"_s << u"排队中"_s << 0xFFF5B64Cu << QString()
            << u"c"_s;
        // The spelling "cancelled" is not a known state: the chip is empty with colour 0, no
        // action is offered, and position and file are both ignored.
        QTest::newRow("unknown state")
            << R"({"id":6,"title":"t","state":"cancelled","position":4,"download_url":"/f"})"_ba << u"t"_s
            << QString() << u"TXT"_s << QString() << 0u << QString() << QString();
        // A missing title falls back to "任务 #" plus the id (17 gives "任务 #17"), and a missing
        // format defaults to TXT.
        QTest::newRow("missing title and format")
            << R"({"id":17,"state":"queued"})"_ba << u"任务 #17"_s << QString() << u"TXT"_s << u"排队中"_s
            << 0xFFF5B64Cu << QString() << u"c"_s;
        // An empty title is kept empty, so only an absent key triggers the fallback title.
        QTest::newRow("empty title stays empty")
            << R"({"id":17,"title":"","state":"failed"})"_ba << QString() << QString() << u"TXT"_s
            << u"失败"_s << 0xFFFF5C6Cu << QString() << QString();
    }

    void taskCard()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, detail);
        QFETCH(QString, chip);
        QFETCH(uint, chipColor);
        QFETCH(QString, position);
        QFETCH(QString, actions);

        // The card is checked first on its own, then the same values are checked through the
        // model's roles.
        const TaskCard card = buildTaskCard(taskFrom(json));
        QCOMPARE(card.title, title);
        QCOMPARE(card.authorLine, author);
        QCOMPARE(card.detail, detail);
        QCOMPARE(card.chip.label, chip);
        QCOMPARE(card.chip.color, QRgb(chipColor));
        QCOMPARE(card.positionLine, position);
        QCOMPARE(card.canDownload, actions.contains(u'd'));
        QCOMPARE(card.canRead, actions.contains(u'r'));
        QCOMPARE(card.canCancel, actions.contains(u'c'));

        // The model hands the same card to the view.
        TaskListModel model;
        // The model gets a single task, so everything below reads row 0.
        model.setTasks({taskFrom(json)});
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, TaskListModel::TitleRole).toString(), title);
        QCOMPARE(model.data(row, TaskListModel::DetailRole).toString(), detail);
        QCOMPARE(model.data(row, TaskListModel::StateLabelRole).toString(), chip);
        // StateColorRole carries a QColor. Comparing its rgba with the QRgb includes alpha, so the
        // unknown-state row checks a value of 0 including its alpha.
        QCOMPARE(model.data(row, TaskListModel::StateColorRole).value<QColor>().rgba(), QRgb(chipColor));
        QCOMPARE(model.data(row, TaskListModel::CanDownloadRole).toBool(), actions.contains(u'd'));
    }

    void visibleTasks_data()
    {
        // The tab is 0 for the own-tasks tab and 1 for all tasks, passed to setFilter as tab == 0.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("user"); // null: signed out
        QTest::addColumn<QList<qint64>>("shown");

        // Owners of tasks 1..5: reader01, READER01, reader02, none, empty name.
        QTest::newRow("own, case-insensitive") << 0 << u"reader01"_s << QList<qint64>{1, 2};
        // "Reader01" matches both reader01 and READER01, so the owner comparison ignores case on
        // both sides.
        QTest::newRow("own, user name in capitals") << 0 << u"Reader01"_s << QList<qint64>{1, 2};
        QTest::newRow("own, other user") << 0 << u"reader02"_s << QList<qint64>{3};
        // Signed out, the own tab shows nothing, not even the ownerless task 4.
        QTest::newRow("own, signed out") << 0 << QString() << QList<qint64>{};
        // An empty user name matches both task 4, whose owner is absent, and task 5, whose owner
        // is empty.
        QTest::newRow("own, user with empty name") << 0 << u""_s << QList<qint64>{4, 5};
        // The all tab keeps the order in which the tasks were given.
        QTest::newRow("all, in the service's order") << 1 << u"reader01"_s << QList<qint64>{1, 2, 3, 4, 5};
        QTest::newRow("all, signed out") << 1 << QString() << QList<qint64>{1, 2, 3, 4, 5};
    }

    void visibleTasks()
    {
        QFETCH(int, tab);
        QFETCH(QString, user);
        QFETCH(QList<qint64>, shown);

        QList<DownloadTask> list{task(1, u"done"_s, u"reader01"_s), task(2, u"done"_s, u"READER01"_s),
                                 task(3, u"done"_s, u"reader02"_s), task(4), task(5, u"done"_s, u""_s)};
        // task() always sets an owner, so task 4's owner is cleared here to give one task with no
        // owner at all.
        list[3].username.reset();
        TaskListModel model;
        // A null QString becomes std::nullopt (signed out), while "" stays a present but empty
        // name.
        model.setFilter(tab == 0, user.isNull() ? std::nullopt : std::optional<QString>(user));
        model.setTasks(list);
        QCOMPARE(shownIds(model), shown);
        // tasks() keeps the full list, while visibleTasks() must list exactly what the rows show.
        QCOMPARE(model.tasks().size(), 5); // the filter hides, it does not drop
        QList<qint64> visible;
        for (const DownloadTask &t : model.visibleTasks())
            visible << t.id;
        QCOMPARE(visible, shown);
    }

    void refreshWithoutChangeEmitsNothing()
    {
        TaskListModel model;
        // QAbstractItemModelTester checks the model's consistency on every change and reports
        // failures through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTasks(tasks({5, 4, 3, 2, 1}));
        // Both watchers are attached after the first fill, so only the refresh below is counted.
        SignalLog log(model);
        QSignalSpy any(&model, &TaskListModel::countChanged);

        // The same ids with identical content are given again.
        model.setTasks(tasks({5, 4, 3, 2, 1}));
        // The test expects this filter call to change no visible row and no role, so nothing may
        // be emitted, not even countChanged.
        model.setFilter(false, u"bob"_s);

        QCOMPARE(log.entries, QStringList());
        QCOMPARE(any.count(), 0);
    }

    void update_data()
    {
        QTest::addColumn<QList<qint64>>("before");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("new task on top")
            << QList<qint64>{3, 2, 1} << QList<qint64>{4, 3, 2, 1} << QStringList{u"insert 0-0"_s};
        // {3,1} becomes {4,3,2,1}: 4 is inserted at row 0, giving {4,3,1}, then 2 at row 2 in that
        // updated numbering.
        QTest::newRow("two new, apart") << QList<qint64>{3, 1} << QList<qint64>{4, 3, 2, 1}
                                        << QStringList{u"insert 0-0"_s, u"insert 2-2"_s};
        QTest::newRow("one removed") << QList<qint64>{3, 2, 1} << QList<qint64>{3, 1}
                                     << QStringList{u"remove 1-1"_s};
        // {5,4,3,2,1} becomes {6,5,1}: tasks 4, 3 and 2 go as one range, rows 1-3, and only then
        // is 6 inserted at row 0. Removals come before insertions, and adjacent rows are merged
        // into one range.
        QTest::newRow("run removed and one added") << QList<qint64>{5, 4, 3, 2, 1} << QList<qint64>{6, 5, 1}
                                                   << QStringList{u"remove 1-3"_s, u"insert 0-0"_s};
        // {3,2,1} becomes {1,3,2} through one move of row 2 to row 0, not two moves of the rows
        // above it.
        QTest::newRow("one moved to the top")
            << QList<qint64>{3, 2, 1} << QList<qint64>{1, 3, 2} << QStringList{u"move 2 to 0"_s};
        // {4,3,2,1} becomes {3,2,4,1}: row 0 moves to just before old row 3, i.e. Qt destination
        // 3.
        QTest::newRow("one moved down")
            << QList<qint64>{4, 3, 2, 1} << QList<qint64>{3, 2, 4, 1} << QStringList{u"move 0 to 3"_s};
        // Emptying the list and filling an empty one use row ranges, never a reset.
        QTest::newRow("all cleared") << QList<qint64>{2, 1} << QList<qint64>{}
                                     << QStringList{u"remove 0-1"_s};
        QTest::newRow("first list") << QList<qint64>{} << QList<qint64>{2, 1} << QStringList{u"insert 0-1"_s};
    }

    void update()
    {
        QFETCH(QList<qint64>, before);
        QFETCH(QList<qint64>, after);
        QFETCH(QStringList, expected);
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<DownloadTask> first;
        for (const qint64 id : before)
            first << task(id);
        // The first list is set before the log exists, so only the second setTasks is recorded.
        model.setTasks(first);
        SignalLog log(model);

        QList<DownloadTask> second;
        for (const qint64 id : after)
            second << task(id);
        model.setTasks(second);

        QCOMPARE(log.entries, expected);
        // Besides the right signals, the final rows must match the new order.
        QCOMPARE(shownIds(model), after);
    }

    void changedRowsSignalOnlyTheirRoles()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<DownloadTask> list = tasks({3, 2, 1});
        // Task 3, at row 0, becomes running with 1 of 10 chapters saved, so it has a detail count
        // and a bar.
        list[0].progress = TaskProgress{.chapterTotal = 10, .savedChapters = 1, .phase = std::nullopt};
        list[0].state = TaskStatus::Running;
        model.setTasks(list);
        SignalLog log(model);

        // Going from 1 to 2 saved chapters touches only the detail and progress roles.
        list[0].progress->savedChapters = 2; // detail and the progress bar
        // Task 1, at row 2, becomes done. canDownload stays false because the task has no
        // download_url, so it is not signalled.
        list[2].state = TaskStatus::Done; // chip, actions
        // A position change on a task that is not queued shows nowhere and must emit nothing.
        list[2].position = 9; // not shown unless queued
        list[1].username = u"BOB"_s; // not shown at all
        model.setTasks(list);

        // Exactly two signals are expected, each for a single row and listing only its changed
        // roles. Row 1 is not signalled at all.
        QCOMPARE(log.entries, (QStringList{u"change 0-0 detail,progress"_s,
                                           u"change 2-2 stateLabel,status,stateColor,canRead,canCancel"_s}));
        QCOMPARE(model.data(model.index(0), TaskListModel::DetailRole).toString(), u"TXT · 2/10 章"_s);
    }

    // "重新提交" is a row's own: it follows the signed-in user and the task's state, and the
    // rows whose answer changes are the only ones signalled.
    void retryFollowsOwnerAndState()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<DownloadTask> list = {task(3, u"failed"_s, u"bob"_s), task(2, u"canceled"_s, u"amy"_s),
                                    task(1, u"failed"_s, u"bob"_s)};
        list[0].bookId = u"7351"_s;
        list[1].bookId = u"88"_s; // list[2] has no book ID: never offered
        model.setTasks(list);
        // Reads CanRetryRole for every row, in row order.
        const auto offered = [&] {
            QList<bool> out;
            for (int row = 0; row < model.rowCount(); ++row)
                out << model.data(model.index(row), TaskListModel::CanRetryRole).toBool();
            return out;
        };
        QCOMPARE(offered(), (QList<bool>{false, false, false})); // nobody signed in
        // The log starts after the first fill, so it holds only the changes that follow.
        SignalLog log(model);

        // With "Bob" signed in, only row 0 (failed, owned by bob, with a book id) is offered
        // retry. Row 2 is also bob's and failed, but has no book id.
        model.setFilter(false, u"Bob"_s);
        QCOMPARE(offered(), (QList<bool>{true, false, false}));
        // Switching to amy clears row 0 and sets row 1, a canceled task, as two separate one-row
        // signals rather than one range 0-1.
        model.setFilter(false, u"amy"_s);
        QCOMPARE(offered(), (QList<bool>{false, true, false}));
        // Row 1 becomes queued: retry goes away, and the chip, status, colour and cancel roles
        // change with it, all in a single signal with canRetry first.
        list[1].state = TaskStatus::Queued; // submitted again elsewhere: running again
        model.setTasks(list);
        QCOMPARE(offered(), (QList<bool>{false, false, false}));
        QCOMPARE(log.entries,
                 (QStringList{u"change 0-0 canRetry"_s, u"change 0-0 canRetry"_s, u"change 1-1 canRetry"_s,
                              u"change 1-1 canRetry,stateLabel,status,stateColor,canCancel"_s}));
    }

    void filterChangesRowsInPlace()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The model starts on the all tab, signed out, so all four rows show.
        model.setFilter(false, std::nullopt);
        // Tasks 4 and 2 belong to amy, and tasks 3 and 1 to the default owner bob.
        model.setTasks({task(4, u"done"_s, u"amy"_s), task(3), task(2, u"done"_s, u"amy"_s), task(1)});
        SignalLog log(model);

        // On the own tab with Bob, amy's rows are removed bottom to top: row 2 first, then row 0,
        // whose number the first removal did not shift.
        model.setFilter(true, u"Bob"_s);
        QCOMPARE(shownIds(model), (QList<qint64>{3, 1}));
        // Signing out on the own tab removes the remaining two rows as one range, 0-1.
        model.setFilter(true, std::nullopt);
        QCOMPARE(shownIds(model), QList<qint64>{});
        // Going back to the all tab inserts all four rows as one range, 0-3, rather than
        // resetting.
        model.setFilter(false, std::nullopt);
        QCOMPARE(log.entries,
                 (QStringList{u"remove 2-2"_s, u"remove 0-0"_s, u"remove 0-1"_s, u"insert 0-3"_s}));
    }

    void repeatedIdsKeepTheirRows()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Two tasks share id 0.
        model.setTasks({task(0), task(0), task(1)});
        SignalLog log(model);
        // The identical list with its duplicate emits nothing, so duplicates are paired up rather
        // than seen as changed.
        model.setTasks({task(0), task(0), task(1)});
        QCOMPARE(log.entries, QStringList());
        // Dropping one duplicate removes row 1, the second occurrence, so the first id 0 keeps row
        // 0.
        model.setTasks({task(0), task(1)});
        QCOMPARE(log.entries, QStringList{u"remove 1-1"_s});
    }

    // Random refreshes: whatever the change, the rows end in the new order with the new
    // contents, the item model stays consistent, and no reset is ever used.
    void randomRefreshes()
    {
        // The model starts empty, and the log is attached before the first round, so the first
        // fill is also checked for being no reset.
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(model);
        // A fixed seed makes every run draw the same 300 rounds, so a failure can be reproduced.
        QRandomGenerator random(20240611);
        for (int round = 0; round < 300; ++round) {
            QList<qint64> ids;
            for (qint64 id = 0; id < 40; ++id) {
                // bounded(3) returns 0, 1 or 2, so each id from 0 to 39 is kept with a chance of
                // two in three.
                if (random.bounded(3) > 0)
                    ids << id;
            }
            // Mostly kept in order, some shuffled, as a service reorders a few.
            for (int swaps = random.bounded(round % 7 == 0 ? 30 : 3); swaps > 0; --swaps)
                ids.swapItemsAt(random.bounded(qMax<int>(1, ids.size())),
                                random.bounded(qMax<int>(1, ids.size())));
            QList<DownloadTask> list;
            for (const qint64 id : ids) {
                // The state and position are drawn again every round, so kept tasks change content
                // in place as well as moving.
                DownloadTask t = task(id, random.bounded(2) ? u"running"_s : u"queued"_s);
                // Positions 0 to 2. Position 0 has no position line, so queued rows switch between
                // having a line and having none.
                t.position = random.bounded(3);
                list << t;
            }
            model.setTasks(list);
            QCOMPARE(shownIds(model), ids);
            // Every row is compared with a freshly built card. A row whose change went unsignalled
            // or unapplied would show stale text here.
            for (int row = 0; row < list.size(); ++row)
                QCOMPARE(model.data(model.index(row), TaskListModel::PositionLineRole).toString(),
                         buildTaskCard(list[row]).positionLine);
        }
        // Across all rounds, no refresh may fall back to a reset.
        QVERIFY(!log.entries.contains(u"reset"_s));
    }

    void manyMovesBecomeOneLayoutChange()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<DownloadTask> list;
        // Reversing n rows needs n - 1 single moves, and with n = 2 * MoveLimit + 10 that is more
        // than MoveLimit.
        for (qint64 id = 0; id < 2 * TaskListModel::MoveLimit + 10; ++id)
            list << task(id);
        model.setTasks(list);
        // The persistent index is taken on id 3 before the refresh, to check that the layout
        // change carries it along.
        const QPersistentModelIndex watched = model.index(3);
        std::reverse(list.begin(), list.end());
        SignalLog log(model);

        model.setTasks(list);

        // Exactly one entry: no moves, no reset, and no dataChanged, since the contents are
        // unchanged.
        QCOMPARE(log.entries, QStringList{u"layout"_s});
        QCOMPARE(model.data(model.index(0), TaskListModel::TaskIdRole).toLongLong(), list.first().id);
        // With n rows, id 3 ends at row n - 1 - 3, i.e. n - 4.
        QCOMPARE(watched.row(), int(list.size()) - 1 - 3);
        QCOMPARE(watched.data(TaskListModel::TaskIdRole).toLongLong(), 3);
    }
};

// Builds a main function that runs this test class without a GUI application. The moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TasksModelTest)
#include "tst_tasksmodel.moc"
