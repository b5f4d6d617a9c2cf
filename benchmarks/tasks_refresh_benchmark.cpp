// One periodic refresh of the task list, from the reply's body bytes to the updated model.
// BM_Refresh*: decoding plus applying the list in place, all on one thread. The screen decodes
// on a worker thread, so its UI-thread share is BM_Apply*: applying the decoded list to the
// rows. Cases for 1,000 tasks: nothing changed (goal: under 2 ms on the UI thread, no model
// signal) and 10 tasks changed (goal: exactly those 10 rows signalled); 50,000 tasks stand for
// an administrator's whole-site list. Counters: model signals per refresh.

#include "net/api_service.h"
#include "tasks/tasks_model.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

TaskListResponse decodeList(const HttpReply &reply)
{
    return ApiService::decode(reply, &TaskListResponse::fromJson);
}

// `progressOf(i)` gives task i's saved chapter count, so two bodies differ where it differs.
QByteArray taskListBody(int count, const std::function<int(int)> &progressOf)
{
    static const char *states[] = {"queued", "running", "done", "failed", "canceled"};
    QByteArray body = "{\"running\":3,\"queued\":40,\"items\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += "{\"id\":" + QByteArray::number(100000 - i) + ",\"book_id\":\""
                + QByteArray::number(7000000 + i)
                + "\",\"title\":\"\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6 \xE7\xAC\xAC" + QByteArray::number(i)
                + "\xE5\x8D\xB7\",\"author\":\"\xE6\x9B\xB9\xE9\x9B\xAA\xE8\x8A\xB9\",\"format\":\"epub\","
                  "\"state\":\""
                + states[i % 5] + "\",\"username\":\"reader" + QByteArray::number(i % 50)
                + "\",\"created_at\":1765432100";
        if (i % 5 == 0)
            body += ",\"position\":" + QByteArray::number(i % 40);
        if (i % 5 == 1)
            body += ",\"progress\":{\"phase\":\"\xE4\xB8\x8B\xE8\xBD\xBD\",\"saved_chapters\":"
                    + QByteArray::number(progressOf(i)) + ",\"chapter_total\":300}";
        if (i % 5 == 2)
            body += ",\"download_url\":\"/files/" + QByteArray::number(i) + ".epub\"";
        if (i % 5 == 3)
            body += ",\"error\":\"\xE5\xA4\xB1\xE8\xB4\xA5\"";
        body += '}';
    }
    body += "]}";
    return body;
}

HttpReply replyOf(QByteArray body)
{
    HttpReply reply;
    reply.status = 200;
    reply.body = std::move(body);
    return reply;
}

struct SignalCounter {
    int structural = 0;
    int changedRows = 0;
    explicit SignalCounter(TaskListModel &model)
    {
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            QObject::connect(&model, signal, &model, [this] { ++structural; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model, [this] { ++structural; });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model, [this] { ++structural; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++structural; });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model,
            [this](const QModelIndex &a, const QModelIndex &b) { changedRows += b.row() - a.row() + 1; });
    }
};

// Alternates between two bodies that differ in `changed` tasks (none: the same body).
void refresh(benchmark::State &state, int count, int changed)
{
    const int step = changed ? count / changed : 1;
    auto differs = [&](int i) { return changed && i % step == 1 % step && (i % 5 == 1); };
    const HttpReply a = replyOf(taskListBody(count, [](int) { return 10; }));
    const HttpReply b = replyOf(taskListBody(count, [&](int i) { return differs(i) ? 11 : 10; }));
    int expected = 0;
    for (int i = 0; i < count; ++i)
        expected += differs(i);

    TaskListModel model;
    model.setFilter(false, std::nullopt);
    model.setTasks(decodeList(a).items.value_or(QList<DownloadTask>()));
    SignalCounter counter(model);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        TaskListResponse response = decodeList(changed && flip ? b : a);
        model.setTasks(std::move(response.items).value_or(QList<DownloadTask>()));
    }
    state.counters["rows_changed_in_reply"] = changed ? expected : 0;
    state.counters["structural_signals_per_refresh"] =
        benchmark::Counter(counter.structural, benchmark::Counter::kAvgIterations);
    state.counters["rows_signalled_per_refresh"] =
        benchmark::Counter(counter.changedRows, benchmark::Counter::kAvgIterations);
}

void BM_Refresh1000Unchanged(benchmark::State &state) { refresh(state, 1000, 0); }
void BM_Refresh1000TenChanged(benchmark::State &state) { refresh(state, 1000, 10); }
void BM_Refresh50000Unchanged(benchmark::State &state) { refresh(state, 50'000, 0); }

// The model step alone (the list already decoded), to tell it from the decoding.
void applyUnchanged(benchmark::State &state, int count)
{
    const auto body = taskListBody(count, [](int) { return 10; });
    const QList<DownloadTask> tasks = decodeList(replyOf(body)).items.value_or(QList<DownloadTask>());
    TaskListModel model;
    model.setTasks(tasks);
    for (auto _ : state) {
        QList<DownloadTask> copy = tasks;
        copy.detach(); // a fresh list each time, as a decoded reply is
        model.setTasks(std::move(copy));
    }
}
void BM_Apply1000Unchanged(benchmark::State &state) { applyUnchanged(state, 1000); }

// The UI-thread share of a refresh in which 10 of 1,000 tasks changed.
void BM_Apply1000TenChanged(benchmark::State &state)
{
    auto decoded = [](const std::function<int(int)> &progressOf) {
        return decodeList(replyOf(taskListBody(1000, progressOf))).items.value_or(QList<DownloadTask>());
    };
    const QList<DownloadTask> a = decoded([](int) { return 10; });
    const QList<DownloadTask> b = decoded([](int i) { return i % 100 == 1 ? 11 : 10; });
    TaskListModel model;
    model.setTasks(a);
    SignalCounter counter(model);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        QList<DownloadTask> copy = flip ? b : a;
        copy.detach();
        model.setTasks(std::move(copy));
    }
    state.counters["rows_signalled_per_refresh"] =
        benchmark::Counter(counter.changedRows, benchmark::Counter::kAvgIterations);
    state.counters["structural_signals_per_refresh"] =
        benchmark::Counter(counter.structural, benchmark::Counter::kAvgIterations);
}
void BM_Apply50000Unchanged(benchmark::State &state) { applyUnchanged(state, 50'000); }

} // namespace

BENCHMARK(BM_Refresh1000Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh1000TenChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apply1000Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apply1000TenChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh50000Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply50000Unchanged)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
