// Load generator for tarvo-devservice (loopback only, bounded in time): prints requests per
// second and latency percentiles. Not part of the test run.
//
//   tarvo-devservice-load --port P --admin-password PW mixed [--clients 200] [--seconds 40]
//       every client repeats GET /api/site, /api/me, /api/tasks, /api/search on its own
//       keep-alive connection, signed in as one of ten users
//   tarvo-devservice-load --port P --admin-password PW flood [--clients 4] [--seconds 20]
//       the clients sign in over and over while one probe asks for /api/site every 20 ms
//   ... mixed --history N
//       first fills the task history with N finished tasks (start the service with a small
//       --chapter-ms), then measures as above
//   ... mixed --only-tasks
//       every request is GET /api/tasks
//   ... --service-pid PID
//       also prints the service's CPU time per request over the measured run (Linux)
//   tarvo-devservice-load --port P --admin-password PW guesses [--clients 40]
//       sends that many wrong passwords for one account at once, each on its own connection,
//       and the right one with them; prints how many were checked (400) and refused (429)
//   tarvo-devservice-load --port P --admin-password PW names [--count 300] [--length 60000]
//       [--clients 4]
//       failed logins, each with a name never used before, of that many characters
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

struct Stats {
    std::vector<double> latenciesMs;
    long errors = 0;

    void print(const char *label, double seconds)
    {
        std::sort(latenciesMs.begin(), latenciesMs.end());
        const auto at = [&](double q) {
            return latenciesMs.empty() ? 0.0 : latenciesMs[size_t(q * double(latenciesMs.size() - 1))];
        };
        std::printf(
            "%s: %zu requests in %.1f s = %.0f/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, errors %ld\n", label,
            latenciesMs.size(), seconds, double(latenciesMs.size()) / seconds, at(0.5), at(0.99),
            latenciesMs.empty() ? 0.0 : latenciesMs.back(), errors);
    }
};

// CPU time (user and system) a process has used, in milliseconds; -1 where it cannot be read
// (not Linux, no such process).
qint64 cpuMsOf(qint64 pid)
{
#ifdef Q_OS_LINUX
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name (field 2) may hold spaces; the fields counted here follow its ")".
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ticksPerSecond;
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// One keep-alive HTTP/1.1 connection that sends one request at a time.
class Connection {
public:
    using Done = std::function<void(int status, const QByteArray &headers, const QByteArray &body)>;

    explicit Connection(quint16 port) : m_port(port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { onReadyRead(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] {
            if (m_done)
                std::exchange(m_done, nullptr)(0, {}, {});
        });
    }

    ~Connection() { QObject::disconnect(&m_socket, nullptr, nullptr, nullptr); }

    void send(const QByteArray &method, const QByteArray &path, const QByteArray &cookie,
              const QByteArray &body, Done done)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.abort();
            m_socket.connectToHost(u"127.0.0.1"_s, m_port);
        }
        m_buffer.clear();
        m_headEnd = -1;
        m_done = std::move(done);
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!cookie.isEmpty())
            request += "Cookie: " + cookie + "\r\n";
        if (!body.isEmpty() || method == "POST")
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                       + "\r\n";
        m_socket.write(request + "\r\n" + body);
    }

private:
    void onReadyRead()
    {
        m_buffer += m_socket.readAll();
        if (!m_done)
            return;
        // The head is looked for and read once; then only the length of the body is checked, so
        // that a large answer arriving in many pieces costs the client little.
        if (m_headEnd < 0) {
            m_headEnd = m_buffer.indexOf("\r\n\r\n");
            if (m_headEnd < 0)
                return;
            m_bodyLength = 0;
            for (const QByteArray &line : m_buffer.left(m_headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    m_bodyLength = line.mid(15).trimmed().toLongLong();
            }
        }
        if (m_buffer.size() < m_headEnd + 4 + m_bodyLength)
            return;
        const QByteArray head = m_buffer.left(m_headEnd);
        const int status = head.mid(9, 3).toInt();
        const QByteArray body = m_buffer.mid(m_headEnd + 4, m_bodyLength);
        m_buffer.clear();
        m_headEnd = -1;
        std::exchange(m_done, nullptr)(status, head, body);
    }

    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_buffer;
    qsizetype m_headEnd = -1;
    qint64 m_bodyLength = 0;
    Done m_done;
};

QByteArray sessionCookie(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("set-cookie:"))
            return line.mid(11).trimmed().split(';').first();
    }
    return {};
}

QByteArray credentials(const QString &name, const QString &password)
{
    return QJsonDocument(QJsonObject{{u"username"_s, name}, {u"password"_s, password}})
        .toJson(QJsonDocument::Compact);
}

// Runs one request to completion (setup only).
int blocking(Connection &c, const QByteArray &method, const QByteArray &path, const QByteArray &cookie,
             const QByteArray &body, QByteArray *setCookie = nullptr, QByteArray *replyBody = nullptr)
{
    int result = -1;
    c.send(method, path, cookie, body, [&](int status, const QByteArray &head, const QByteArray &answer) {
        result = status;
        if (setCookie)
            *setCookie = sessionCookie(head);
        if (replyBody)
            *replyBody = answer;
    });
    while (result < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

// Many wrong passwords for one account at the same moment, each on its own connection, with the
// right password last: how many of them were checked against the account?
int runGuesses(quint16 port, const QByteArray &adminCookie, int clients)
{
    Connection setup(port);
    const QString name = u"guessvictim"_s;
    const QString password = u"right-password"_s;
    blocking(setup, "POST", "/api/admin/create-user", adminCookie, credentials(name, password));
    std::vector<std::unique_ptr<Connection>> connections;
    QMap<int, int> statuses;
    int pending = clients + 1;
    int rightStatus = 0;
    for (int i = 0; i <= clients; ++i)
        connections.push_back(std::make_unique<Connection>(port));
    for (int i = 0; i <= clients; ++i) {
        const bool right = i == clients;
        connections[size_t(i)]->send("POST", "/api/login", {},
                                     credentials(name, right ? password : u"wrong-%1"_s.arg(i)),
                                     [&, right](int status, const QByteArray &, const QByteArray &) {
                                         if (right)
                                             rightStatus = status;
                                         else
                                             ++statuses[status];
                                         --pending;
                                     });
    }
    while (pending > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%d wrong passwords at once: %d checked (400), %d refused (429), %d other; "
                "the right password with them: %d\n",
                clients, statuses.value(400), statuses.value(429),
                clients - statuses.value(400) - statuses.value(429), rightStatus);
    return 0;
}

// Failed logins under names never seen before: what the service keeps for each of them.
int runNames(quint16 port, int count, int length, int clients)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < clients; ++i)
        connections.push_back(std::make_unique<Connection>(port));
    int sent = 0;
    int done = 0;
    QMap<int, int> statuses;
    std::function<void(size_t)> next = [&](size_t index) {
        if (sent >= count)
            return;
        const QString prefix = u"n%1-"_s.arg(sent++);
        const QString name = prefix + QString(qMax(0, length - int(prefix.size())), u'x');
        connections[index]->send("POST", "/api/login", {}, credentials(name, u"no-such-password"_s),
                                 [&, index](int status, const QByteArray &, const QByteArray &) {
                                     ++statuses[status];
                                     ++done;
                                     next(index);
                                 });
    };
    for (size_t i = 0; i < connections.size(); ++i)
        next(i);
    while (done < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QStringList summary;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        summary << u"%1 x %2"_s.arg(it.value()).arg(it.key());
    std::printf("%d failed logins with distinct %d-character names in %.1f s: %s\n", count, length,
                double(clock.elapsed()) / 1000.0, qPrintable(summary.join(u", "_s)));
    return 0;
}

// Fills the task history with `count` finished tasks; the service should run with a small
// --chapter-ms so that they finish quickly.
bool fillHistory(quint16 port, const QByteArray &adminCookie, int count)
{
    Connection c(port);
    blocking(c, "POST", "/api/admin/settings", adminCookie, R"({"max_queue_len":1000})");
    static const QByteArray books[] = {"7351204400100032", "7351204400100033", "7351204400100034"};
    static const QByteArray formats[] = {"txt", "epub", "txt"};
    int submitted = 0;
    while (submitted < count) {
        QByteArray body;
        blocking(c, "GET", "/api/tasks", adminCookie, {}, nullptr, &body);
        const QJsonObject list = QJsonDocument::fromJson(body).object();
        const int active = list.value(u"running"_s).toInt() + list.value(u"queued"_s).toInt();
        for (int i = active; i < 900 && submitted < count; ++i, ++submitted) {
            const QByteArray task = "{\"book_id\":\"" + books[submitted % 3] + "\",\"format\":\""
                                    + formats[submitted % 3] + "\"}";
            if (blocking(c, "POST", "/api/tasks", adminCookie, task) != 200) {
                std::fprintf(stderr, "submitting task %d failed\n", submitted);
                return false;
            }
        }
    }
    for (;;) {
        QByteArray body;
        blocking(c, "GET", "/api/tasks", adminCookie, {}, nullptr, &body);
        const QJsonObject list = QJsonDocument::fromJson(body).object();
        if (list.value(u"running"_s).toInt() + list.value(u"queued"_s).toInt() == 0) {
            // One client alone: the time of one answer, most of it the service's.
            QElapsedTimer clock;
            clock.start();
            constexpr int kCalls = 200;
            for (int i = 0; i < kCalls; ++i)
                blocking(c, "GET", "/api/tasks", adminCookie, {});
            std::printf("history: %d tasks, /api/tasks is %lld bytes, %.2f ms per call from one client\n",
                        count, static_cast<long long>(body.size()),
                        double(clock.nsecsElapsed()) / 1e6 / kCalls);
            return true;
        }
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const quint16 port = quint16(option(u"--port"_s, u"8787"_s).toUInt());
    const QString adminPassword = option(u"--admin-password"_s, u"tarvo-demo"_s);
    const bool flood = args.contains(u"flood"_s);
    const int seconds = option(u"--seconds"_s, flood ? u"20"_s : u"40"_s).toInt();

    if (args.contains(u"names"_s))
        return runNames(port, option(u"--count"_s, u"300"_s).toInt(),
                        option(u"--length"_s, u"60000"_s).toInt(), option(u"--clients"_s, u"4"_s).toInt());

    // Setup: ten users (flood: one), each signed in once; the sessions are shared by the clients.
    Connection setup(port);
    QByteArray adminCookie;
    if (blocking(setup, "POST", "/api/login", {}, credentials(u"admin"_s, adminPassword), &adminCookie)
        != 200) {
        std::fprintf(stderr, "admin login failed\n");
        return 1;
    }
    if (args.contains(u"guesses"_s))
        return runGuesses(port, adminCookie, option(u"--clients"_s, u"40"_s).toInt());
    const int clients = option(u"--clients"_s, flood ? u"4"_s : u"200"_s).toInt();
    if (const int history = option(u"--history"_s, u"0"_s).toInt();
        history > 0 && !fillHistory(port, adminCookie, history))
        return 1;
    const int users = flood ? 1 : 10;
    QList<QByteArray> cookies;
    for (int i = 0; i < users; ++i) {
        const QString name = u"loaduser%1"_s.arg(i);
        blocking(setup, "POST", "/api/admin/create-user", adminCookie, credentials(name, u"load-password"_s));
        QByteArray cookie;
        if (blocking(setup, "POST", "/api/login", {}, credentials(name, u"load-password"_s), &cookie)
            != 200) {
            std::fprintf(stderr, "login of %s failed\n", qPrintable(name));
            return 1;
        }
        cookies << cookie;
    }

    Stats stats;
    Stats probe;
    bool running = true;
    // The service's own CPU time over the measured run only (the setup above hashes passwords).
    const qint64 servicePid = option(u"--service-pid"_s, u"0"_s).toLongLong();
    const qint64 serviceCpuBefore = cpuMsOf(servicePid);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Connection>> connections;
    const bool onlyTasks = args.contains(u"--only-tasks"_s);
    static const QByteArray paths[] = {"/api/site", "/api/me", "/api/tasks",
                                       "/api/search?q=%E5%B1%B1%E6%B5%B7"};
    std::function<void(size_t, int)> next = [&](size_t index, int step) {
        if (!running)
            return;
        Connection &c = *connections[index];
        const qint64 started = clock.nsecsElapsed();
        const auto done = [&, index, step, started](int status, const QByteArray &, const QByteArray &) {
            if (running || status > 0)
                stats.latenciesMs.push_back(double(clock.nsecsElapsed() - started) / 1e6);
            if (status < 200 || status > 299)
                ++stats.errors;
            next(index, step + 1);
        };
        if (flood)
            c.send("POST", "/api/login", {}, credentials(u"loaduser0"_s, u"load-password"_s), done);
        else
            c.send("GET", onlyTasks ? paths[2] : paths[step % 4], cookies[int(index) % users], {}, done);
    };
    for (int i = 0; i < clients; ++i)
        connections.push_back(std::make_unique<Connection>(port));
    for (size_t i = 0; i < connections.size(); ++i)
        next(i, int(i));

    Connection probeConnection(port);
    QTimer probeTimer;
    bool probeBusy = false;
    if (flood) {
        QObject::connect(&probeTimer, &QTimer::timeout, [&] {
            if (probeBusy || !running)
                return;
            probeBusy = true;
            const qint64 started = clock.nsecsElapsed();
            probeConnection.send(
                "GET", "/api/site", {}, {}, [&, started](int status, const QByteArray &, const QByteArray &) {
                    probe.latenciesMs.push_back(double(clock.nsecsElapsed() - started) / 1e6);
                    if (status != 200)
                        ++probe.errors;
                    probeBusy = false;
                });
        });
        probeTimer.start(20);
    }
    QTimer::singleShot(seconds * 1000, [&] {
        running = false;
        QCoreApplication::quit();
    });
    app.exec();
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const qint64 serviceCpu = cpuMsOf(servicePid) - serviceCpuBefore;
    stats.print(flood ? "logins" : "all requests", elapsed);
    if (flood)
        probe.print("/api/site probe", elapsed);
    if (servicePid > 0 && serviceCpuBefore >= 0 && !stats.latenciesMs.empty())
        std::printf("the service used %lld ms of CPU time: %.3f ms per request\n",
                    static_cast<long long>(serviceCpu),
                    double(serviceCpu) / double(stats.latenciesMs.size()));
    std::fflush(stdout);
    connections.clear();
    return 0;
}
