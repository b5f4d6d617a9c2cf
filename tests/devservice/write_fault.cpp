// A stand-in for a disk that fills up, loaded into the service with LD_PRELOAD by the fault
// tests. Writes to files whose path starts with $TARVO_FAULT_PATH may use $TARVO_FAULT_BYTES
// bytes in all; the write that crosses the limit is cut short and every later one fails with
// ENOSPC, as on a full disk. Every other write passes through unchanged.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<long long> g_budget{-1};

bool targeted(int fd)
{
    const char *prefix = std::getenv("TARVO_FAULT_PATH");
    if (!prefix || !*prefix)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

template<typename Call>
ssize_t limited(int fd, size_t count, Call call)
{
    if (!targeted(fd))
        return call(count);
    long long expected = g_budget.load();
    if (expected < 0) {
        const char *bytes = std::getenv("TARVO_FAULT_BYTES");
        g_budget.compare_exchange_strong(expected, bytes ? std::atoll(bytes) : 0);
    }
    const long long left = g_budget.load();
    if (left <= 0) {
        errno = ENOSPC;
        return -1;
    }
    if (static_cast<long long>(count) > left)
        count = static_cast<size_t>(left);
    const ssize_t written = call(count);
    if (written > 0)
        g_budget -= written;
    return written;
}

template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t count)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    return limited(fd, count, [&](size_t n) { return next(fd, buf, n); });
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return limited(fd, count, [&](size_t n) { return next(fd, buf, n, offset); });
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return limited(fd, count, [&](size_t n) { return next(fd, buf, n, offset); });
}

} // extern "C"
