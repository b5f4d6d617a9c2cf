#pragma once

#include <QJsonObject>
#include <QString>

namespace devservice {

// The service state as one JSON file (DIR/state.json), replaced atomically on every save.
class StateStore {
public:
    explicit StateStore(const QString &dataDir);

    bool enabled() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // An empty object when there is no state yet; *error set when the file cannot be read.
    QJsonObject load(QString *error) const;
    bool save(const QJsonObject &state) const;

private:
    QString m_path;
};

} // namespace devservice
