#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace devservice {

// Sliding-window counters by key (for instance "submit:" + client address).
//
// The keys come from clients, so the table is bounded: keys whose events have all left their
// window are swept (at most once a minute, and whenever the table is full), and when it is
// still full the key with the fewest events in its window goes first (the one least recently
// active among those). A client that invents keys by the thousand thus evicts mostly its own
// one-event keys, not the key of an account it has already guessed at nine times.
class RateLimiter {
public:
    using Clock = std::function<qint64()>; // milliseconds

    static constexpr qsizetype kDefaultMaxKeys = 4096;

    explicit RateLimiter(qsizetype maxKeys = kDefaultMaxKeys, Clock clock = {});

    // Events of the key within the last windowMs.
    int count(const QString &key, qint64 windowMs);
    void record(const QString &key, qint64 windowMs);
    // Counts an event now unless `limit` events are already in the window: the event's stamp,
    // for release(), or nothing when the limit is reached. An attempt counted when it starts
    // (not when it has failed) keeps attempts still under way from passing the limit together.
    std::optional<qint64> tryAcquire(const QString &key, int limit, qint64 windowMs);
    // Takes back an event counted by tryAcquire (the attempt succeeded).
    void release(const QString &key, qint64 stamp);
    // Seconds until the oldest event of the window leaves it.
    int secondsUntilFree(const QString &key, qint64 windowMs) const;

    qsizetype keyCount() const { return m_entries.size(); }
    qsizetype maxKeys() const { return m_maxKeys; }

private:
    struct Entry {
        QList<qint64> events; // oldest first
        qint64 windowMs = 0;
    };

    qint64 now() const;
    Entry &entryFor(const QString &key, qint64 windowMs, qint64 now);
    void sweep(qint64 now);
    void evictOne();

    qsizetype m_maxKeys;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
    qint64 m_lastSweep = 0;
};

} // namespace devservice
