#include "file_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace devservice {

FileStore::FileStore(const QString &dataDir)
{
    if (!dataDir.isEmpty())
        m_dir = QDir(dataDir).filePath(u"files"_s);
}

bool FileStore::prepare()
{
    if (m_dir.isEmpty() || QFileInfo::exists(m_dir))
        return true;
    return QDir().mkpath(m_dir)
           && QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool FileStore::isValidName(const QString &name)
{
    // Names come from URLs: allow only what the service itself generates, so that no request
    // can reach a path outside the files directory.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{8,64}\\.(txt|epub|pdf)$"_s);
    return pattern.match(name).hasMatch();
}

QString FileStore::pathFor(const QString &name) const { return QDir(m_dir).filePath(name); }

QString FileStore::put(const QString &name, const QByteArray &data)
{
    if (!isValidName(name))
        return u"文件名无效"_s;
    if (m_dir.isEmpty()) {
        m_memory.insert(name, data);
        return {};
    }
    // Written to a temporary file and renamed into place only when every byte is on disk, so
    // a full disk never leaves a cut file under the final name.
    QSaveFile file(pathFor(name));
    const auto reason = [&file] {
        return file.error() == QFileDevice::ResourceError ? u"存储空间不足"_s
                                                          : u"保存文件失败：%1"_s.arg(file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly))
        return reason();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A short write says nothing about its cause; writing the rest again yields the error (a
    // full disk is reported then). Flushed here too, for the same reason: commit() only fails.
    qsizetype written = 0;
    while (written < data.size()) {
        const qint64 n = file.write(data.constData() + written, data.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written < data.size() || !file.flush()) {
        const QString error = reason();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return reason();
    return {};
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
