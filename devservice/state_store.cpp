#include "state_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace devservice {

StateStore::StateStore(const QString &dataDir)
{
    if (dataDir.isEmpty())
        return;
    QDir().mkpath(dataDir);
    m_path = QDir(dataDir).filePath(u"state.json"_s);
}

QJsonObject StateStore::load(QString *error) const
{
    if (!enabled() || !QFile::exists(m_path))
        return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"无法读取 %1：%2"_s.arg(m_path, file.errorString());
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = u"%1 不是有效的状态文件"_s.arg(m_path);
        return {};
    }
    return doc.object();
}

bool StateStore::save(const QJsonObject &state) const
{
    if (!enabled())
        return true;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    return file.commit();
}

} // namespace devservice
