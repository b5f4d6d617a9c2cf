#pragma once

#include "net/models.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// The mine view keeps no data of its own: everything it shows is derived from AppState
// (user, theme flag, site configuration) and follows its notifications.
class MineController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY userChanged)
    Q_PROPERTY(QString roleLine READ roleLine NOTIFY userChanged)
    Q_PROPERTY(QString userTitle READ userTitle NOTIFY userChanged)
    Q_PROPERTY(bool showAdminButton READ showAdminButton NOTIFY userChanged)
    Q_PROPERTY(QString siteInfoText READ siteInfoText NOTIFY siteConfigChanged)

public:
    explicit MineController(QObject *parent = nullptr);
    // Tests: a view working on its own state instance.
    MineController(AppState &state, QObject *parent = nullptr);

    // What the view draws, as pure functions of the records.
    static QString avatarLetter(const QString &username);
    static QString roleLine(const User &user);
    static QString siteInfoText(const std::optional<SiteConfig> &config);
    static QStringList siteInfoLines(const SiteConfig &config);

    QString avatarLetter() const;
    QString roleLine() const;
    QString userTitle() const;
    bool showAdminButton() const;
    QString siteInfoText() const;

    // Opens the site information dialog (nothing while the configuration is absent).
    Q_INVOKABLE void showSiteInfo();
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
};
