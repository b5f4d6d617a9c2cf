// The administration page with 5,000 accounts: decoding the user list reply, filling the
// list model for the first time, and a reload in which one user is gone and one is new
// (applied in place), and a reload of 100,000 accounts in the reverse order. Each is work on the UI thread between the reply and the redraw.

#include "admin/admin_panel_users_model.h"
#include "net/models.h"

#include <QJsonDocument>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

QByteArray usersBody(int count, int skip = -1, bool extra = false)
{
    QByteArray body = "{\"items\":[";
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (i == skip)
            continue;
        if (!first)
            body += ',';
        first = false;
        body += "{\"username\":\"reader" + QByteArray::number(i) + "\",\"is_admin\":"
                + (i % 500 ? "false" : "true") + ",\"high_rank\":" + (i % 7 ? "false" : "true")
                + ",\"title\":" + (i % 3 ? "null" : "\"书友\"") + '}';
    }
    if (extra)
        body += ",{\"username\":\"newcomer\"}";
    body += "]}";
    return body;
}

QList<User> decodeUsers(const QByteArray &body)
{
    return UserListResponse::fromJson(QJsonDocument::fromJson(body).object()).items;
}

void BM_DecodeUsers(benchmark::State &state)
{
    const QByteArray body = usersBody(5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeUsers(body));
}
BENCHMARK(BM_DecodeUsers)->Unit(benchmark::kMillisecond);

void BM_FirstFill(benchmark::State &state)
{
    const QList<User> users = decodeUsers(usersBody(5000));
    for (auto _ : state) {
        AdminPanelUsersModel model;
        model.setUsers(users);
        benchmark::DoNotOptimize(model.count());
    }
}
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond);

void BM_ReloadInPlace(benchmark::State &state)
{
    const QList<User> before = decodeUsers(usersBody(5000));
    const QList<User> after = decodeUsers(usersBody(5000, 2500, true));
    for (auto _ : state) {
        state.PauseTiming();
        AdminPanelUsersModel model;
        model.setUsers(before);
        state.ResumeTiming();
        model.setUsers(after);
        benchmark::DoNotOptimize(model.count());
    }
}
BENCHMARK(BM_ReloadInPlace)->Unit(benchmark::kMillisecond);

// 100,000 accounts reloaded in the reverse order: every row changes place.
void BM_ReloadReversed(benchmark::State &state)
{
    const QList<User> before = decodeUsers(usersBody(int(state.range(0))));
    QList<User> after = before;
    std::reverse(after.begin(), after.end());
    for (auto _ : state) {
        state.PauseTiming();
        AdminPanelUsersModel model;
        model.setUsers(before);
        state.ResumeTiming();
        model.setUsers(after);
        benchmark::DoNotOptimize(model.count());
    }
}
BENCHMARK(BM_ReloadReversed)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
