#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace devservice {

// Finished files by name ("<random>.<ext>"): in memory, or under DIR/files when a data
// directory is given.
class FileStore {
public:
    explicit FileStore(const QString &dataDir = {});

    static bool isValidName(const QString &name);
    bool put(const QString &name, const QByteArray &data);
    std::optional<QByteArray> get(const QString &name) const;
    void remove(const QString &name);

private:
    QString pathFor(const QString &name) const;

    QString m_dir; // empty: in memory
    QHash<QString, QByteArray> m_memory;
};

} // namespace devservice
