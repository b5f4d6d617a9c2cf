#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Where a profile keeps its preferences and its secrets. The default profile (an empty
// origin: the built-in service address) uses the names existing installs rely on; a service
// address set at run time (the demo service, tests) gets names of its own, so such a run
// never reads, sends or deletes the real session.
struct ProfileNames {
    QString settingsApplication; // QSettings application name (organisation "tarvo_novel")
    QString keychainService; // secret-store service name
};
ProfileNames profileNames(const QString &origin);

// The key-value preferences store: holds the one day-mode flag.
// Failures to open, read or write throw StorageError.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // The stored flag, or nothing when the key is absent. A value that is not a boolean throws.
    virtual std::optional<bool> readBool(const QString &key) = 0;
    virtual void writeBool(const QString &key, bool value) = 0;

    // Other small preferences (the reader's text size and reading positions). Keys may hold
    // groups separated by '/'. A store without them throws StorageError for each call.
    // The value under `key`, or an invalid QVariant when it is absent.
    virtual QVariant readValue(const QString &key);
    virtual void writeValue(const QString &key, const QVariant &value);
    // Every value directly in `group`, by its key within the group.
    virtual QVariantMap readGroup(const QString &group);
    virtual void removeValues(const QStringList &keys);
};

// QSettings: the registry on Windows, an ini file elsewhere. Tests pass an ini file path.
class SettingsPreferenceStore : public PreferenceStore {
public:
    SettingsPreferenceStore(); // the platform's per-user location, default profile
    explicit SettingsPreferenceStore(QString iniPath);
    // The platform's per-user location under another application name.
    static std::unique_ptr<SettingsPreferenceStore> forApplication(QString application);
    std::optional<bool> readBool(const QString &key) override;
    void writeBool(const QString &key, bool value) override;
    QVariant readValue(const QString &key) override;
    void writeValue(const QString &key, const QVariant &value) override;
    QVariantMap readGroup(const QString &group) override;
    void removeValues(const QStringList &keys) override;

private:
    QString m_iniPath;
    QString m_application = QStringLiteral("tarvo_novel");
};

// The encrypted per-user secret store. Failures throw StorageError.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The OS secret store through QtKeychain (Windows credential store, libsecret, KWallet),
// never with a plaintext fallback.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("tarvo_novel"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};
