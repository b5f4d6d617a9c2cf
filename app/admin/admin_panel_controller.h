#pragma once

#include "admin/admin_panel_users_model.h"
#include "net/api_service.h"
#include "net/models.h"
#include "state/screen_controller.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

// The administration page: statistics, site settings, user accounts and clearing the task
// records. The state lives as long as the page; a reply that arrives after the page was
// closed changes nothing and shows nothing. Loads may overlap (two commands that both
// succeed reload twice): only the newest load applies its results, so the page never shows
// older data than a load it has already started.
class AdminPanelController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList overview READ overview NOTIFY infoChanged)
    Q_PROPERTY(AdminPanelUsersModel *users READ users CONSTANT)
    Q_PROPERTY(QString siteTitleInput MEMBER m_siteTitleInput NOTIFY siteTitleInputChanged)
    Q_PROPERTY(QString siteOwnerInput MEMBER m_siteOwnerInput NOTIFY siteOwnerInputChanged)
    Q_PROPERTY(QString siteNoticeInput MEMBER m_siteNoticeInput NOTIFY siteNoticeInputChanged)
    Q_PROPERTY(QString siteVersionInput MEMBER m_siteVersionInput NOTIFY siteVersionInputChanged)
    Q_PROPERTY(QString maxQueueLenInput MEMBER m_maxQueueLenInput NOTIFY maxQueueLenInputChanged)
    Q_PROPERTY(
        QString downloadTtlHoursInput MEMBER m_downloadTtlHoursInput NOTIFY downloadTtlHoursInputChanged)
    Q_PROPERTY(bool disabled MEMBER m_disabled NOTIFY disabledChanged)
    Q_PROPERTY(bool maintenance MEMBER m_maintenance NOTIFY maintenanceChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY savingChanged)
    Q_PROPERTY(QString newUsernameInput MEMBER m_newUsernameInput NOTIFY newUsernameInputChanged)
    Q_PROPERTY(QString newPasswordInput MEMBER m_newPasswordInput NOTIFY newPasswordInputChanged)

public:
    static constexpr qint64 DefaultMaxQueueLen = 50;
    static constexpr qint64 DefaultDownloadTtlHours = 24;

    explicit AdminPanelController(QObject *parent = nullptr);
    // Tests: a page talking to its own service client.
    AdminPanelController(ApiService &api, QObject *parent = nullptr);
    ~AdminPanelController() override;

    // The overview card's rows (label, value) for the statistics of a load.
    static QList<QPair<QString, QString>> overviewRows(const AdminInfo &info);
    // A settings number as typed: optional sign, then decimal digits or 0x/0X and hex
    // digits, within the signed 64-bit range; surrounding white space is ignored.
    static std::optional<qint64> parseInteger(const QString &text);
    // The body of a settings save, built from the form: the eight keys in their order.
    JsonMembers settingsRequest() const;

    const std::optional<AdminInfo> &info() const { return m_info; }
    QVariantList overview() const;
    AdminPanelUsersModel *users() const { return m_users; }
    bool saving() const { return m_saving; }
    QString saveLabel() const;

    QString siteTitleInput() const { return m_siteTitleInput; }
    QString siteOwnerInput() const { return m_siteOwnerInput; }
    QString siteNoticeInput() const { return m_siteNoticeInput; }
    QString siteVersionInput() const { return m_siteVersionInput; }
    QString maxQueueLenInput() const { return m_maxQueueLenInput; }
    QString downloadTtlHoursInput() const { return m_downloadTtlHoursInput; }
    bool disabled() const { return m_disabled; }
    bool maintenance() const { return m_maintenance; }
    QString newUsernameInput() const { return m_newUsernameInput; }
    QString newPasswordInput() const { return m_newPasswordInput; }

    // Statistics, settings and users, one request after the other; the page runs it when it
    // opens, on retry and after every command that succeeded.
    Q_INVOKABLE void load();
    QCoro::Task<> loadAsync();
    Q_INVOKABLE void saveSettings();
    QCoro::Task<> saveSettingsAsync();

    // Row and form commands. The first three ask the view for their dialog; its answer
    // comes back through the submit/confirm operations, which talk to the service.
    Q_INVOKABLE void setTitle(int row);
    Q_INVOKABLE void resetPassword(int row);
    Q_INVOKABLE void deleteUser(int row);
    Q_INVOKABLE void clearRecords();
    Q_INVOKABLE void submitTitle(const QString &username, const QString &title);
    Q_INVOKABLE void submitPassword(const QString &username, const QString &password);
    Q_INVOKABLE void confirmDelete(const QString &username);
    Q_INVOKABLE void confirmClear();
    Q_INVOKABLE void createUser();
    QCoro::Task<> submitTitleAsync(QString username, QString title);
    QCoro::Task<> submitPasswordAsync(QString username, QString password);
    QCoro::Task<> confirmDeleteAsync(QString username);
    QCoro::Task<> confirmClearAsync();
    QCoro::Task<> createUserAsync();

    // Tests: the form as typed.
    void setInputs(const QString &siteTitle, const QString &siteOwner, const QString &siteNotice,
                   const QString &siteVersion, const QString &maxQueueLen, const QString &downloadTtlHours);
    void setFlags(bool disabled, bool maintenance);
    void setNewUser(const QString &username, const QString &password);

signals:
    void infoChanged();
    void savingChanged();
    void siteTitleInputChanged();
    void siteOwnerInputChanged();
    void siteNoticeInputChanged();
    void siteVersionInputChanged();
    void maxQueueLenInputChanged();
    void downloadTtlHoursInputChanged();
    void disabledChanged();
    void maintenanceChanged();
    void newUsernameInputChanged();
    void newPasswordInputChanged();

    // Dialog requests for the view.
    void titleDialogRequested(const QString &username, const QString &currentTitle);
    void passwordDialogRequested(const QString &username);
    void deleteDialogRequested(const QString &username);
    void clearDialogRequested();

private:
    // Runs one service command; on success `then` runs (if the page is still open), on
    // failure the notice is the prefix and the failure's text.
    QCoro::Task<> runCommand(QCoro::Task<> request, QString failurePrefix,
                             void (AdminPanelController::*then)());
    void reloadAfterCommand();
    void passwordWasReset();
    void applyLoad(const AdminInfo &info, const AdminSettings &settings, const QList<User> &users);
    void setSaving(bool saving);
    std::optional<User> userAt(int row) const;
    template<typename Signal>
    void assign(QString &field, const QString &value, Signal changed);

    ApiService &m_api;
    AdminPanelUsersModel *m_users;
    RequestGeneration m_loads;
    std::optional<AdminInfo> m_info;
    bool m_saving = false;

    QString m_siteTitleInput;
    QString m_siteOwnerInput;
    QString m_siteNoticeInput;
    QString m_siteVersionInput;
    QString m_maxQueueLenInput;
    QString m_downloadTtlHoursInput;
    bool m_disabled = false;
    bool m_maintenance = false;
    QString m_newUsernameInput;
    QString m_newPasswordInput;
};
