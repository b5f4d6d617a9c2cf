#pragma once

#include "net/models.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The accounts of the administration page, one row per user in the service's order. A
// reload is applied in place (rows removed, inserted, moved or changed by user name), so
// the rows on screen and the scroll position survive it.
class AdminPanelUsersModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The administration page owns its list of users.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        UsernameRole = Qt::UserRole + 1,
        AvatarLetterRole,
        SubtitleRole,
        TitleRole,
        IsAdminRole,
        HighRankRole,
    };

    // Past this many displaced rows a reload reorders the rows as one layout change rather
    // than row by row; past this many runs of removed or of added rows it is one reset.
    static constexpr int MoveLimit = 256;

    explicit AdminPanelUsersModel(QObject *parent = nullptr);

    // What a row shows: the avatar letter ("?" for an empty name) and the subtitle, the
    // non-empty of title, "管理员" and "高权限" joined by " · ".
    static QString avatarLetter(const QString &username);
    static QString subtitle(const User &user);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_users.size()); }
    const QList<User> &users() const { return m_users; }
    void setUsers(const QList<User> &users);

signals:
    void countChanged();

private:
    QList<User> m_users;
};
