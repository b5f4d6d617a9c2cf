#pragma once

// Runs a coroutine to its end inside a nested event loop and hands back its result or
// rethrows its failure (QCoro::waitFor would wait for ever on a failure).

#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testing_detail {

template<typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

} // namespace testing_detail

template<typename T>
T runSync(QCoro::Task<T> task, int timeoutMs = 60'000)
{
    testing_detail::Outcome<T> out;
    QEventLoop loop;
    out.loop = &loop;
    testing_detail::capture(std::move(task), &out);
    if (!out.done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!out.done) {
        // The coroutine still points at `out`; nothing sane can follow.
        qFatal("runSync: the coroutine did not finish in time");
    }
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

// The failure a coroutine ends with, or nullptr when it succeeds.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
