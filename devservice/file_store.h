#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace devservice {

// Finished files by name ("<random>.<ext>"): in memory, or under DIR/files when a data
// directory is given, readable by the owner only.
class FileStore {
public:
    explicit FileStore(const QString &dataDir = {});

    // Creates the files directory (owner-only) when it is missing; false when it cannot.
    bool prepare();
    static bool isValidName(const QString &name);
    // Empty when the whole file is stored; otherwise the reason, for the task's error text.
    QString put(const QString &name, const QByteArray &data);
    std::optional<QByteArray> get(const QString &name) const;
    void remove(const QString &name);

private:
    QString pathFor(const QString &name) const;

    QString m_dir; // empty: in memory
    QHash<QString, QByteArray> m_memory;
};

} // namespace devservice
