/*
 * Keeps a per-key list of event timestamps in arrival order, and trims old stamps from the front
 * before answering any question about a window. count and tryAcquire trim the key they are asked
 * about. entryFor creates entries, keeps the table under m_maxKeys through sweep and evictOne, and
 * remembers the widest window each key was used with, which is what sweep trims by. Stamps come
 * from the injected clock, or from wall-clock milliseconds when none is given.
 */
#include "rate_limiter.h"

#include <QDateTime>

namespace devservice {

namespace {

constexpr qint64 kSweepIntervalMs = 60 * 1000;

// Relies on events being oldest first, so the expired stamps form a prefix. A stamp exactly
// windowMs old counts as gone: with now 700000 and a 600000 window, every stamp up to 100000 is
// removed.
void dropExpired(QList<qint64> &events, qint64 now, qint64 windowMs)
{
    const qint64 since = now - windowMs;
    qsizetype expired = 0;
    while (expired < events.size() && events[expired] <= since)
        ++expired;
    events.remove(0, expired);
}

} // namespace

// A maximum below 1 becomes 1, so the eviction loop in entryFor always ends with room for the new
// key.
RateLimiter::RateLimiter(qsizetype maxKeys, Clock clock)
    : m_maxKeys(qMax<qsizetype>(1, maxKeys)),
      m_clock(std::move(clock))
{
}

qint64 RateLimiter::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

int RateLimiter::count(const QString &key, qint64 windowMs)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return 0;
    dropExpired(it->events, now(), windowMs);
    if (it->events.isEmpty()) {
        m_entries.erase(it);
        return 0;
    }
    return static_cast<int>(it->events.size());
}

RateLimiter::Entry &RateLimiter::entryFor(const QString &key, qint64 windowMs, qint64 now)
{
    // m_lastSweep starts at 0, so with the wall clock the first call always sweeps.
    if (now - m_lastSweep >= kSweepIntervalMs)
        sweep(now);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxKeys)
            sweep(now);
        while (m_entries.size() >= m_maxKeys)
            evictOne();
        it = m_entries.insert(key, Entry{});
    }
    // The widest window any caller used for the key is kept, so sweep does not drop a stamp that a
    // longer-window caller still counts.
    it->windowMs = qMax(it->windowMs, windowMs);
    return *it;
}

void RateLimiter::record(const QString &key, qint64 windowMs)
{
    const qint64 t = now();
    entryFor(key, windowMs, t).events.append(t);
}

std::optional<qint64> RateLimiter::tryAcquire(const QString &key, int limit, qint64 windowMs)
{
    // count may erase an entry it emptied; entryFor then creates the entry again.
    if (count(key, windowMs) >= limit)
        return std::nullopt;
    const qint64 t = now();
    entryFor(key, windowMs, t).events.append(t);
    return t;
}

void RateLimiter::release(const QString &key, qint64 stamp)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    it->events.removeOne(stamp);
    if (it->events.isEmpty())
        m_entries.erase(it);
}

int RateLimiter::secondsUntilFree(const QString &key, qint64 windowMs) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd() || it->events.isEmpty())
        return 0;
    // Rounded up to whole seconds: a 30500 ms wait gives 31. Stamps are not trimmed here, so a
    // first stamp already past the window gives 0.
    const qint64 wait = it->events.first() + windowMs - now();
    return wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
}

void RateLimiter::sweep(qint64 now)
{
    m_lastSweep = now;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        dropExpired(it->events, now, it->windowMs);
        it = it->events.isEmpty() ? m_entries.erase(it) : std::next(it);
    }
}

void RateLimiter::evictOne()
{
    const auto latest = [](const Entry &e) { return e.events.isEmpty() ? 0 : e.events.last(); };
    auto victim = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->events.size() < victim->events.size()
            || (it->events.size() == victim->events.size() && latest(*it) < latest(*victim)))
            victim = it;
    }
    if (victim != m_entries.end())
        m_entries.erase(victim);
}

} // namespace devservice
