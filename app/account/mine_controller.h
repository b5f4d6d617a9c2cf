#pragma once

#include "net/models.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

class AppState;
class SiteInfo;

// The mine view keeps no data of its own: everything it shows is derived from AppState
// (user, theme flag, site configuration) and SiteInfo (whether the configuration could be
// loaded) and follows their notifications.
class MineController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY userChanged)
    Q_PROPERTY(QString roleLine READ roleLine NOTIFY userChanged)
    Q_PROPERTY(QString userTitle READ userTitle NOTIFY userChanged)
    Q_PROPERTY(bool showAdminButton READ showAdminButton NOTIFY userChanged)
    Q_PROPERTY(QString siteInfoText READ siteInfoText NOTIFY siteConfigChanged)
    Q_PROPERTY(bool siteInfoFailed READ siteInfoFailed NOTIFY siteConfigChanged)

public:
    explicit MineController(QObject *parent = nullptr);
    // Tests: a view working on its own state instance (and its own site loader, if any).
    MineController(AppState &state, SiteInfo *siteInfo = nullptr, QObject *parent = nullptr);

    // What the view draws, as pure functions of the records.
    static QString avatarLetter(const QString &username);
    static QString roleLine(const User &user);
    // `failed`: the last load of the configuration failed.
    static QString siteInfoText(const std::optional<SiteConfig> &config, bool failed = false);
    static QStringList siteInfoLines(const SiteConfig &config);

    QString avatarLetter() const;
    QString roleLine() const;
    QString userTitle() const;
    bool showAdminButton() const;
    QString siteInfoText() const;
    bool siteInfoFailed() const;

    // Opens the site information dialog; while the configuration is absent, loads it again
    // after a failed load and does nothing while it loads.
    Q_INVOKABLE void showSiteInfo();
    // F5: the site configuration again.
    Q_INVOKABLE void reloadSiteInfo();
    Q_INVOKABLE void showAdminPanel();
    Q_INVOKABLE void openLogin();
    Q_INVOKABLE void toggleDayMode();
    Q_INVOKABLE void logout();
    QCoro::Task<> logoutAsync();
    QCoro::Task<> toggleDayModeAsync();

signals:
    void userChanged();
    void siteConfigChanged();
    // The dialog's lines, one per present field.
    void siteInfoRequested(const QStringList &lines);

private:
    AppState &m_state;
    SiteInfo *m_siteInfo;
};
