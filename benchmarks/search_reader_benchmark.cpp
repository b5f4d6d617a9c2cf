// The search screen's cover cache and the reader's drawing speed.
//
// BM_CoverRequestsPerStart: the cover requests tarvo-devservice sees when the client shows
// the same search twice, each time with a fresh QML engine and cover factory on the same
// cache folder (a first and a second start). Goal: the second start sends none.
//
// BM_ChapterReplyToFrame: the time from the service writing a 30,000- or 200,000-character
// chapter to the first frame that shows it (the service runs on a thread of its own, so what
// is timed is the client's work); the second argument 1 makes the chapter one paragraph
// without a line break. BM_TextSizeChangeToFrame: from one text-size step to its frame.
// Goal for both: a median under 16 ms. Run on the offscreen platform.

#include "coro_test.h"
#include "devservice_harness.h"
#include "net/api_service.h"
#include "net/cover_network_factory.h"
#include "net/service_url.h"
#include "reader/reader_controller.h"
#include "search/search_controller.h"
#include "test_server.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int coverRequestsIn(const QString &log) { return int(log.count(u"/covers/"_s)); }

// One start of the client's cover loading: an engine with its own factory on `dir` shows the
// covers of `addresses` and waits until each has loaded or failed.
bool showCovers(const QString &dir, const QList<QUrl> &addresses)
{
    // The factory is declared before the engine, so the engine, which uses it for every network
    // request, is destroyed first; each call starts with a fresh engine and factory over the same
    // cache folder, as a new client start would.
    CoverNetworkFactory factory(dir);
    QQmlEngine engine;
    engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Item {
            property var sources: []
            property int settled: 0
            Repeater {
                model: parent.sources
                Image {
                    required property var modelData
                    source: modelData
                    asynchronous: true
                    sourceSize.width: 104
                    onStatusChanged: if (status === Image.Ready || status === Image.Error) parent.settled++
                }
            }
        })",
                      QUrl(u"covers.qml"_s));
    // create() gives null when the inline component fails to build, and this reports that as a
    // failed start.
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        return false;
    QVariantList sources;
    for (const QUrl &url : addresses)
        sources << url;
    root->setProperty("sources", sources);
    // Each Image bumps `settled` once it reaches Ready or Error, so this waits up to 30 seconds
    // for every address to settle either way; with no addresses it is true at once.
    return QTest::qWaitFor([&] { return root->property("settled").toInt() == addresses.size(); }, 30000);
}

void BM_CoverRequestsPerStart(benchmark::State &state)
{
    tarvotest::DevService service;
    // The request counts below are read from the service's printed output, so it has to print its
    // request lines.
    if (!service.start({u"--verbose"_s})) {
        state.SkipWithError("tarvo-devservice did not start");
        return;
    }
    auto api = ApiService::createForTesting(service.baseUrl().toString());
    QTemporaryDir cache;
    // One search naming twelve books by ID: twelve hits, each with a cover.
    QStringList ids;
    for (int i = 1; i <= 12; ++i)
        ids << u"73512044001000%1"_s.arg(i, 2, 10, QChar(u'0'));
    int first = 0;
    int second = 0;
    qsizetype hits = 0;
    for (auto _ : state) {
        // Both starts share the cache folder: the first loads the covers over the network, and the
        // second measures how many requests remain once that cache exists.
        for (int start = 0; start < 2; ++start) {
            // The output grows for the whole run, so each start counts the "/covers/" occurrences
            // added after this snapshot.
            const int before = coverRequestsIn(service.output());
            const QList<SearchResult> results = runSync(api->searchBooks(ids.join(u' ')));
            QList<QUrl> addresses;
            for (const SearchResult &hit : results) {
                // Each hit's cover is resolved against the API base; only non-empty addresses are
                // shown, so `hits` can be fewer than twelve.
                if (const QUrl url = serviceUrl(api->baseUrl(), hit.cover.value_or(QString()));
                    !url.isEmpty())
                    addresses << url;
            }
            // Overwritten by each start, so the counter reports the second start's count of shown
            // covers.
            hits = addresses.size();
            if (!showCovers(cache.path(), addresses)) {
                state.SkipWithError("covers did not load");
                return;
            }
            // After this wait, the difference from `before` goes to `first` on start 0 and to
            // `second` on start 1.
            QTest::qWait(200); // the service prints its request lines
            (start == 0 ? first : second) = coverRequestsIn(service.output()) - before;
        }
    }
    state.counters["covers_shown"] = double(hits);
    state.counters["first_start_requests"] = first;
    state.counters["second_start_requests"] = second;
}
// One iteration already holds both starts, and the counters describe that single pass.
BENCHMARK(BM_CoverRequestsPerStart)->Iterations(1)->Unit(benchmark::kMillisecond);

// Paragraphs of 150 to 300 characters, or (onePiece) the same sentences as one paragraph.
QString longChapter(int characters, bool onePiece = false)
{
    const QString sentence =
        u"山路在雾里拐了一个弯，驿站的灯火便看不见了，只剩脚下的石阶和远处隐约的潮声。"_s;
    QString text;
    // The text is built until it reaches the length, then cut to it exactly: for 30,000 it is
    // truncated to 30,000, possibly mid-sentence.
    while (text.size() < characters) {
        text += u"　　"_s;
        // The bound is evaluated again after each sentence as the text grows, so paragraphs vary
        // in sentence count instead of all being the same length.
        for (int i = 0; i < 4 + (text.size() / 97) % 5; ++i)
            text += sentence;
        // Without the line feed, onePiece gives the whole chapter as a single paragraph.
        if (!onePiece)
            text += u'\n';
    }
    text.truncate(characters);
    return text;
}

// The reader's reading view in a window, over a service on a thread of its own.
struct ReaderBench {
    ReaderBench(int characters, int chapters, bool onePiece = false)
        : chapter(longChapter(characters, onePiece)),
          chapterCount(chapters)
    {
    }

    // The service runs here so that building and writing its replies is not charged to the UI
    // thread being timed.
    QThread serviceThread;
    QObject serviceContext; // lives on serviceThread: what runs there is invoked on it
    // Created and deleted on serviceThread through serviceContext, never on the UI thread.
    TestServer *server = nullptr;
    // Steady-clock ticks written by the service thread when it builds a chapter reply and read by
    // the UI thread, hence atomic.
    std::atomic<qint64> answeredAt{0};
    // Stamped when the chapter list reply is built; BM_ChapterListToFrame measures from it.
    std::atomic<qint64> listAnsweredAt{0};
    std::unique_ptr<ApiService> api;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> view;
    std::unique_ptr<ReaderController> controller;
    QString chapter;
    int chapterCount;

    bool start()
    {
        // The context must be on the thread before lambdas are queued to it, and the thread must
        // be running for a blocking queued call to return.
        serviceContext.moveToThread(&serviceThread);
        serviceThread.start();
        QString base;
        // Blocks until the lambda has run on the service thread, so `base` is filled in before the
        // API is created from it.
        QMetaObject::invokeMethod(
            &serviceContext,
            [&] {
                server = new TestServer;
                server->listen();
                base = server->baseUrl();
                QJsonArray titles;
                for (int i = 0; i < chapterCount; ++i)
                    titles.append(QJsonObject{{u"title"_s, u"第%1章 山路"_s.arg(i + 1)}});
                // The list and the UTF-8 chapter are built once here and captured by value, so the
                // handler never touches members that the UI thread reads.
                const QByteArray list = QJsonDocument(titles).toJson(QJsonDocument::Compact);
                const QByteArray body = chapter.toUtf8();
                // Routes by path: paths ending in "/meta" get the title, paths ending in
                // "/chapters" get the list, and every other request gets the same chapter body.
                server->setHandler([this, list, body](const TestServer::Request &r) {
                    if (r.target.endsWith("/meta"))
                        return TestServer::Response::json(200, R"({"title":"山海笔记"})");
                    if (r.target.endsWith("/chapters")) {
                        listAnsweredAt = Clock::now().time_since_epoch().count();
                        return TestServer::Response::json(200, list);
                    }
                    TestServer::Response response;
                    response.body = body;
                    response.headerLines = {"Content-Type: text/plain; charset=utf-8"};
                    answeredAt = Clock::now().time_since_epoch().count();
                    return response;
                });
            },
            Qt::BlockingQueuedConnection);
        api = ApiService::createForTesting(base);
        controller = std::make_unique<ReaderController>(*api);
        controller->setTaskId(1);
        // runSync waits for loadAsync to finish before the view is built on the controller.
        runSync(controller->loadAsync());

        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(engine.get());
        component.setData("import Tarvo\nChapterReading {}", QUrl(u"reading.qml"_s));
        QVariantMap properties{
            {u"controller"_s, QVariant::fromValue(static_cast<QObject *>(controller.get()))}};
        // The controller is passed as an initial property, so the view has it at creation instead
        // of being given it afterwards.
        view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        if (!view) {
            qWarning() << component.errors();
            return false;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(420, 760);
        view->setParentItem(window->contentItem());
        view->setSize(QSizeF(420, 760));
        window->show();
        // false when the offscreen window never becomes exposed; the callers then skip the
        // benchmark.
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Runs `change` and waits for the frame after it; the milliseconds from `since()` to that frame.
    template<typename Change, typename Since>
    double toFrame(Change change, Since since)
    {
        // frameAt is atomic because the lambda below is a direct connection and runs in whichever
        // thread emits frameSwapped.
        std::atomic<qint64> frameAt{0};
        std::atomic<bool> changed{false};
        const auto connection = QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, window.get(),
            [&] {
                // Frames swapped before change() returns are ignored, and only the first one after
                // it is stamped.
                if (changed && frameAt == 0)
                    frameAt = Clock::now().time_since_epoch().count();
            },
            Qt::DirectConnection);
        change();
        changed = true;
        const bool shown = QTest::qWaitFor([&] { return frameAt != 0; }, 10000);
        QObject::disconnect(connection);
        // -1 means no frame came within 10 seconds; since() is read only now, so a timestamp taken
        // inside change() is already set.
        return shown ? double(frameAt - since()) / 1e6 : -1;
    }

    // The teardown order matters: the QML view and window go before their engine, and the view
    // goes before the controller it is bound to. The controller goes before the ApiService it was
    // given by reference, and the server is deleted on the thread that created it before that
    // thread stops.
    ~ReaderBench()
    {
        view.reset();
        window.reset();
        engine.reset();
        controller.reset();
        api.reset();
        QMetaObject::invokeMethod(
            &serviceContext, [this] { delete server; }, Qt::BlockingQueuedConnection);
        serviceThread.quit();
        serviceThread.wait();
    }
};

void BM_ChapterReplyToFrame(benchmark::State &state)
{
    // The first argument is the chapter length and a non-zero second argument makes it one
    // paragraph; the 40-chapter list matches the `% 40` below.
    ReaderBench bench(int(state.range(0)), 40, state.range(1) != 0);
    if (!bench.start()) {
        state.SkipWithError("the reading view did not start");
        return;
    }
    std::vector<double> samples;
    std::vector<double> toApply;
    std::vector<double> applyToFrame;
    int index = 0;
    for (auto _ : state) {
        // The loading text is drawn first; the chapter's frame is the first one after its text
        // reached the controller.
        std::atomic<bool> applied{false};
        // Plain qint64 is enough here because contentChanged is delivered on the UI thread that
        // reads it.
        qint64 appliedAt = 0;
        std::atomic<qint64> frameAt{0};
        const auto onContent = QObject::connect(bench.controller.get(), &ReaderController::contentChanged,
                                                bench.controller.get(), [&] {
                                                    // The loading text also emits contentChanged, so
                                                    // only the emission after loading has ended marks
                                                    // the chapter's text as applied.
                                                    if (!bench.controller->chapterLoading()) {
                                                        appliedAt = Clock::now().time_since_epoch().count();
                                                        applied = true;
                                                    }
                                                });
        const auto onFrame = QObject::connect(
            bench.window.get(), &QQuickWindow::frameSwapped, bench.window.get(),
            [&] {
                if (applied && frameAt == 0)
                    frameAt = Clock::now().time_since_epoch().count();
            },
            Qt::DirectConnection);
        // Cycles through chapters 0 to 39, so the 40 iterations each open a different chapter.
        bench.controller->openChapter(index++ % 40);
        const bool shown = QTest::qWaitFor([&] { return frameAt != 0; }, 10000);
        QObject::disconnect(onContent);
        QObject::disconnect(onFrame);
        if (!shown) {
            state.SkipWithError("the chapter was never drawn");
            return;
        }
        // Measured from the service's stamp, so loopback transfer, decoding and drawing all count:
        // a stamp at 100.0 ms and a frame at 112.5 ms give 12.5.
        const double ms = double(frameAt - bench.answeredAt.load()) / 1e6;
        samples.push_back(ms);
        toApply.push_back(double(appliedAt - bench.answeredAt.load()) / 1e6);
        applyToFrame.push_back(double(frameAt - appliedAt) / 1e6);
        // With UseManualTime, the reported time is this value in seconds, not the loop's wall
        // time.
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    // The two halves: the reply reaching the controller, and the controller's text to the frame.
    state.counters["reply_to_text_ms"] = median(toApply);
    state.counters["text_to_frame_ms"] = median(applyToFrame);
    state.counters["chars"] = double(bench.chapter.size());
}
BENCHMARK(BM_ChapterReplyToFrame)
    ->Args({30000, 0})
    ->Args({200000, 0})
    ->Args({30000, 1})
    ->Args({200000, 1})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 5,000-chapter list: from the list reply to the first frame of the list.
void BM_ChapterListToFrame(benchmark::State &state)
{
    // Short chapters with a 5,000-entry list, so the list reply is the large one.
    ReaderBench bench(1000, 5000);
    if (!bench.start()) {
        state.SkipWithError("the reader did not start");
        return;
    }
    QQmlComponent component(bench.engine.get());
    component.setData("import Tarvo\nChapterList {}", QUrl(u"list.qml"_s));
    QVariantMap properties{
        {u"controller"_s, QVariant::fromValue(static_cast<QObject *>(bench.controller.get()))}};
    std::unique_ptr<QQuickItem> list(
        qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    if (!list) {
        state.SkipWithError("no chapter list");
        return;
    }
    // The reading view is hidden so the window's frames show the list placed in the same window.
    bench.view->setVisible(false);
    list->setParentItem(bench.window->contentItem());
    list->setSize(QSizeF(420, 760));
    std::vector<double> samples;
    for (auto _ : state) {
        std::atomic<bool> loaded{false};
        std::atomic<qint64> frameAt{0};
        const auto onLoaded = QObject::connect(bench.controller.get(), &ReaderController::loadingChanged,
                                               bench.controller.get(), [&] {
                                                   // loadingChanged fires both when loading starts and
                                                   // when it ends; only the end arms the frame stamp.
                                                   if (!bench.controller->loading())
                                                       loaded = true;
                                               });
        const auto onFrame = QObject::connect(
            bench.window.get(), &QQuickWindow::frameSwapped, bench.window.get(),
            [&] {
                if (loaded && frameAt == 0)
                    frameAt = Clock::now().time_since_epoch().count();
            },
            Qt::DirectConnection);
        bench.controller->load();
        const bool shown = QTest::qWaitFor([&] { return frameAt != 0; }, 10000);
        QObject::disconnect(onLoaded);
        QObject::disconnect(onFrame);
        if (!shown) {
            state.SkipWithError("the list was never drawn");
            return;
        }
        // Measured from the service's stamp for the chapters reply made during this load.
        const double ms = double(frameAt - bench.listAnsweredAt.load()) / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["chapters"] = 5000;
}
BENCHMARK(BM_ChapterListToFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextSizeChangeToFrame(benchmark::State &state)
{
    ReaderBench bench(int(state.range(0)), 40, state.range(1) != 0);
    if (!bench.start()) {
        state.SkipWithError("the reading view did not start");
        return;
    }
    // A chapter is loaded and drawn first, with a short settle, so each step times only the size
    // change.
    bench.controller->openChapter(0);
    if (!QTest::qWaitFor([&] { return !bench.controller->chapterLoading(); }, 10000)) {
        state.SkipWithError("the chapter did not load");
        return;
    }
    QTest::qWait(100);
    std::vector<double> samples;
    bool up = true;
    for (auto _ : state) {
        // Steps run upwards until the largest size, then downwards until the smallest, so each
        // step changes the size.
        if (!bench.controller->canIncrease())
            up = false;
        if (!bench.controller->canDecrease())
            up = true;
        qint64 startedAt = 0;
        // `since` returns the time stamped inside `change`, just before the font call, so only
        // that step up to its frame is measured.
        const double ms = bench.toFrame(
            [&] {
                startedAt = Clock::now().time_since_epoch().count();
                up ? bench.controller->increaseFont() : bench.controller->decreaseFont();
            },
            [&] { return startedAt; });
        if (ms < 0) {
            state.SkipWithError("the new size was never drawn");
            return;
        }
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["p90_ms"] = percentile(samples, 0.9);
}
BENCHMARK(BM_TextSizeChangeToFrame)
    ->Args({30000, 0})
    ->Args({200000, 1})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A platform already set in the environment is kept, and otherwise offscreen is used; this
    // must happen before QGuiApplication is built.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
