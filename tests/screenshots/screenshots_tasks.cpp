// Pictures of the tasks screen: the own and the all tab with a task of every state (a running
// one with its progress bar, a failed own one with "重新提交"), the end of the list, the cancel
// dialog, a failed download, the save dialog, the question before replacing a file, the notice
// with "打开文件夹" and the count on the task destination. (The signed-out tab is the main
// loop's tasks picture.)
#include "shooter.h"

#include "state/app_state.h"
#include "state/notices.h"

#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

namespace {

const QByteArray TaskList = R"({"running":1,"queued":2,"items":[
    {"id":108,"title":"山海笔记","author":"青衫","format":"epub","state":"queued","position":2,
     "username":"alice"},
    {"id":107,"title":"书店打烊以后","author":"林晚","format":"txt","state":"running","username":"alice",
     "progress":{"chapter_total":32,"saved_chapters":12,"phase":"下载章节"}},
    {"id":106,"title":"长安十二时辰外传：一部书名很长很长的小说","author":"佚名","format":"pdf",
     "state":"done","download_url":"/files/106.pdf","username":"ALICE"},
    {"id":109,"title":"夜航船","author":"张岱","book_id":"5001","format":"txt","state":"failed",
     "error":"源站超时","username":"alice"},
    {"id":105,"title":"雪落无声","format":"epub","state":"done","download_url":"/files/105.epub",
     "username":"alice"},
    {"id":104,"title":"旧城往事","author":"老周","format":"txt","state":"done","expired":true,
     "download_url":"/files/104.txt","username":"bob"},
    {"id":103,"title":"失落的星图","author":"北辰","format":"epub","state":"failed",
     "error":"第 7 章获取失败","username":"bob"},
    {"id":102,"title":"无人知晓的结局","format":"txt","state":"canceled","username":"carol"},
    {"id":101,"state":"queued","position":3,"username":"carol"}]})";

// Set by the badge scene: the running task 107 has finished.
bool runningTaskDone = false;

} // namespace

std::optional<TestServer::Response> tasksRoute(const TestServer::Request &request)
{
    if (request.target == "/api/tasks" && request.method == "GET") {
        if (!runningTaskDone)
            return TestServer::Response::json(200, TaskList);
        return TestServer::Response::json(
            200, QByteArray(TaskList).replace(R"("state":"running","username":"alice")",
                                              R"("state":"done","username":"alice")"));
    }
    if (request.target == "/files/105.epub")
        return TestServer::Response::json(200, "EPUB");
    if (request.target.startsWith("/api/tasks/") && request.method == "DELETE")
        return TestServer::Response::json(200, R"({"ok":true})");
    return std::nullopt;
}

void shootTasksScenes(Shooter &s, const QString &theme)
{
    s.click(s.find(u"nav_1"_s));
    s.click(s.find(u"tab_0"_s));
    s.settle(700);
    s.shoot(u"tasks-own-"_s + theme);

    s.click(s.find(u"tab_1"_s));
    s.settle(700);
    s.shoot(u"tasks-all-"_s + theme);

    if (QQuickItem *list = s.find(u"taskList"_s)) {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        s.settle();
        s.shoot(u"tasks-all-end-"_s + theme);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        s.settle();
    }

    s.click(s.find(u"cancelButton"_s, s.find(u"taskCard_108"_s)));
    s.settle(800);
    s.shoot(u"tasks-cancel-dialog-"_s + theme);
    if (QObject *dialog = s.find(u"tasksView"_s)->property("cancelDialog").value<QObject *>())
        s.click(dialog->findChild<QQuickItem *>(u"keepButton"_s));
    s.settle();
    // The file of task 106 is gone on the service: the failure notice.
    s.click(s.find(u"downloadButton"_s, s.find(u"taskCard_106"_s)));
    s.settle(600);
    s.shoot(u"tasks-download-failed-"_s + theme);
    s.settle(4000); // the notice is gone before the next picture

    s.click(s.find(u"tab_0"_s));
    s.settle();

    // Saving into a folder of the pictures' own, where the file is already there: the save
    // dialog, the question, and the notice after "替换".
    QTemporaryDir folder;
    {
        QFile existing(folder.filePath(u"雪落无声.epub"_s));
        if (existing.open(QIODevice::WriteOnly))
            existing.write("old");
    }
    AppState::shared().preferences().writeValue(u"tasks/lastSaveFolder"_s, folder.path());
    QQuickItem *view = s.find(u"tasksView"_s);
    if (QQuickItem *list = s.find(u"taskList"_s)) { // the finished task is the own tab's last
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        s.settle();
    }
    s.click(s.find(u"downloadButton"_s, s.find(u"taskCard_105"_s)));
    s.settle(1500);
    s.shoot(u"tasks-save-dialog-"_s + theme);
    if (QObject *dialog = view->property("saveDialog").value<QObject *>())
        QMetaObject::invokeMethod(dialog, "accept");
    s.settle(600);
    s.shoot(u"tasks-replace-question-"_s + theme);
    if (QObject *replace = view->property("replaceDialog").value<QObject *>())
        s.click(replace->findChild<QQuickItem *>(u"replaceButton"_s));
    s.settle(700);
    s.shoot(u"tasks-saved-notice-"_s + theme);
    if (QQuickItem *list = s.find(u"taskList"_s))
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    Notices::shared().show(u" "_s, 1); // cleared before the next picture
    s.settle(400);

    // A task finishes while another destination is shown: the count on "任务".
    s.click(s.find(u"nav_0"_s));
    runningTaskDone = true;
    if (QObject *controller = view->property("controller").value<QObject *>())
        QMetaObject::invokeMethod(controller, "load");
    s.settle(700);
    s.shoot(u"tasks-badge-"_s + theme);
    runningTaskDone = false;
    s.click(s.find(u"nav_1"_s));
    if (QObject *controller = view->property("controller").value<QObject *>())
        QMetaObject::invokeMethod(controller, "load");
    s.settle();
}
