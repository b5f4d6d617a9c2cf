/*
 * Keeps preferences in QSettings and secrets in the OS keychain through QtKeychain, and derives
 * per-profile names for both from a service origin. Each settings method opens a new QSettings,
 * checks its status, reads or writes, and for writes syncs and checks again, so no state lives
 * between calls beyond the path and application name. Keychain methods build a job on the
 * coroutine frame, await its finished signal, then map the job's error to a result or a
 * StorageError. The base PreferenceStore's general-value methods throw for stores that lack them.
 */
#include "state/stores.h"

#include "common/errors.h"

#include <QSettings>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace {

// An empty iniPath picks the platform's per-user native store under organisation "tarvo_novel" and
// the given application name; any other path opens that ini file.
std::unique_ptr<QSettings> openSettings(const QString &iniPath, const QString &application)
{
    if (iniPath.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, u"tarvo_novel"_s,
                                           application);
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

void checkStatus(const QSettings &settings)
{
    // Maps both QSettings error statuses to a StorageError, each with its own message; NoError
    // returns.
    switch (settings.status()) {
    case QSettings::NoError: return;
    case QSettings::AccessError: throw StorageError(u"无法访问偏好设置"_s);
    case QSettings::FormatError: throw StorageError(u"偏好设置文件已损坏"_s);
    }
}

} // namespace

ProfileNames profileNames(const QString &origin)
{
    // An empty origin keeps the default profile's names for both the settings application and the
    // keychain service.
    if (origin.isEmpty())
        return {u"tarvo_novel"_s, u"tarvo_novel"_s};
    // A registry key or file name: letters, digits, '.', '-' and '_' only.
    QString safe;
    for (const QChar ch : origin)
        safe += (ch.isLetterOrNumber() && ch.unicode() < 0x80) || ch == u'.' || ch == u'-' ? ch : u'_';
    return {u"tarvo_novel-"_s + safe, u"tarvo_novel@"_s + origin};
}

SettingsPreferenceStore::SettingsPreferenceStore() = default;

std::unique_ptr<SettingsPreferenceStore> SettingsPreferenceStore::forApplication(QString application)
{
    auto store = std::make_unique<SettingsPreferenceStore>();
    store->m_application = std::move(application);
    return store;
}

SettingsPreferenceStore::SettingsPreferenceStore(QString iniPath) : m_iniPath(std::move(iniPath)) {}

std::optional<bool> SettingsPreferenceStore::readBool(const QString &key)
{
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    const QVariant value = settings->value(key);
    // An absent key is not an error: it gives nullopt.
    if (!value.isValid())
        return std::nullopt;
    // The registry keeps a real boolean (or a number); an ini file keeps "true"/"false".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == "true"_L1)
            return true;
        if (text == "false"_L1)
            return false;
    }
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt
        || value.typeId() == QMetaType::LongLong) {
        const qlonglong n = value.toLongLong();
        // Only 0 and 1 count as booleans; any other number, like any other string, falls through
        // to the throw.
        if (n == 0 || n == 1)
            return n == 1;
    }
    throw StorageError(u"偏好设置中的“%1”不是布尔值"_s.arg(key));
}

void SettingsPreferenceStore::writeBool(const QString &key, bool value)
{
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    settings->setValue(key, value);
    // Syncing before the second status check makes a failed write throw here instead of being lost
    // when the settings object is destroyed.
    settings->sync();
    checkStatus(*settings);
}

// The default for stores without general values; each of these four methods throws.
QVariant PreferenceStore::readValue(const QString &) { throw StorageError(u"偏好设置不支持此项"_s); }

void PreferenceStore::writeValue(const QString &, const QVariant &)
{
    throw StorageError(u"偏好设置不支持此项"_s);
}

QVariantMap PreferenceStore::readGroup(const QString &) { throw StorageError(u"偏好设置不支持此项"_s); }

void PreferenceStore::removeValues(const QStringList &) { throw StorageError(u"偏好设置不支持此项"_s); }

QVariant SettingsPreferenceStore::readValue(const QString &key)
{
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    return settings->value(key);
}

void SettingsPreferenceStore::writeValue(const QString &key, const QVariant &value)
{
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    settings->setValue(key, value);
    settings->sync();
    checkStatus(*settings);
}

QVariantMap SettingsPreferenceStore::readGroup(const QString &group)
{
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    // Inside the group, childKeys lists only keys directly in it (not subgroups), by their names
    // relative to the group.
    settings->beginGroup(group);
    QVariantMap values;
    for (const QString &key : settings->childKeys())
        values.insert(key, settings->value(key));
    return values;
}

void SettingsPreferenceStore::removeValues(const QStringList &keys)
{
    // An empty list returns without opening settings or syncing.
    if (keys.isEmpty())
        return;
    const auto settings = openSettings(m_iniPath, m_application);
    checkStatus(*settings);
    for (const QString &key : keys)
        settings->remove(key);
    settings->sync();
    checkStatus(*settings);
}

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

namespace {

// Runs a prepared keychain job to its end. Entries are never written anywhere in the clear:
// without a working secret store the job fails and the caller sees a StorageError.
QCoro::Task<> runJob(QKeychain::Job &job)
{
    // The job is a local on the caller's coroutine frame, so auto-delete would free an object the
    // frame still owns.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    // Only waits for completion; each caller inspects job.error() afterwards.
    co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void throwJobError(const QKeychain::Job &job)
{
    throw StorageError(u"系统密钥库不可用：%1"_s.arg(job.errorString()));
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await runJob(job);
    // A missing entry gives nullopt rather than throwing.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throwJobError(job);
    co_return job.textData();
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    co_await runJob(job);
    if (job.error() != QKeychain::NoError)
        throwJobError(job);
}

QCoro::Task<> KeychainSecretStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    co_await runJob(job);
    // Deleting an entry that does not exist is not an error, so remove can be repeated.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throwJobError(job);
}
