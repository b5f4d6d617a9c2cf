#pragma once

#include "accounts.h"
#include "file_store.h"
#include "http_types.h"
#include "options.h"
#include "rate_limiter.h"
#include "site_settings.h"
#include "state_store.h"
#include "task_queue.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace devservice {

class HttpServer;

// The demo download service: accounts, catalogue, task queue and administration behind one
// JSON API on 127.0.0.1.
class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(const Options &options, QObject *parent = nullptr);
    ~Service() override;

    // Loads the saved state (with --data-dir) and starts listening; false with *error on failure.
    bool start(QString *error);
    QString address() const;

    // Makes sure the administrator exists. An empty password keeps an existing account's
    // password; for a new account it generates one, returned in *generated.
    void ensureAdmin(const QString &name, const QString &password, QString *generated);

    Reply handle(const Request &request);
    void saveNow();

private:
    enum class Gate {
        Open, // answered whatever the site state
        Read, // refused to non-administrators while the site is disabled
        Write, // also refused while the site is in maintenance
    };
    using Handler = Reply (Service::*)(const Request &, const QStringList &);
    struct Route;
    static const QList<Route> &routes();

    // Session helpers; the require* variants throw ApiError 401 / 403.
    QString sessionToken(const Request &request) const;
    Account *currentUser(const Request &request);
    Account &requireUser(const Request &request);
    Account &requireAdmin(const Request &request);
    void checkGate(Gate gate, const Request &request);
    Reply signedIn(Account &account, int status = 200);
    void markDirty();
    QByteArray coverFor(const Book &book);

    // Handlers, by area: api_account.cpp, api_books.cpp, api_tasks.cpp, api_admin.cpp.
    Reply site(const Request &, const QStringList &);
    Reply me(const Request &, const QStringList &);
    Reply login(const Request &, const QStringList &);
    Reply registerUser(const Request &, const QStringList &);
    Reply logout(const Request &, const QStringList &);
    Reply search(const Request &, const QStringList &);
    Reply cover(const Request &, const QStringList &);
    Reply bookMeta(const Request &, const QStringList &);
    Reply bookChapters(const Request &, const QStringList &);
    Reply bookChapter(const Request &, const QStringList &);
    Reply submitTask(const Request &, const QStringList &);
    Reply listTasks(const Request &, const QStringList &);
    Reply cancelTask(const Request &, const QStringList &);
    Reply file(const Request &, const QStringList &);
    Reply adminInfo(const Request &, const QStringList &);
    Reply adminSettings(const Request &, const QStringList &);
    Reply saveAdminSettings(const Request &, const QStringList &);
    Reply adminUsers(const Request &, const QStringList &);
    Reply createUser(const Request &, const QStringList &);
    Reply deleteUser(const Request &, const QStringList &);
    Reply setPassword(const Request &, const QStringList &);
    Reply setTitle(const Request &, const QStringList &);
    Reply clearRecords(const Request &, const QStringList &);

    const Task &taskFromArg(const QString &arg) const;

    Options m_options;
    SiteSettings m_settings = SiteSettings::defaults();
    Accounts m_accounts;
    StateStore m_state;
    FileStore m_files;
    RateLimiter m_limiter;
    TaskQueue m_tasks;
    QHash<QString, QByteArray> m_covers;
    QTimer m_saveTimer;
    QTimer m_expiryTimer;
    HttpServer *m_server = nullptr;
    quint16 m_port = 0;
};

} // namespace devservice
