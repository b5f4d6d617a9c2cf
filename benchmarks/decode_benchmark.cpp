// A task-list refresh, from the reply's bytes to the records, as the UI thread pays for it.
//
//  BM_RefreshUiThread/N: fetchTasks against a local server answering N tasks; the time is the
//      CPU time the UI thread spent (the server runs on a thread of its own, the network on
//      Qt's, a long list is decoded on a worker thread), measured with the thread's CPU clock.
//  BM_DecodeInline/N: the whole decoding on one thread (what the worker does for long lists,
//      and what the UI thread does for short ones).

#include "coro_test.h"
#include "net/api_service.h"
#include "test_server.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <benchmark/benchmark.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <ctime>
#endif

namespace {

double threadCpuSeconds()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) { return (quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

QByteArray taskListBody(int count)
{
    static const char *states[] = {"queued", "running", "done", "failed", "canceled"};
    QByteArray body = "{\"items\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        const char *state = states[i % 5];
        body += "{\"id\":" + QByteArray::number(100000 + i) + ",\"book_id\":\""
                + QByteArray::number(7000000 + i)
                + "\",\"title\":\"\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6 \xE7\xAC\xAC" + QByteArray::number(i)
                + "\xE5\x8D\xB7\",\"author\":\"\xE6\x9B\xB9\xE9\x9B\xAA\xE8\x8A\xB9\",\"format\":\"epub\","
                  "\"state\":\""
                + state + "\",\"username\":\"reader" + QByteArray::number(i % 50)
                + "\",\"created_at\":1765432100.25";
        if (i % 5 == 0)
            body += ",\"position\":" + QByteArray::number(i % 40);
        if (i % 5 == 1)
            body += ",\"progress\":{\"phase\":\"\xE4\xB8\x8B\xE8\xBD\xBD\xE7\xAB\xA0\xE8\x8A\x82\","
                    "\"saved_chapters\":"
                    + QByteArray::number(i % 300) + ",\"chapter_total\":300}";
        if (i % 5 == 2)
            body += ",\"download_url\":\"/api/download/" + QByteArray::number(100000 + i)
                    + "\",\"expired\":false";
        if (i % 5 == 3)
            body += ",\"error\":\"\xE4\xB9\xA6\xE7\xB1\x8D\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\"";
        body += '}';
    }
    body += "],\"running\":2000,\"queued\":2000}";
    return body;
}

void BM_RefreshUiThread(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray body = taskListBody(count);
    // The server answers from its own thread, so that writing the reply is not counted.
    QThread serverThread;
    QObject inServerThread;
    inServerThread.moveToThread(&serverThread);
    serverThread.start();
    std::unique_ptr<TestServer> server;
    QString baseUrl;
    QMetaObject::invokeMethod(
        &inServerThread,
        [&] {
            server = std::make_unique<TestServer>();
            if (server->listen())
                baseUrl = server->baseUrl();
            server->setHandler(
                [&](const TestServer::Request &) { return TestServer::Response::json(200, body); });
        },
        Qt::BlockingQueuedConnection);
    const auto stopServer = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            &inServerThread, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    });
    if (baseUrl.isEmpty()) {
        state.SkipWithError("no server");
        return;
    }
    auto api = ApiService::createForTesting(baseUrl);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        const TaskListResponse list = runSync(api->fetchTasks());
        const double spent = threadCpuSeconds() - start;
        if (!list.items || list.items->size() != count)
            state.SkipWithError("wrong decode");
        state.SetIterationTime(spent);
    }
    state.counters["reply_bytes"] = double(body.size());
}

void BM_DecodeInline(benchmark::State &state)
{
    HttpReply reply;
    reply.status = 200;
    reply.body = taskListBody(int(state.range(0)));
    for (auto _ : state) {
        TaskListResponse r = ApiService::decode(reply, &TaskListResponse::fromJson);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * reply.body.size());
}

} // namespace

BENCHMARK(BM_RefreshUiThread)->Arg(200)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInline)->Arg(200)->Arg(10'000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
