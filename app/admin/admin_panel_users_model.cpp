#include "admin/admin_panel_users_model.h"

#include "common/bidi.h"

#include "account/mine_controller.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

// The names of `users`, or nothing when a name occurs twice (rows then cannot be matched
// by name).
std::optional<QSet<QString>> uniqueNames(const QList<User> &users)
{
    QSet<QString> names;
    names.reserve(users.size());
    for (const User &user : users) {
        if (names.contains(user.username))
            return std::nullopt;
        names.insert(user.username);
    }
    return names;
}

} // namespace

AdminPanelUsersModel::AdminPanelUsersModel(QObject *parent) : QAbstractListModel(parent) {}

QString AdminPanelUsersModel::avatarLetter(const QString &username)
{
    // The same letter as the mine view's avatar.
    return MineController::avatarLetter(username);
}

QString AdminPanelUsersModel::subtitle(const User &user)
{
    QStringList parts;
    // The title is the service's text: isolated, so that a right-to-left title cannot pull
    // the role words into its direction.
    if (!user.titleText().isEmpty())
        parts << bidiIsolate(user.titleText());
    if (user.isAdmin)
        parts << QStringLiteral("管理员");
    if (user.highRank)
        parts << QStringLiteral("高权限");
    return parts.join(QStringLiteral(" · "));
}

int AdminPanelUsersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_users.size());
}

QVariant AdminPanelUsersModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const User &user = m_users.at(index.row());
    switch (role) {
    case UsernameRole: return user.username;
    case AvatarLetterRole: return avatarLetter(user.username);
    case SubtitleRole: return subtitle(user);
    case TitleRole: return user.titleText();
    case IsAdminRole: return user.isAdmin;
    case HighRankRole: return user.highRank;
    default: return {};
    }
}

QHash<int, QByteArray> AdminPanelUsersModel::roleNames() const
{
    return {
        {UsernameRole, "username"}, {AvatarLetterRole, "avatarLetter"}, {SubtitleRole, "subtitle"},
        {TitleRole, "title"},       {IsAdminRole, "isAdmin"},           {HighRankRole, "highRank"},
    };
}

void AdminPanelUsersModel::setUsers(const QList<User> &next)
{
    const int countBefore = count();
    const auto nextNames = uniqueNames(next);
    auto currentNames = uniqueNames(m_users);
    // Runs of rows that go and runs that come: each is a signal and a shift of the rows below
    // it, so past MoveLimit of them the list is swapped whole instead.
    const auto runs = [](const QList<User> &users, const std::optional<QSet<QString>> &others) {
        qsizetype count = 0;
        bool inRun = false;
        for (const User &user : users) {
            const bool alone = !others->contains(user.username);
            count += alone && !inRun;
            inRun = alone;
        }
        return count;
    };
    if (!nextNames || !currentNames || runs(m_users, nextNames) > MoveLimit
        || runs(next, currentNames) > MoveLimit) {
        beginResetModel();
        m_users = next;
        endResetModel();
        if (count() != countBefore)
            emit countChanged();
        return;
    }

    // 1. Rows whose user is gone, in runs from the bottom up.
    for (qsizetype i = m_users.size() - 1; i >= 0; --i) {
        if (nextNames->contains(m_users.at(i).username))
            continue;
        const qsizetype last = i;
        while (i > 0 && !nextNames->contains(m_users.at(i - 1).username))
            --i;
        beginRemoveRows({}, int(i), int(last));
        for (qsizetype k = i; k <= last; ++k)
            currentNames->remove(m_users.at(k).username);
        m_users.remove(i, last - i + 1);
        endRemoveRows();
    }

    // 2. When the kept users changed places in more rows than single moves are worth, put them
    // in their new order at once, as one layout change (delegates and selection follow).
    {
        QList<qsizetype> keptOrder; // for each kept user in the new order, its current row
        keptOrder.reserve(m_users.size());
        QHash<QString, qsizetype> rowOf;
        rowOf.reserve(m_users.size());
        for (qsizetype i = 0; i < m_users.size(); ++i)
            rowOf.insert(m_users.at(i).username, i);
        qsizetype displaced = 0;
        for (const User &user : next) {
            const auto at = rowOf.constFind(user.username);
            if (at == rowOf.cend())
                continue;
            if (*at != keptOrder.size())
                ++displaced;
            keptOrder.append(*at);
        }
        if (displaced > MoveLimit) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QList<qsizetype> newRowOf(m_users.size());
            QList<User> reordered;
            reordered.reserve(m_users.size());
            for (qsizetype to = 0; to < keptOrder.size(); ++to) {
                newRowOf[keptOrder.at(to)] = to;
                reordered.append(std::move(m_users[keptOrder.at(to)]));
            }
            const QModelIndexList before = persistentIndexList();
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex &old : before)
                after.append(index(int(newRowOf.at(old.row()))));
            m_users = std::move(reordered);
            changePersistentIndexList(before, after);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }

    // 3. Walk the new order: keep, move up or insert each user; every remaining row is one of
    // the new users, so the lists end equally long. After step 2 at most MoveLimit rows
    // still move.
    for (qsizetype i = 0; i < next.size(); ++i) {
        const User &wanted = next.at(i);
        if (!currentNames->contains(wanted.username)) {
            qsizetype end = i + 1;
            while (end < next.size() && !currentNames->contains(next.at(end).username))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k) {
                m_users.insert(k, next.at(k));
                currentNames->insert(next.at(k).username);
            }
            endInsertRows();
            i = end - 1;
            continue;
        }
        if (m_users.at(i).username != wanted.username) {
            qsizetype from = i + 1;
            while (m_users.at(from).username != wanted.username)
                ++from;
            beginMoveRows({}, int(from), int(from), {}, int(i));
            m_users.move(from, i);
            endMoveRows();
        }
        if (!(m_users.at(i) == wanted)) {
            m_users[i] = wanted;
            const QModelIndex changed = index(int(i));
            emit dataChanged(changed, changed);
        }
    }

    if (count() != countBefore)
        emit countChanged();
}
