// Pictures of the reader beyond its first look: the chapter list with "继续阅读" and the
// last-read mark, the empty state of a task still running, a chapter between two others (both
// chapter buttons enabled), and a wide window (1,400 × 900) with the list beside the text, a
// chapter open and none open.

#include "shooter.h"
#include "state/navigator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>

using Response = TestServer::Response;

namespace {

// Task 1801: a finished book of twelve chapters; task 1802: a running task with no chapter yet.
const QByteArray FinishedBook = "rd-finished";
const QByteArray RunningBook = "rd-running";

QString chapterText()
{
    const QStringList paragraphs{
        u"　　船到渡口的时候，天已经黑透了。码头上只挂着一盏风灯，灯罩上糊着的纸被海风吹得啪啪作响。"_s,
        u"　　沈砚提着那本笔记跳上岸，回头看了一眼。渡船没有靠稳，船夫也没有要等他的意思，竹篙一点，又退回了雾里。"_s,
        QString(),
        u"　　“第一次来？”灯下坐着一个卖鱼干的老妇人，头也不抬地问。"_s,
        u"　　“第一次。”他说，“请问，去青丘该往哪边走？”"_s,
        u"　　老妇人终于抬起头来，把他从头到脚打量了一遍，又看了看他怀里的笔记，笑了：“笔记上写的是哪条路，你就走哪条路。只是夜里别走山道，山道上的东西，不认得笔记。”"_s,
        QString(),
        QString(),
        u"　　他谢过老人，沿着海边的石堤往东走。潮水一阵一阵地拍上来，把石缝里的螃蟹冲得四处乱跑。走了约莫半个时辰，堤的尽头出现了一座小小的石屋，屋里亮着灯，门口挂着一块木牌，写着四个字：此处可宿。"_s,
        u"　　他在门口站了一会儿，听见屋里有人在念书，念的正是他笔记第一页上那一行字。"_s,
    };
    return paragraphs.join(u'\n');
}

Response plain(const QString &body)
{
    Response r;
    r.body = body.toUtf8();
    r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return r;
}

// The text size is remembered: the pictures are taken at the default size, whatever the
// scenes before left.
void defaultTextSize(Shooter &s)
{
    QObject *reader = s.find(u"readerView"_s)->property("controller").value<QObject *>();
    while (reader->property("fontSize").toReal() > 17)
        QMetaObject::invokeMethod(reader, "decreaseFont");
    while (reader->property("fontSize").toReal() < 17)
        QMetaObject::invokeMethod(reader, "increaseFont");
}

} // namespace

std::optional<TestServer::Response> readerRoute(const TestServer::Request &request)
{
    const QByteArray path = request.target;
    if (path == "/api/tasks?book_id=" + FinishedBook)
        return Response::json(
            200, R"({"items":[{"id":1801,"format":"epub","state":"done","book_id":"rd-finished"}]})");
    if (path == "/api/tasks?book_id=" + RunningBook)
        return Response::json(
            200, R"({"items":[{"id":1802,"format":"epub","state":"running","book_id":"rd-running"}]})");
    if (path == "/api/book/1801/meta")
        return Response::json(200, R"({"title":"渡口夜谈"})");
    if (path == "/api/book/1801/chapters") {
        const QStringList titles{u"第一章 渡口"_s,     u"第二章 风灯"_s,     u"第三章 石堤"_s,
                                 u"第四章 此处可宿"_s, u"第五章 念书的人"_s, u"第六章 潮信"_s,
                                 u"第七章 旧地图"_s,   u"第八章 山道"_s,     u"第九章 不认得笔记的东西"_s,
                                 u"第十章 天亮以前"_s, u"第十一章 青丘"_s,   u"第十二章 回信"_s};
        QJsonArray items;
        for (const QString &title : titles)
            items.append(QJsonObject{{u"title"_s, title}});
        return Response::json(200, QJsonDocument(items).toJson(QJsonDocument::Compact));
    }
    if (path.startsWith("/api/book/1801/chapter/"))
        return plain(chapterText());
    if (path == "/api/book/1802/meta")
        return Response::json(200, R"({"title":"灯塔看守人"})");
    if (path == "/api/book/1802/chapters")
        return Response::json(200, "[]");
    return std::nullopt;
}

void shootReaderScenes(Shooter &s, const QString &theme)
{
    const QString suffix = u"-"_s + theme;
    QQuickWindow *window = s.find(u"rootView"_s)->window();
    const QVariantMap finished{
        {u"taskId"_s, 1801}, {u"title"_s, u"渡口夜谈"_s}, {u"bookId"_s, QString::fromLatin1(FinishedBook)}};

    // Chapter 3 read, then back to the list: the way back to it is at the top.
    Navigator::shared().open(u"ReaderView"_s, finished);
    s.settle(900);
    defaultTextSize(s);
    s.click(s.find(u"chapterRow_2"_s));
    s.settle(700);
    s.shoot(u"reader-chapter-buttons"_s + suffix);
    s.click(s.find(u"contentsButton"_s));
    s.settle();
    s.shoot(u"reader-continue"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(700);

    Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, 1802},
                                               {u"title"_s, u"灯塔看守人"_s},
                                               {u"bookId"_s, QString::fromLatin1(RunningBook)}});
    s.settle(900);
    s.shoot(u"reader-running-empty"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(700);

    const QSize narrow = window->size();
    window->resize(1400, 900);
    s.settle();
    Navigator::shared().open(u"ReaderView"_s, finished);
    s.settle(900);
    s.shoot(u"reader-wide-list"_s + suffix);
    s.click(s.find(u"chapterRow_3"_s));
    s.settle(700);
    s.shoot(u"reader-wide"_s + suffix);
    QTest::keyClick(window, Qt::Key_Escape);
    s.settle(700);
    window->resize(narrow);
    s.settle();
}
