// Pictures of the search screen, the format sheet and the reader: results with and without
// covers (one cover that fails), the sheet, the chapter list, a chapter at size 17 and 26, and
// the reader's empty and error states.
#include "shooter.h"
#include "state/navigator.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

using Response = TestServer::Response;

namespace {

// Draws a 104 × 136 cover: a vertical gradient from top to bottom, with the glyph centred in
// translucent white at 44 px. It is encoded as PNG into memory through a QBuffer, with no file
// written.
QByteArray coverPng(QColor top, QColor bottom, const QString &glyph)
{
    QImage image(104, 136, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 230));
    QFont font = painter.font();
    font.setPixelSize(44);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, glyph);
    // The painter must end before the image is saved, so that all drawing is finished.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

Response png(const QByteArray &bytes)
{
    Response r;
    r.body = bytes;
    // The cache header allows one day (86400 s).
    r.headerLines = {"Content-Type: image/png", "Cache-Control: public, max-age=86400"};
    return r;
}

Response text(const QString &body)
{
    Response r;
    r.body = body.toUtf8();
    r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return r;
}

// Four results. The second has no cover. The third has an empty author and intro, a title long
// enough for two lines, and a cover path without a leading slash. The other two covers match the
// PNG routes below.
const char *SearchReply = R"({"items":[
 {"book_id":"7351204400100001","title":"山海笔记","author":"青木长歌",
  "intro":"少年误入山海之间的古老驿站，从一本残缺的笔记开始，走遍九州，记下山川、异兽与人心。",
  "cover":"/covers/shanhai.png"},
 {"book_id":"7351204400100032","title":"书店打烊以后","author":"林间",
  "intro":"深夜十一点，街角书店熄灯之后，才是真正的营业时间。"},
 {"book_id":"7351204400100005","title":"剑起青萍：一个名字很长很长需要两行才能放下的武侠故事","author":"",
  "intro":"","cover":"covers/broken.png"},
 {"book_id":"7351204400100007","title":"星河渡口","author":"夏至未至",
  "intro":"一艘开往银河尽头的渡船，一位只收旧故事做船票的船长。","cover":"/covers/xinghe.png"}
]})";

// The paragraphs start with full-width spaces as indentation and are joined with single newlines.
QString chapterText()
{
    const QStringList paragraphs{
        u"　　天色将明未明，驿站外的石阶上还挂着夜里的露水。沈砚把那本残缺的笔记揣进怀里，推开了吱呀作响的木门。"_s,
        u"　　门外是一片他从未见过的山。山不高，却层层叠叠，一直铺到天边，像是有人把一整部书摊开在了大地上。"_s,
        u"　　“你醒了。”身后传来老驿丞沙哑的声音，“第一次来的人，都以为自己还在梦里。”"_s,
        u"　　沈砚回过头，看见老人正往炉子里添柴，火光映得他满脸的皱纹像是山的纹理。"_s,
        u"　　“这里是哪儿？”"_s,
        u"　　“山海之间。”老人笑了笑，“笔记上写到哪里，你就能走到哪里；笔记上没写的地方，要你自己去写。”"_s,
        u"　　他低头翻开笔记。第一页只有一行字，墨迹很淡，像是被雨水洗过许多回：“自此往东三百里，有山名曰青丘。”"_s,
        u"　　风从山口吹过来，带着草木和远处海水的味道。沈砚深吸了一口气，把笔记合上，迈下了第一级台阶。"_s,
    };
    return paragraphs.join(u'\n');
}

} // namespace

// Any query gets the same reply. Book 801 is reported as downloading with 24 chapters, while its
// list holds twelve titles, and every chapter path returns the same text. Book 901 has an empty
// list, which gives the empty state. The meta for 902 returns 404, which gives the error state.
// Unknown paths return std::nullopt.
std::optional<TestServer::Response> searchRoute(const TestServer::Request &request)
{
    const QByteArray path = request.target;
    if (path.startsWith("/api/search?q="))
        return Response::json(200, SearchReply);
    if (path == "/covers/shanhai.png")
        return png(coverPng(QColor(0x2E, 0x7D, 0x6B), QColor(0x12, 0x3A, 0x4F), u"山"_s));
    if (path == "/covers/xinghe.png")
        return png(coverPng(QColor(0x5B, 0x4B, 0xC4), QColor(0x1A, 0x1F, 0x4D), u"星"_s));
    // The broken cover is answered with a 404 JSON error, so that result shows a cover that fails
    // to load.
    if (path == "/covers/broken.png")
        return Response::json(404, R"({"error":"封面不存在"})");
    // Every book_id is answered with the same running task 801.
    if (path.startsWith("/api/tasks?book_id="))
        return Response::json(200, R"({"items":[{"id":801,"format":"epub","state":"running"}]})");
    // Submitting a task returns id 802 at queue position 2.
    if (path == "/api/tasks" && request.method == "POST")
        return Response::json(200, R"({"ok":true,"id":802,"position":2})");
    if (path == "/api/book/801/meta")
        return Response::json(200,
                              R"({"title":"山海笔记","downloading":true,"chapter_count":24,"total":24})");
    if (path == "/api/book/801/chapters") {
        const QStringList titles{u"第一章 驿站"_s, u"第二章 青丘"_s,   u"第三章 九尾"_s,
                                 u"第四章 渡河"_s, u"第五章 石城"_s,   u"第六章 雾中的集市"_s,
                                 u"第七章 旧友"_s, u"第八章 海图"_s,   u"第九章 风起"_s,
                                 u"第十章 潮声"_s, u"第十一章 灯塔"_s, u"第十二章 归途"_s};
        QJsonArray items;
        for (const QString &title : titles)
            items.append(QJsonObject{{u"title"_s, title}});
        return Response::json(200, QJsonDocument(items).toJson(QJsonDocument::Compact));
    }
    if (path.startsWith("/api/book/801/chapter/"))
        return text(chapterText());
    if (path == "/api/book/901/meta")
        return Response::json(200, R"({"title":"书店打烊以后","downloading":true,"chapter_count":0})");
    if (path == "/api/book/901/chapters")
        return Response::json(200, "[]");
    if (path == "/api/book/902/meta")
        return Response::json(404, R"({"error":"任务不存在"})");
    return std::nullopt;
}

void shootSearchScenes(Shooter &s, const QString &theme)
{
    const QString suffix = u"-"_s + theme;
    s.click(s.find(u"nav_0"_s));
    s.settle();
    QQuickItem *field = s.find(u"queryField"_s);
    QWindow *window = field->window();
    s.click(field);
    // Ctrl+A selects any earlier query so the typed text replaces it.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(window, u"shanhai"_s);
    QTest::keyClick(window, Qt::Key_Return);
    // The longer wait leaves time for the results and the covers to arrive.
    s.settle(900);
    s.shoot(u"search-results"_s + suffix);

    s.click(s.find(u"downloadButton"_s, s.find(u"resultRow_0"_s)));
    s.settle();
    s.shoot(u"format-sheet"_s + suffix);
    QTest::keyClick(window, Qt::Key_Escape);
    s.settle();

    s.click(s.find(u"readButton"_s, s.find(u"resultRow_0"_s)));
    s.settle(900);
    s.shoot(u"reader-list"_s + suffix);
    s.click(s.find(u"startReadingButton"_s));
    s.settle(700);
    s.shoot(u"reader-chapter-17"_s + suffix);
    // Nine clicks raise the size from 17 to 26, matching the two picture names, one step per
    // click.
    for (int i = 0; i < 9; ++i)
        s.click(s.find(u"largerButton"_s));
    s.settle();
    s.shoot(u"reader-chapter-26"_s + suffix);
    // Alt+Left goes back one page before the next scene.
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(700);

    // Task 901 has no chapters in the route, which gives the reader's empty state.
    Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, 901}, {u"title"_s, u"书店打烊以后"_s}});
    s.settle(900);
    s.shoot(u"reader-empty"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(700);

    // The meta request for task 902 is refused with 404, which gives the reader's error state.
    Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, 902}});
    s.settle(900);
    s.shoot(u"reader-error"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(700);
}
