#include "service.h"

#include "api_error.h"
#include "catalogue.h"
#include "covers.h"
#include "http_server.h"
#include "log.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {
constexpr qsizetype kMaxBodyBytes = 64 * 1024;
const QString kSessionCookie = u"tarvo_session"_s;
} // namespace

struct Service::Route {
    QString method;
    QRegularExpression path;
    Gate gate;
    Handler handler;
};

const QList<Service::Route> &Service::routes()
{
    // Built once on first use and shared by every Service. Order matters, because dispatch takes
    // the first route whose path and method both match.
    static const QList<Route> table = [] {
        // Each pattern is wrapped in ^ and $ so it must match the whole path; its capture groups
        // become the handler's arguments.
        const auto r = [](const char16_t *method, const char16_t *pattern, Gate gate, Handler handler) {
            return Route{QString::fromUtf16(method),
                         QRegularExpression(u'^' + QString::fromUtf16(pattern) + u'$'), gate, handler};
        };
        return QList<Route>{
            r(u"GET", u"/api/site", Gate::Open, &Service::site),
            r(u"GET", u"/api/me", Gate::Open, &Service::me),
            r(u"POST", u"/api/login", Gate::Open, &Service::login),
            r(u"POST", u"/api/register", Gate::Write, &Service::registerUser),
            r(u"POST", u"/api/logout", Gate::Open, &Service::logout),
            r(u"GET", u"/api/search", Gate::Read, &Service::search),
            r(u"GET", u"/covers/([^/]+)\\.png", Gate::Read, &Service::cover),
            r(u"GET", u"/api/book/([^/]+)/meta", Gate::Read, &Service::bookMeta),
            r(u"GET", u"/api/book/([^/]+)/chapters", Gate::Read, &Service::bookChapters),
            r(u"GET", u"/api/book/([^/]+)/chapter/([^/]+)", Gate::Read, &Service::bookChapter),
            r(u"GET", u"/api/tasks", Gate::Read, &Service::listTasks),
            r(u"POST", u"/api/tasks", Gate::Write, &Service::submitTask),
            r(u"DELETE", u"/api/tasks/([^/]+)", Gate::Read, &Service::cancelTask),
            r(u"GET", u"/files/([^/]+)", Gate::Read, &Service::file),
            r(u"GET", u"/api/admin/info", Gate::Open, &Service::adminInfo),
            r(u"GET", u"/api/admin/settings", Gate::Open, &Service::adminSettings),
            r(u"POST", u"/api/admin/settings", Gate::Open, &Service::saveAdminSettings),
            r(u"GET", u"/api/admin/users", Gate::Open, &Service::adminUsers),
            r(u"POST", u"/api/admin/create-user", Gate::Open, &Service::createUser),
            r(u"POST", u"/api/admin/delete-user", Gate::Open, &Service::deleteUser),
            r(u"POST", u"/api/admin/set-password", Gate::Open, &Service::setPassword),
            r(u"POST", u"/api/admin/set-title", Gate::Open, &Service::setTitle),
            r(u"POST", u"/api/admin/clear", Gate::Open, &Service::clearRecords),
        };
    }();
    return table;
}

Service::Service(const Options &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_files(options.dataDir),
      m_tasks({options.chapterMs, options.workers, options.hourMs}, m_files, m_store,
              [this](const Book &book) { return coverFor(book); })
{
    m_hashPool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    // One sixtieth of the configured hour, kept between 50 ms and one minute. The default 3600000
    // ms hour gives 60000; an hour of 1000 ms gives 16, raised to 50.
    m_expiryTimer.setInterval(static_cast<int>(qBound(qint64(50), options.hourMs / 60, qint64(60000))));
    connect(&m_expiryTimer, &QTimer::timeout, this,
            [this] { m_tasks.expireFinished(m_settings.downloadTtlHours); });
}

Service::~Service()
{
    // Hashes still running finish before the store they would write to goes away.
    m_hashPool.waitForDone();
}

// Order matters here. The store must be open before settings and tasks are read from it, and the
// server listens only after that state is loaded, so no request meets a half-loaded service.
bool Service::start(QString *error)
{
    if (!m_store.open(m_options.dataDir, error))
        return false;
    if (!m_files.prepare()) {
        *error = u"无法创建文件目录 %1/files"_s.arg(m_options.dataDir);
        return false;
    }
    try {
        m_settings.restore(m_store.settings());
        m_tasks.load();
    } catch (const ApiError &e) {
        *error = u"无法读取数据库 %1：%2"_s.arg(m_store.path(), e.message);
        return false;
    }
    m_server = new HttpServer([this](const Request &request) { return handle(request); }, kMaxBodyBytes,
                              m_options.verbose, this);
    // A returned 0 is taken as failure; any other value is the port that address() shows.
    m_port = m_server->listenGuarded(QHostAddress::LocalHost, static_cast<quint16>(m_options.port));
    if (m_port == 0) {
        *error = u"无法监听 127.0.0.1:%1（端口可能已被占用）"_s.arg(m_options.port);
        return false;
    }
    m_expiryTimer.start();
    return true;
}

QString Service::address() const { return u"http://127.0.0.1:%1"_s.arg(m_port); }

// Runs setUpAdmin in its own transaction, outside any request. On ApiError everything it wrote is
// rolled back and the error is rethrown to the caller.
void Service::ensureAdmin(const QString &rawName, const QString &password, QString *generated)
{
    const QString name = Accounts::normalizeUsername(rawName);
    m_store.begin();
    try {
        setUpAdmin(name, password, generated);
        m_store.commitPending();
    } catch (const ApiError &) {
        m_store.rollbackPending();
        throw;
    }
}

void Service::setUpAdmin(const QString &name, const QString &password, QString *generated)
{
    std::optional<Account> account = m_accounts.find(name);
    if (!account) {
        QString initial = password;
        if (initial.isEmpty()) {
            // bounded gets the array length less one, so the string's terminating NUL is never
            // drawn; 16 draws give a 16-character password.
            static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
            for (int i = 0; i < 16; ++i)
                initial += QChar::fromLatin1(
                    alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
            *generated = initial;
        }
        Accounts::validatePassword(initial);
        account = m_accounts.create(name, Accounts::hashPassword(initial), true);
    } else if (!password.isEmpty()) {
        Accounts::validatePassword(password);
        const PasswordHash hash = Accounts::hashPassword(password);
        account->salt = hash.salt;
        account->hash = hash.hash;
        account->iterations = hash.iterations;
    }
    // Both a new and an existing account reach this point, so the account always ends with the
    // administrator and high-rank flags set and is written back.
    account->isAdmin = true;
    account->highRank = true;
    m_accounts.update(*account);
}

Answer Service::handle(const Request &request)
{
    try {
        // begin only marks the scope and a transaction opens at the first write, so a read-only
        // request commits nothing. An exception other than ApiError passes through uncaught.
        m_store.begin();
        Answer answer = dispatch(request);
        m_store.commitPending();
        return answer;
    } catch (const ApiError &error) {
        m_store.rollbackPending();
        return Reply::error(error.status, error.message);
    }
}

Reply Service::transact(const std::function<Reply()> &fn)
{
    try {
        m_store.begin();
        Reply reply = fn();
        m_store.commitPending();
        return reply;
    } catch (const ApiError &error) {
        m_store.rollbackPending();
        return Reply::error(error.status, error.message);
    }
}

// The derivation runs on m_hashPool. The continuation, with this as context, runs fn on the
// object's thread inside transact, because the request's own transaction ended when handle
// returned. An ApiError from fn becomes an error reply inside transact, so onFailed sees only
// other exceptions.
QFuture<Reply> Service::afterHashing(const QString &password, const QByteArray &salt, int iterations,
                                     std::function<Reply(const QByteArray &)> fn)
{
    return QtConcurrent::run(&m_hashPool, &Accounts::derive, password, salt, iterations)
        .then(this,
              [this, fn = std::move(fn)](const QByteArray &key) { return transact([&] { return fn(key); }); })
        .onFailed(this, [] {
            // Only an exception other than ApiError gets here (out of memory, say).
            return Reply::error(500, u"服务器内部错误"_s);
        });
}

Answer Service::dispatch(const Request &request)
{
    {
        // pathKnown separates a path served only for other methods (405, e.g. DELETE /api/site)
        // from a path no route has (404).
        bool pathKnown = false;
        for (const Route &route : routes()) {
            const QRegularExpressionMatch match = route.path.match(request.path);
            if (!match.hasMatch())
                continue;
            pathKnown = true;
            if (route.method != request.method)
                continue;
            // The gate is checked only once method and path both match, and before the handler
            // reads anything from the request.
            checkGate(route.gate, request);
            // capturedTexts starts with the whole match. Dropping it leaves only the groups, e.g.
            // "b1" and "7" for /api/book/b1/chapter/7.
            QStringList args = match.capturedTexts();
            args.removeFirst();
            return (this->*route.handler)(request, args);
        }
        if (pathKnown)
            return Reply::error(405, u"接口不支持 %1 请求"_s.arg(request.method));
        return Reply::error(404, u"接口不存在：%1"_s.arg(request.path));
    }
}

QString Service::sessionToken(const Request &request) const { return request.cookie(kSessionCookie); }

std::optional<Account> Service::currentUser(const Request &request)
{
    return m_accounts.sessionUser(sessionToken(request));
}

Account Service::requireUser(const Request &request)
{
    std::optional<Account> account = currentUser(request);
    if (!account)
        throw ApiError{401, u"未登录或登录已过期"_s};
    return *account;
}

Account Service::requireAdmin(const Request &request)
{
    Account account = requireUser(request);
    if (!account.isAdmin)
        throw ApiError{403, u"需要管理员权限"_s};
    return account;
}

void Service::checkGate(Gate gate, const Request &request)
{
    // Open routes pass without a session lookup. So does every route while the site is neither
    // disabled nor in maintenance.
    if (gate == Gate::Open || (!m_settings.disabled && !m_settings.maintenance))
        return;
    if (const std::optional<Account> account = currentUser(request); account && account->isAdmin)
        return;
    // A disabled site refuses both Read and Write to non-administrators. In maintenance only Write
    // is refused, and Read falls through.
    if (m_settings.disabled)
        throw ApiError{503, u"站点已关闭，暂停服务"_s};
    if (gate == Gate::Write)
        throw ApiError{503, u"站点维护中，暂停注册和提交新任务"_s};
}

Reply Service::signedIn(const Account &account, int status)
{
    const QString token = m_accounts.openSession(account.id);
    // The cookie's Max-Age of 2592000 seconds is 30 days.
    Reply reply = Reply::json(QJsonObject{{u"ok"_s, true}, {u"user"_s, account.publicJson()}}, status);
    reply.addHeader(
        "Set-Cookie",
        (kSessionCookie + u'=' + token + u"; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"_s).toUtf8());
    return reply;
}

// Drawn once per book id and kept for the life of the Service; the cache is never pruned.
QByteArray Service::coverFor(const Book &book)
{
    auto it = m_covers.find(book.id);
    if (it == m_covers.end())
        it = m_covers.insert(book.id, drawCover(book));
    return *it;
}

} // namespace devservice
