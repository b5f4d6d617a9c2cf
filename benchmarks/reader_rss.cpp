// Peak resident memory of the reader showing a hostile chapter, printed as
// "<case> chars=<n> rows=<n> baseline_mb=<n> peak_rss_mb=<n> open_ms=<n> all_rows_ms=<n>"
// (open_ms: until the text reached the view; all_rows_ms: until every row is made):
//   reader_rss newlines   32 MiB of line feeds
//   reader_rss lines      32 MiB of one-letter lines ("a\n" over and over)
//   reader_rss paragraph  32 MiB of one paragraph without a line break (CJK text)
// The chapter is fetched from a loopback server in this process (its body is part of the
// baseline) and shown in the reading view on the offscreen platform.

#include "coro_test.h"
#include "net/api_service.h"
#include "reader/reader_controller.h"
#include "test_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;

namespace {

// VmHWM (peak) or VmRSS (now) of this process in MB (Linux).
long rssMb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong() / 1024;
    }
    return -1;
}

QByteArray body(const QString &kind, qint64 bytes)
{
    if (kind == "newlines"_L1)
        return QByteArray(bytes, '\n');
    if (kind == "lines"_L1)
        return QByteArray("a\n").repeated(bytes / 2);
    const QByteArray sentence =
        u"山路在雾里拐了一个弯，驿站的灯火便看不见了，只剩脚下的石阶和远处隐约的潮声。"_s.toUtf8();
    return sentence.repeated(bytes / sentence.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);
    const QString kind = app.arguments().value(1);
    if (kind != "newlines"_L1 && kind != "lines"_L1 && kind != "paragraph"_L1) {
        std::fprintf(stderr, "usage: reader_rss newlines | lines | paragraph\n");
        return 2;
    }

    TestServer server;
    if (!server.listen())
        return 2;
    const QByteArray chapter = body(kind, ApiService::MaxReplyBytes);
    server.setHandler([&chapter](const TestServer::Request &r) {
        if (r.target.endsWith("/meta"))
            return TestServer::Response::json(200, R"({"title":"山海笔记"})");
        if (r.target.endsWith("/chapters"))
            return TestServer::Response::json(200, R"([{"title":"第一章"}])");
        TestServer::Response response;
        response.body = chapter;
        response.headerLines = {"Content-Type: text/plain; charset=utf-8"};
        return response;
    });
    auto api = ApiService::createForTesting(server.baseUrl());
    ReaderController controller(*api);
    controller.setTaskId(1);
    runSync(controller.loadAsync());

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    component.setData("import Tarvo\nChapterReading {}", QUrl(u"reading.qml"_s));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{u"controller"_s, QVariant::fromValue(static_cast<QObject *>(&controller))}})));
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    QQuickWindow window;
    window.resize(420, 760);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(420, 760));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    QTest::qWait(200);

    const long baseline = rssMb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    controller.openChapter(0);
    if (!QTest::qWaitFor([&] { return !controller.chapterLoading(); }, 120'000))
        return 2;
    const qint64 openMs = clock.elapsed();
    // Drawn, then scrolled through a few screens while the rest of the rows are made.
    QTest::qWait(300);
    QQuickItem *text = view->findChild<QQuickItem *>(u"chapterText"_s);
    for (int i = 0; text && i < 10; ++i) {
        QMetaObject::invokeMethod(text, "pageDown");
        QTest::qWait(30);
    }
    if (!QTest::qWaitFor([&] { return controller.paragraphs()->finished(); }, 300'000))
        return 2;
    const qint64 allRowsMs = clock.elapsed();
    const QString shown = controller.paragraphs()->rowCount() > 0
                              ? controller.paragraphs()
                                    ->data(controller.paragraphs()->index(0), Qt::DisplayRole)
                                    .toString()
                                    .left(20)
                              : QString();
    std::printf("%s chars=%lld rows=%d baseline_mb=%ld peak_rss_mb=%ld open_ms=%lld all_rows_ms=%lld "
                "first_row=\"%s\"\n",
                qPrintable(kind), qint64(controller.paragraphs()->text().size()),
                controller.paragraphs()->rowCount(), baseline, rssMb("VmHWM:"), openMs, allRowsMs,
                qPrintable(shown));
    return 0;
}
