#include "rate_limiter.h"

#include <QDateTime>

namespace devservice {

int RateLimiter::count(const QString &key, qint64 windowMs)
{
    const auto it = m_events.find(key);
    if (it == m_events.end())
        return 0;
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - windowMs;
    it->removeIf([since](qint64 t) { return t <= since; });
    if (it->isEmpty()) {
        m_events.erase(it);
        return 0;
    }
    return static_cast<int>(it->size());
}

void RateLimiter::record(const QString &key) { m_events[key].append(QDateTime::currentMSecsSinceEpoch()); }

int RateLimiter::secondsUntilFree(const QString &key, qint64 windowMs) const
{
    const auto events = m_events.value(key);
    if (events.isEmpty())
        return 0;
    const qint64 wait = events.first() + windowMs - QDateTime::currentMSecsSinceEpoch();
    return wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
}

} // namespace devservice
