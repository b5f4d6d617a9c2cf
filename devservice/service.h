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
#include <QThreadPool>
#include <QTimer>

#include <functional>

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
    // password; for a new account it generates one, returned in *generated. Throws ApiError.
    void ensureAdmin(const QString &name, const QString &password, QString *generated);

    // One request in one transaction, committed before the answer is returned.
    Answer handle(const Request &request);

private:
    enum class Gate {
        Open, // answered whatever the site state
        Read, // refused to non-administrators while the site is disabled
        Write, // also refused while the site is in maintenance
    };
    using Handler = Answer (Service::*)(const Request &, const QStringList &);
    struct Route;
    static const QList<Route> &routes();

    // Session helpers; the require* variants throw ApiError 401 / 403.
    QString sessionToken(const Request &request) const;
    std::optional<Account> currentUser(const Request &request);
    Account requireUser(const Request &request);
    Account requireAdmin(const Request &request);
    void checkGate(Gate gate, const Request &request);
    Answer dispatch(const Request &request);
    void setUpAdmin(const QString &name, const QString &password, QString *generated);
    // Runs fn in a transaction of its own: the reply, or the error it threw, after the commit.
    Reply transact(const std::function<Reply()> &fn);
    // Hashes off the event-loop thread, then runs fn with the derived key in a transaction.
    QFuture<Reply> afterHashing(const QString &password, const QByteArray &salt, int iterations,
                                std::function<Reply(const QByteArray &)> fn);
    Reply signedIn(const Account &account, int status = 200);
    QByteArray coverFor(const Book &book);

    // Handlers, by area: api_account.cpp, api_books.cpp, api_tasks.cpp, api_admin.cpp.
    Answer site(const Request &, const QStringList &);
    Answer me(const Request &, const QStringList &);
    Answer login(const Request &, const QStringList &);
    Answer registerUser(const Request &, const QStringList &);
    Answer logout(const Request &, const QStringList &);
    Answer search(const Request &, const QStringList &);
    Answer cover(const Request &, const QStringList &);
    Answer bookMeta(const Request &, const QStringList &);
    Answer bookChapters(const Request &, const QStringList &);
    Answer bookChapter(const Request &, const QStringList &);
    Answer submitTask(const Request &, const QStringList &);
    Answer listTasks(const Request &, const QStringList &);
    Answer cancelTask(const Request &, const QStringList &);
    Answer file(const Request &, const QStringList &);
    Answer adminInfo(const Request &, const QStringList &);
    Answer adminSettings(const Request &, const QStringList &);
    Answer saveAdminSettings(const Request &, const QStringList &);
    Answer adminUsers(const Request &, const QStringList &);
    Answer createUser(const Request &, const QStringList &);
    Answer deleteUser(const Request &, const QStringList &);
    Answer setPassword(const Request &, const QStringList &);
    Answer setTitle(const Request &, const QStringList &);
    Answer clearRecords(const Request &, const QStringList &);

    const Task &taskFromArg(const QString &arg) const;

    Options m_options;
    SiteSettings m_settings = SiteSettings::defaults();
    StateStore m_store;
    Accounts m_accounts{m_store};
    FileStore m_files;
    RateLimiter m_limiter;
    TaskQueue m_tasks;
    QHash<QString, QByteArray> m_covers;
    QTimer m_expiryTimer;
    QThreadPool m_hashPool; // password hashing, apart from the pool that builds book files
    HttpServer *m_server = nullptr;
    quint16 m_port = 0;
};

} // namespace devservice
