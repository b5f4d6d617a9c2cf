/*
 * Keeps secrets in the hash of a Shared state that the test also holds. Each operation first
 * yields to the event loop, then appends "verb key" to the log, then throws StorageError when its
 * flag is set, and only then touches the entries. Reads fail on failReads; writes and removes fail
 * on failWrites.
 */
#include "memory_secret_store.h"

#include "common/errors.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace {
// Like the real store, answer on a later turn of the event loop.
QCoro::Task<> nextTurn()
{
    // Awaiting a zero-interval single-shot timer suspends until the event loop fires it, so no
    // caller gets a result synchronously.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}
} // namespace

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key)
{
    co_await nextTurn();
    // Logging comes before the failure check, so failed attempts are recorded too.
    m_state->log.append(QStringLiteral("read ") + key);
    if (m_state->failReads)
        throw StorageError(QStringLiteral("密钥库不可用"));
    // A missing key yields nullopt.
    auto it = m_state->entries.constFind(key);
    if (it == m_state->entries.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecretStore::write(QString key, QString value)
{
    co_await nextTurn();
    m_state->log.append(QStringLiteral("write ") + key);
    if (m_state->failWrites)
        throw StorageError(QStringLiteral("密钥库不可用"));
    m_state->entries.insert(key, value);
}

QCoro::Task<> MemorySecretStore::remove(QString key)
{
    co_await nextTurn();
    m_state->log.append(QStringLiteral("remove ") + key);
    if (m_state->failWrites)
        throw StorageError(QStringLiteral("密钥库不可用"));
    // Removing an absent key is not an error; QHash::remove simply does nothing.
    m_state->entries.remove(key);
}
