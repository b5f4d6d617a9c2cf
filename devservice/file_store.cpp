#include "file_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace devservice {

FileStore::FileStore(const QString &dataDir)
{
    if (!dataDir.isEmpty()) {
        m_dir = QDir(dataDir).filePath(u"files"_s);
        QDir().mkpath(m_dir);
    }
}

bool FileStore::isValidName(const QString &name)
{
    // Names come from URLs: allow only what the service itself generates, so that no request
    // can reach a path outside the files directory.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{8,64}\\.(txt|epub|pdf)$"_s);
    return pattern.match(name).hasMatch();
}

QString FileStore::pathFor(const QString &name) const { return QDir(m_dir).filePath(name); }

bool FileStore::put(const QString &name, const QByteArray &data)
{
    if (!isValidName(name))
        return false;
    if (m_dir.isEmpty()) {
        m_memory.insert(name, data);
        return true;
    }
    QSaveFile file(pathFor(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    return file.commit();
}

std::optional<QByteArray> FileStore::get(const QString &name) const
{
    if (!isValidName(name))
        return std::nullopt;
    if (m_dir.isEmpty()) {
        const auto it = m_memory.find(name);
        return it == m_memory.end() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    QFile file(pathFor(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void FileStore::remove(const QString &name)
{
    if (!isValidName(name))
        return;
    if (m_dir.isEmpty())
        m_memory.remove(name);
    else
        QFile::remove(pathFor(name));
}

} // namespace devservice
