#pragma once

#include "state/stores.h"

#include <QHash>
#include <QStringList>

// An in-memory secret store that records what was done to it and can be told to fail.
class MemorySecretStore : public SecretStore {
public:
    struct Shared {
        QHash<QString, QString> entries;
        QStringList log; // "read k", "write k", "remove k"
        bool failReads = false;
        bool failWrites = false;
    };

    // The state may outlive the store (AppState owns the store; the test keeps the state).
    explicit MemorySecretStore(std::shared_ptr<Shared> state) : m_state(std::move(state)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    std::shared_ptr<Shared> m_state;
};
