// End to end: the client's ApiService against a running tarvo-devservice over real sockets.
// Register, sign in, search, submit, follow the task, read while it runs, fetch the files, and
// the administration calls, each decoded by the client's own records.
#include "coro_test.h"
#include "devservice_harness.h"

#include "common/errors.h"
#include "net/api_service.h"
#include "net/service_url.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <quazip.h>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// The file request of the tasks screen: a plain GET on a fresh connection, without cookies.
QPair<int, QByteArray> fetchFile(const QUrl &url)
{
    // The manager is local to this call, so the request gets its own connection and cookie jar and
    // carries none of the shared ApiService session, which makes each fetched file a check that
    // the link works signed out.
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop quits on whichever comes first, the reply finishing or 20 seconds passing; on a
    // timeout the status reads as 0 and the caller's comparison with 200 fails instead of the test
    // hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A reply may already be finished before the connection exists; without this check, exec()
    // would then wait the full 20 seconds for the timer.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read before the reply is deleted, because the data lives in the reply object.
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, body};
}

// Fetches the whole task list on every call and scans it by id. It returns nullopt when the list
// has no items field or the id is absent, for example after the records are cleared.
std::optional<DownloadTask> taskById(ApiService &api, qint64 id)
{
    const TaskListResponse list = runSync(api.fetchTasks());
    for (const DownloadTask &task : list.items.value_or(QList<DownloadTask>{})) {
        if (task.id == id)
            return task;
    }
    return std::nullopt;
}

// Polls every 50 ms for up to 30 seconds. On timeout it returns a default-constructed DownloadTask
// and leaves it to the caller's assertions to notice the wrong state.
DownloadTask waitFor(ApiService &api, qint64 id, TaskStatus status)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (auto task = taskById(api, id); task && task->state == status)
            return *task;
        QThread::msleep(50);
    }
    return {};
}

// Runs the task to the end and returns the message of the ApiException it throws; other exception
// types propagate. A task that succeeds yields a sentinel text, so a QCOMPARE against the expected
// message shows a readable mismatch.
template<typename T>
QString apiFailure(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (const ApiException &e) {
        return e.message();
    }
    return u"(no ApiException)"_s;
}

} // namespace

class E2eClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The extra arguments go to the service through the harness. The read-while-running check
        // in testSubmitReadAndDownload needs a task that has not finished yet when it first polls.
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"120"_s}), qPrintable(m_service.output()));
        // The client takes its base URL from the environment, as scripts/run starts it.
        qputenv("TARVO_BASE_URL", m_service.baseUrl().toString().toUtf8());
        // The variable must be set before the first use of ApiService::shared() in the process;
        // this comparison confirms the shared instance picked up the service's URL.
        QCOMPARE(ApiService::shared().baseUrl(), m_service.baseUrl());
    }

    // Slots run in declaration order on one shared client and service, so later slots depend on
    // this one ending signed in as e2e_reader.
    void testAccount()
    {
        ApiService &api = ApiService::shared();
        const SiteConfig site = runSync(api.fetchSiteConfig());
        QCOMPARE(site.siteTitle, std::optional<QString>(u"Tarvo小说下载站"_s));
        QCOMPARE(site.disabled, false);
        QCOMPARE(runSync(api.fetchMe()), std::nullopt);

        const LoginResponse registered = runSync(api.registerUser(u"e2e_reader"_s, u"reader pw 1"_s));
        QVERIFY(registered.user);
        QCOMPARE(registered.user->username, u"e2e_reader"_s);
        QCOMPARE(registered.user->isAdmin, false);
        // Registering also signs in, which leaves exactly one session cookie; logout below must
        // remove it.
        QCOMPARE(api.allCookies().size(), 1);
        QCOMPARE(runSync(api.fetchMe())->username, u"e2e_reader"_s);

        runSync(api.logout());
        QVERIFY(api.allCookies().isEmpty());
        QCOMPARE(runSync(api.fetchMe()), std::nullopt);
        // A refused sign-in reaches the caller as an ApiException that carries the service's own
        // message.
        QCOMPARE(apiFailure(api.login(u"e2e_reader"_s, u"wrong pw"_s)), u"用户名或密码错误"_s);
        QCOMPARE(runSync(api.login(u"e2e_reader"_s, u"reader pw 1"_s)).user->username, u"e2e_reader"_s);
    }

    void testSearch()
    {
        ApiService &api = ApiService::shared();
        const QList<SearchResult> hits = runSync(api.searchBooks(u"山海"_s));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().title, u"山海笔记"_s);
        QCOMPARE(hits.first().bookId, kBookShanhai);
        QVERIFY(hits.first().cover && hits.first().cover->endsWith(u".png"_s));
        // The cover path is relative; serviceUrl resolves it against the base URL, and fetching it
        // without a session shows covers are public.
        const auto [coverStatus, cover] = fetchFile(serviceUrl(api.baseUrl(), *hits.first().cover));
        QCOMPARE(coverStatus, 200);
        QVERIFY(cover.startsWith("\x89PNG"));

        // A share link with query characters and a space must still resolve to the book it names.
        const QList<SearchResult> shared =
            runSync(api.searchBooks(u"https://novel.example/s?book_id=7351204400100005&a=b c"_s));
        QCOMPARE(shared.size(), 1);
        QCOMPARE(shared.first().title, u"剑起青萍"_s);
        // '&', '=', '/' and '?' must be encoded inside the query so they do not split it; the
        // service then finds nothing.
        QCOMPARE(runSync(api.searchBooks(u"a b&c=d/e?"_s)).size(), 0);
    }

    void testSubmitReadAndDownload()
    {
        ApiService &api = ApiService::shared();
        QHash<QString, qint64> ids;
        // Three tasks for the same book, one per format, all queued under e2e_reader.
        for (const QString &format : {u"epub"_s, u"pdf"_s, u"txt"_s}) {
            const SubmitResponse submitted = runSync(api.submitTask(kBookShanhai, format));
            QVERIFY(submitted.id && *submitted.id > 0);
            QVERIFY(submitted.position && *submitted.position >= 1);
            ids.insert(format, *submitted.id);
        }
        const qint64 epubId = ids.value(u"epub"_s);

        // Read while the task runs: the chapters fetched so far are there already.
        DownloadTask running = waitFor(api, epubId, TaskStatus::Running);
        QDeadlineTimer deadline(20000);
        // Refreshes until at least two chapters are saved or 20 seconds pass, whichever comes
        // first.
        while (!deadline.hasExpired()
               && running.progress.value_or(TaskProgress{}).savedChapters.value_or(0) < 2) {
            QThread::msleep(30);
            // If the task vanishes, the default task makes the state check below fail.
            running = taskById(api, epubId).value_or(DownloadTask{});
        }
        QCOMPARE(running.state, std::optional<TaskStatus>(TaskStatus::Running));
        QCOMPARE(running.progress->chapterTotal, std::optional<qint64>(24));
        QVERIFY(running.progress->phase);
        QCOMPARE(running.username, std::optional<QString>(u"e2e_reader"_s));
        const QList<Chapter> early = runSync(api.fetchChapters(epubId));
        // Fewer than 24 chapters proves chapters are served before the task completes.
        QVERIFY2(early.size() >= 2 && early.size() < 24, qPrintable(QString::number(early.size())));
        QVERIFY(early.first().title.startsWith(u"第一章"_s));
        const QString firstChapter = runSync(api.fetchChapterContent(epubId, 0));
        QVERIFY(firstChapter.size() > 200);
        QCOMPARE(runSync(api.fetchBookMeta(epubId)).title, std::optional<QString>(u"山海笔记"_s));

        const DownloadTask epub = waitFor(api, epubId, TaskStatus::Done);
        QVERIFY(epub.downloadUrl);
        QCOMPARE(epub.expired, std::optional<bool>(false));
        QCOMPARE(runSync(api.fetchChapters(epubId)).size(), 24);

        const auto [epubStatus, epubBytes] = fetchFile(serviceUrl(api.baseUrl(), *epub.downloadUrl));
        QCOMPARE(epubStatus, 200);
        // EPUB requires the mimetype entry first and uncompressed. In the ZIP local header, offset
        // 8 holds the compression method (0 is stored) and the name starts at offset 30. Content
        // at 38 = 30 + 8 also assumes an empty extra field.
        QCOMPARE(epubBytes.left(4), QByteArray("PK\x03\x04"));
        QCOMPARE(qFromLittleEndian<quint16>(epubBytes.constData() + 8), quint16(0)); // stored
        QCOMPARE(epubBytes.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(epubBytes.mid(38, 20), QByteArray("application/epub+zip"));
        // QBuffer needs a modifiable QByteArray, and epubBytes is const.
        QByteArray copy = epubBytes;
        QBuffer buffer(&copy);
        QuaZip zip(&buffer);
        QVERIFY(zip.open(QuaZip::mdUnzip)); // the whole archive reads, not only its first header
        QCOMPARE(zip.getFileNameList().first(), u"mimetype"_s);
        QVERIFY(zip.getFileNameList().contains(u"OEBPS/content.opf"_s));

        const DownloadTask pdf = waitFor(api, ids.value(u"pdf"_s), TaskStatus::Done);
        const auto [pdfStatus, pdfBytes] =
            fetchFile(serviceUrl(api.baseUrl(), pdf.downloadUrl.value_or(QString())));
        QCOMPARE(pdfStatus, 200);
        QVERIFY(pdfBytes.startsWith("%PDF-"));
        // The trim lets a trailing newline after the end marker pass.
        QVERIFY(pdfBytes.trimmed().endsWith("%%EOF"));

        const DownloadTask txt = waitFor(api, ids.value(u"txt"_s), TaskStatus::Done);
        const auto [txtStatus, txtBytes] =
            fetchFile(serviceUrl(api.baseUrl(), txt.downloadUrl.value_or(QString())));
        QCOMPARE(txtStatus, 200);
        // The decoder records malformed UTF-8 rather than throwing, so hasError is checked after
        // decoding.
        QStringDecoder strict(QStringDecoder::Utf8);
        const QString text = strict(txtBytes);
        QVERIFY(!strict.hasError());
        for (const Chapter &chapter : runSync(api.fetchChapters(ids.value(u"txt"_s))))
            QVERIFY2(text.contains(chapter.title), qPrintable(chapter.title));
        // The first 40 characters of chapter 0 tie the text file to the content the reader served.
        QVERIFY(text.contains(firstChapter.left(40)));

        // The preview flow asks for the tasks of one book only.
        const TaskListResponse ofBook = runSync(api.fetchTasks(kBookShanhai));
        // Exactly the three submissions above; testCancel adds a fourth only later.
        QCOMPARE(ofBook.items->size(), 3);
        QCOMPARE(runSync(api.fetchTasks(kBookSnow)).items->size(), 0);
    }

    void testCancel()
    {
        ApiService &api = ApiService::shared();
        const qint64 id = *runSync(api.submitTask(kBookShanhai, u"txt"_s)).id;
        runSync(api.cancelTask(id));
        const std::optional<DownloadTask> task = taskById(api, id);
        QVERIFY(task);
        QCOMPARE(task->state, std::optional<TaskStatus>(TaskStatus::Canceled));
        QCOMPARE(task->error, std::optional<QString>(u"已取消"_s));
        // The second cancel completes without throwing, and so does the cancel of an unknown id
        // below.
        runSync(api.cancelTask(id)); // refused by the service (409), swallowed by the client
        runSync(api.cancelTask(999999));
    }

    void testRefusalsReachTheClient()
    {
        ApiService &api = ApiService::shared();
        QCOMPARE(apiFailure(api.submitTask(kBookShanhai, u"mobi"_s)),
                 u"不支持的格式“mobi”，可选 txt、epub、pdf"_s);
        QCOMPARE(apiFailure(api.fetchAdminInfo()), u"需要管理员权限"_s);
        QCOMPARE(apiFailure(api.searchBooks(u" "_s)), u"请输入书名、作者、书籍 ID 或分享链接"_s);
        QCOMPARE(apiFailure(api.fetchBookMeta(999999)), u"任务不存在"_s);
        // Unlike fetchBookMeta, a missing task here surfaces as the client's own format error
        // rather than the service's message.
        QCOMPARE(apiFailure(api.fetchChapters(999999)), u"响应格式错误"_s);
        runSync(api.logout());
        QCOMPARE(apiFailure(api.submitTask(kBookShanhai, u"txt"_s)), u"未登录或登录已过期"_s);
        // The task list needs no session, so it still loads after logout.
        QVERIFY(runSync(api.fetchTasks()).items); // the site's task list stays public
    }

    void testAdministration()
    {
        ApiService &api = ApiService::shared();
        // testRefusalsReachTheClient logged out, so this sign-in replaces the reader's session.
        QVERIFY(runSync(api.login(u"admin"_s, kAdminPassword)).user->isAdmin);

        const AdminInfo info = runSync(api.fetchAdminInfo());
        // At least the administrator and e2e_reader, and the three format tasks plus the canceled
        // one.
        QVERIFY(info.users && *info.users >= 2);
        QVERIFY(info.tasks && *info.tasks >= 4);
        // The default queue limit, before the save below changes it to 20.
        QCOMPARE(info.maxQueueLen, std::optional<qint64>(50));
        QVERIFY(info.rateLimitPerIp && info.rateLimitWindowMin && info.downloadTtlHours && info.tomatoAddr);

        const AdminSettings before = runSync(api.fetchAdminSettings());
        QCOMPARE(before.siteTitle, std::optional<QString>(u"Tarvo小说下载站"_s));
        runSync(api.saveAdminSettings({
            {u"site_title"_s, u"端到端书站"_s},
            {u"site_owner"_s, u"测试"_s},
            {u"site_notice"_s, u"公告"_s},
            {u"site_version"_s, u"9.9"_s},
            {u"max_queue_len"_s, 20},
            {u"download_ttl_hours"_s, 12},
            {u"disabled"_s, false},
            {u"maintenance"_s, false},
        }));
        const AdminSettings after = runSync(api.fetchAdminSettings());
        QCOMPARE(after.siteTitle, std::optional<QString>(u"端到端书站"_s));
        QCOMPARE(after.maxQueueLen, std::optional<qint64>(20));
        // The public site configuration reflects the saved version right away.
        QCOMPARE(runSync(api.fetchSiteConfig()).siteVersion, std::optional<QString>(u"9.9"_s));
        // 0 falls below the accepted range of 1 to 1000, so the save is refused with the service's
        // message.
        QCOMPARE(apiFailure(api.saveAdminSettings({{u"max_queue_len"_s, 0}})),
                 u"队列上限必须在 1 到 1000 之间"_s);

        runSync(api.createUser(u"e2e_new"_s, u"new-pw-1"_s));
        runSync(api.setUserTitle(u"e2e_new"_s, u"新人"_s));
        runSync(api.setUserPassword(u"e2e_new"_s, u"new-pw-2"_s));
        QList<User> users = runSync(api.fetchUsers());
        const auto created = std::find_if(users.begin(), users.end(),
                                          [](const User &u) { return u.username == u"e2e_new"_s; });
        QVERIFY(created != users.end());
        QCOMPARE(created->title, std::optional<QString>(u"新人"_s));
        QCOMPARE(apiFailure(api.createUser(u"e2e_new"_s, u"new-pw-3"_s)), u"用户名“e2e_new”已被占用"_s);
        runSync(api.deleteUser(u"e2e_new"_s));
        users = runSync(api.fetchUsers());
        QVERIFY(std::none_of(users.begin(), users.end(),
                             [](const User &u) { return u.username == u"e2e_new"_s; }));

        runSync(api.clearRecords());
        // Clearing empties both the public task list and the administrator's count.
        QCOMPARE(runSync(api.fetchTasks()).items->size(), 0);
        QCOMPARE(runSync(api.fetchAdminInfo()).tasks, std::optional<qint64>(0));
    }

private:
    // One service for the whole class, started in initTestCase and shared by every slot.
    DevService m_service;
};

QTEST_GUILESS_MAIN(E2eClientTest)
#include "tst_e2e_client.moc"
