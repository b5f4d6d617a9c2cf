// Decoding a task-list reply of 10,000 tasks, from body bytes to TaskListResponse (the
// path fetchTasks takes after the reply arrives), against QJsonDocument::fromJson of the
// same bytes alone. Goal: at most 1.5 times the bare parse.

#include "api_service.h"
#include "task_list_decoder.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>

namespace {

QByteArray taskListBody(int count)
{
    static const char *states[] = {"queued", "running", "done", "failed", "canceled"};
    QByteArray body = "{\"items\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        const char *state = states[i % 5];
        body += "{\"id\":" + QByteArray::number(100000 + i) + ",\"book_id\":\"" + QByteArray::number(7000000 + i)
                + "\",\"title\":\"\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6 \xE7\xAC\xAC" + QByteArray::number(i)
                + "\xE5\x8D\xB7\",\"author\":\"\xE6\x9B\xB9\xE9\x9B\xAA\xE8\x8A\xB9\",\"format\":\"epub\","
                  "\"state\":\""
                + state + "\",\"username\":\"reader" + QByteArray::number(i % 50)
                + "\",\"created_at\":1765432100.25";
        if (i % 5 == 0)
            body += ",\"position\":" + QByteArray::number(i % 40);
        if (i % 5 == 1)
            body += ",\"progress\":{\"phase\":\"\xE4\xB8\x8B\xE8\xBD\xBD\xE7\xAB\xA0\xE8\x8A\x82\","
                    "\"saved_chapters\":" + QByteArray::number(i % 300) + ",\"chapter_total\":300}";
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

const HttpReply &reply()
{
    static const HttpReply r = [] {
        HttpReply x;
        x.status = 200;
        x.body = taskListBody(10'000);
        return x;
    }();
    return r;
}

void BM_ParseOnly(benchmark::State &state)
{
    const QByteArray &body = reply().body;
    for (auto _ : state) {
        QJsonParseError error{};
        QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

// What fetchTasks does with a 2xx reply: the task-list reader, straight from the bytes.
void BM_DecodeTaskList(benchmark::State &state)
{
    for (auto _ : state) {
        TaskListResponse r = decodeTaskList(reply());
        if (!r.items || r.items->size() != 10'000)
            state.SkipWithError("wrong decode");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * reply().body.size());
}

// The general path through a JSON document, which fetchTasks took before the reader.
void BM_DecodeTaskListDocument(benchmark::State &state)
{
    for (auto _ : state) {
        TaskListResponse r = ApiService::decode(reply(), &TaskListResponse::fromJson);
        if (!r.items || r.items->size() != 10'000)
            state.SkipWithError("wrong decode");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * reply().body.size());
}

// The record building alone, from an already parsed document: where decode's extra time goes.
void BM_RecordsOnly(benchmark::State &state)
{
    const QJsonObject object = QJsonDocument::fromJson(reply().body).object();
    for (auto _ : state) {
        TaskListResponse r = TaskListResponse::fromJson(object);
        benchmark::DoNotOptimize(r);
    }
}

} // namespace

BENCHMARK(BM_RecordsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTaskList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTaskListDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
