/*
 * Starts the demo service as a child process and talks to it over loopback HTTP for the tests.
 * DevService launches the binary on port 0 and reads its merged output until the bound address
 * appears. Client turns each QNetworkAccessManager call into a blocking call by running a local
 * event loop, and keeps cookies per instance. rawRequest, sendAtOnce and sendPipelined write
 * hand-built HTTP/1.1 text on raw sockets, and each parses its answers with takeAnswer.
 * startWithAdmin and diskFullAfter only build arguments and environment entries for start.
 */
#include "devservice_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace tarvotest {

// Stopping here means a test that returns early still leaves no child process behind; stop does
// nothing when none was started.
DevService::~DevService() { stop(); }

bool DevService::start(const QStringList &arguments, const QList<QPair<QString, QString>> &env)
{
    // Any earlier process is ended first, so one DevService holds at most one process and its
    // output starts empty.
    stop();
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only an explicit env entry can set the administrator password, never the test runner's own
    // environment; entries from env are inserted afterwards and replace inherited ones of the same
    // name.
    environment.remove(QStringLiteral("TARVO_DEVSERVICE_ADMIN_PASSWORD"));
    for (const auto &[name, value] : env)
        environment.insert(name, value);
    m_process->setProcessEnvironment(environment);
    // With stdout and stderr merged, the address line is found on either one, and output() shows
    // both in order.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(TARVO_DEVSERVICE_PATH),
                     QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!m_process->waitForStarted(10000))
        return false;
    static const QRegularExpression address(QStringLiteral("http://127\\.0\\.0\\.1:\\d+"));
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        m_process->waitForReadyRead(100);
        m_output += m_process->readAll();
        const QRegularExpressionMatch match = address.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_baseUrl = QUrl(match.captured());
            return true;
        }
        // The process has ended without printing an address, so this fails at once instead of
        // waiting out the 15 s deadline; the caller can still print output().
        if (m_process->state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void DevService::stop()
{
    if (!m_process)
        return;
    // Terminate first so the service can shut down cleanly; kill only if it has not ended within 5
    // s.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The last output is drained before the QProcess is destroyed, so output() after stop still
    // shows it.
    m_output += m_process->readAll();
    m_process.reset();
}

void DevService::crash()
{
    if (!m_process)
        return;
    // Killed without terminate, so the service gets no chance to finish writes or shut down.
    m_process->kill();
    m_process->waitForFinished(5000);
    m_output += m_process->readAll();
    m_process.reset();
}

// Not const, because it moves any pending process output into m_output first.
QString DevService::output()
{
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromUtf8(m_output);
}

// Every matching header line is collected: two Set-Cookie lines "a=1" and "b=2" give "a=1\nb=2",
// and an absent header gives an empty array.
QByteArray HttpReply::header(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    }
    return values.join('\n');
}

// A body that is not a JSON object, including an empty one, yields an empty object.
QJsonObject HttpReply::object() const { return QJsonDocument::fromJson(body).object(); }

QJsonArray HttpReply::array() const { return QJsonDocument::fromJson(body).array(); }

Client::Client(const QUrl &baseUrl) : m_baseUrl(baseUrl) {}

QUrl Client::url(const QString &path) const { return QUrl(m_baseUrl.toString() + path); }

HttpReply Client::send(const QByteArray &method, const QString &path, const QByteArray &body,
                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // m_nam keeps its cookie jar across calls, so a session set by registerUser or login is sent
    // on this Client's later requests.
    QNetworkReply *reply = m_nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer bounds the wait at 20 s; the isFinished check keeps an already finished reply from
    // waiting that long for a signal that has already fired.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpReply out;
    // With no HTTP answer (timeout or refused connection) there is no status attribute, and status
    // stays 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return out;
}

HttpReply Client::post(const QString &path, const QJsonObject &body)
{
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpReply Client::registerUser(const QString &name, const QString &password)
{
    return post(QStringLiteral("/api/register"),
                {{QStringLiteral("username"), name}, {QStringLiteral("password"), password}});
}

HttpReply Client::login(const QString &name, const QString &password)
{
    return post(QStringLiteral("/api/login"),
                {{QStringLiteral("username"), name}, {QStringLiteral("password"), password}});
}

qint64 Client::submit(const QString &bookId, const QString &format)
{
    const HttpReply reply = post(QStringLiteral("/api/tasks"),
                                 {{QStringLiteral("book_id"), bookId}, {QStringLiteral("format"), format}});
    if (reply.status != 200)
        return -1;
    // JSON numbers arrive as doubles; a missing or non-numeric id gives -1 through the default.
    return static_cast<qint64>(reply.object().value(QStringLiteral("id")).toDouble(-1));
}

QJsonObject Client::findTask(qint64 id)
{
    const QJsonArray items =
        get(QStringLiteral("/api/tasks")).object().value(QStringLiteral("items")).toArray();
    for (const QJsonValue &item : items) {
        // Items without an id read as 0; no match gives an empty object, whose state is an empty
        // string.
        if (static_cast<qint64>(item.toObject().value(QStringLiteral("id")).toDouble()) == id)
            return item.toObject();
    }
    return {};
}

QJsonObject Client::waitForState(qint64 id, const QStringList &states, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QJsonObject task = findTask(id);
        if (states.contains(task.value(QStringLiteral("state")).toString()))
            return task;
        // Polls every 20 ms; each findTask runs its own event loop, so the sleep only spaces out
        // requests.
        QThread::msleep(20);
    }
    return {};
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                      const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    if (!body.isEmpty() || method == "POST")
        request +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

namespace {

// Takes one whole answer off the front of buffer, or returns false while it is incomplete.
bool takeAnswer(QByteArray &buffer, HttpReply *reply)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting on '\n' leaves '\r' at each line end, which trimmed() removes from header names
    // and values below.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    HttpReply out;
    // In "HTTP/1.1 200 OK" the three characters from offset 9 are "200".
    out.status = lines.value(0).mid(9, 3).toInt();
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        out.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Waits until the header block, the blank line and the body are all buffered: end 100 and
    // length 20 need 124 bytes.
    if (buffer.size() < end + 4 + length)
        return false;
    out.body = buffer.mid(end + 4, length);
    // Removing the answer leaves any following pipelined answer at the front of the buffer.
    buffer.remove(0, end + 4 + length);
    *reply = out;
    return true;
}

} // namespace

QList<HttpReply> sendAtOnce(const QUrl &baseUrl, const QList<QByteArray> &requests, int timeoutMs)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(baseUrl.host(), quint16(baseUrl.port()));
    }
    for (auto &socket : sockets)
        socket->waitForConnected(5000);
    // All connections are open before any request is written, so the service receives them
    // together, not one after another.
    for (qsizetype i = 0; i < requests.size(); ++i)
        sockets[size_t(i)]->write(requests[i]);
    for (auto &socket : sockets)
        socket->flush();
    QList<HttpReply> replies(requests.size());
    QList<QByteArray> buffers(requests.size());
    QList<bool> done(requests.size(), false);
    QDeadlineTimer deadline(timeoutMs);
    while (done.contains(false) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (done[i])
                continue;
            sockets[size_t(i)]->waitForReadyRead(1);
            buffers[i] += sockets[size_t(i)]->readAll();
            // replies[i] is written only once its answer is complete, so the reply index always
            // matches the request index.
            done[i] = takeAnswer(buffers[i], &replies[i]);
        }
    }
    return replies;
}

QList<HttpReply> sendPipelined(const QUrl &baseUrl, const QList<QByteArray> &requests, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(baseUrl.host(), quint16(baseUrl.port()));
    if (!socket.waitForConnected(5000))
        return {};
    // Requests are joined with no separator, so each must be complete HTTP text, as rawRequest
    // builds.
    socket.write(requests.join());
    socket.flush();
    QList<HttpReply> replies;
    QByteArray buffer;
    QDeadlineTimer deadline(timeoutMs);
    while (replies.size() < requests.size() && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100))
            continue;
        buffer += socket.readAll();
        HttpReply reply;
        // One read can hold several answers; every complete one is taken in order, and a partial
        // tail stays in the buffer for the next read.
        while (takeAnswer(buffer, &reply))
            replies.append(reply);
    }
    return replies;
}

bool startWithAdmin(DevService &service, const QStringList &extraArguments,
                    const QList<QPair<QString, QString>> &env)
{
    // The password entry comes first, so a caller's env entry of the same name, inserted later in
    // start, replaces it.
    return service.start(
        QStringList{QStringLiteral("--admin"), QStringLiteral("admin")} + extraArguments,
        QList<QPair<QString, QString>>{{QStringLiteral("TARVO_DEVSERVICE_ADMIN_PASSWORD"), kAdminPassword}}
            + env);
}

QList<QPair<QString, QString>> diskFullAfter(const QString &pathPrefix, qint64 bytes)
{
#ifdef TARVO_WRITE_FAULT_PATH
    // These reach only the service process through start's env, so the test process itself never
    // loads the library.
    return {{QStringLiteral("LD_PRELOAD"), QStringLiteral(TARVO_WRITE_FAULT_PATH)},
            {QStringLiteral("TARVO_FAULT_PATH"), pathPrefix},
            {QStringLiteral("TARVO_FAULT_BYTES"), QString::number(bytes)}};
#else
    Q_UNUSED(pathPrefix);
    Q_UNUSED(bytes);
    // Callers treat the empty list as the sign to skip.
    return {};
#endif
}

} // namespace tarvotest
