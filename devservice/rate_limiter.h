#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace devservice {

// Sliding-window counters by key (for instance "submit:" + client address).
class RateLimiter {
public:
    // Events of the key within the last windowMs.
    int count(const QString &key, qint64 windowMs);
    void record(const QString &key);
    // Seconds until the oldest event of the window leaves it.
    int secondsUntilFree(const QString &key, qint64 windowMs) const;

private:
    QHash<QString, QList<qint64>> m_events;
};

} // namespace devservice
