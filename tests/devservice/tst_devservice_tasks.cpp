// The task queue: submission and its refusals, progress to "done", failures, cancelling and who
// may cancel, limits, the list and its book filter through every change, expiry, and reading the
// chapters of a running task.
#include "devservice_harness.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

// The JSON body of a POST /api/tasks request: the book id and the output format.
QJsonObject body(const QString &bookId, const QString &format)
{
    return {{u"book_id"_s, bookId}, {u"format"_s, format}};
}

// Signs in the administrator and changes settings; returns the status of the save.
int adminSet(const QUrl &base, const QJsonObject &settings)
{
    // A fresh Client is used, so the administrator's session never reaches the caller's clients.
    // It returns -1 when the login fails, a value no HTTP status can take.
    Client admin(base);
    if (admin.login(u"admin"_s, kAdminPassword).status != 200)
        return -1;
    return admin.post(u"/api/admin/settings"_s, settings).status;
}

} // namespace

// The shared service runs with 60 ms chapters and has one registered user, "reader", used through
// m_user. Tasks submitted on it pile up across tests, so testSubmitRefusals compares counts before
// and after, not against a fixed number. Tests that need set workers, timings or limits start
// their own DevService.
class DevServiceTasksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // At 60 ms a chapter, the 10-chapter book stays running long enough for the 15 ms poll in
        // testTaskRunsToDone to see it running.
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"60"_s}), qPrintable(m_service.output()));
        // Built here rather than with the object, because baseUrl is known only after the service
        // has started.
        m_user = std::make_unique<Client>(m_service.baseUrl());
        QCOMPARE(m_user->registerUser(u"reader"_s, u"reader-pw"_s).status, 200);
    }

    void testSubmitNeedsSession()
    {
        Client anonymous(m_service.baseUrl());
        const HttpReply reply = anonymous.post(u"/api/tasks"_s, body(kBookSnow, u"txt"_s));
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.error(), u"未登录或登录已过期"_s);
    }

    // Each payload is refused for one reason. The numeric book_id is refused for its type, even
    // though the same digits given as text are used in the valid format rows. A well-formed but
    // unknown id gets 404 instead of 400.
    void testSubmitRefusals_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed") << QByteArray(R"({"book_id":)") << 400 << u"请求体不是有效的 JSON"_s;
        QTest::newRow("no book") << QByteArray(R"({"format":"txt"})") << 400 << u"缺少字段“book_id”"_s;
        QTest::newRow("book id number") << QByteArray(R"({"book_id":7351204400100001,"format":"txt"})") << 400
                                        << u"字段“book_id”必须是文本"_s;
        QTest::newRow("empty book id")
            << QByteArray(R"({"book_id":" ","format":"txt"})") << 400 << u"书籍 ID 不能为空"_s;
        QTest::newRow("format mobi") << QByteArray(R"({"book_id":"7351204400100001","format":"mobi"})") << 400
                                     << u"不支持的格式“mobi”，可选 txt、epub、pdf"_s;
        QTest::newRow("format bool") << QByteArray(R"({"book_id":"7351204400100001","format":true})") << 400
                                     << u"字段“format”必须是文本"_s;
        QTest::newRow("unknown book")
            << QByteArray(R"({"book_id":"42","format":"txt"})") << 404 << u"未找到该书籍：42"_s;
    }

    void testSubmitRefusals()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The item count of the whole list is taken before and after the refused submission; it
        // must not change, so a refusal adds no task.
        const int before = m_user->get(u"/api/tasks"_s).object().value(u"items"_s).toArray().size();
        const HttpReply reply = m_user->send("POST", u"/api/tasks"_s, payload);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QCOMPARE(m_user->get(u"/api/tasks"_s).object().value(u"items"_s).toArray().size(), before);
    }

    void testTaskRunsToDone()
    {
        const HttpReply submitted = m_user->post(u"/api/tasks"_s, body(kBookSnow, u"epub"_s));
        QCOMPARE(submitted.status, 200);
        const qint64 id = static_cast<qint64>(submitted.object().value(u"id"_s).toDouble());
        QVERIFY(id > 0);
        QVERIFY(submitted.object().value(u"position"_s).toInt() >= 1);

        // Polls every 15 ms for up to 20 s. While running, the task must show progress and no
        // download URL; while queued, a place of 1 or more. Any other state ends the loop, and the
        // task must have been seen running at least once before that.
        bool sawRunning = false;
        QJsonObject task;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            task = m_user->findTask(id);
            const QString state = task.value(u"state"_s).toString();
            if (state == u"running"_s) {
                sawRunning = true;
                const QJsonObject progress = task.value(u"progress"_s).toObject();
                QVERIFY(progress.value(u"phase"_s).isString());
                QVERIFY(progress.value(u"saved_chapters"_s).isDouble());
                QVERIFY(!task.contains(u"download_url"_s));
            } else if (state == u"queued"_s) {
                QVERIFY(task.value(u"position"_s).toInt() >= 1);
            } else {
                break;
            }
            QThread::msleep(15);
        }
        QVERIFY(sawRunning);
        QCOMPARE(task.value(u"state"_s).toString(), u"done"_s);
        QCOMPARE(task.value(u"username"_s).toString(), u"reader"_s);
        QCOMPARE(task.value(u"format"_s).toString(), u"epub"_s);
        QCOMPARE(task.value(u"book_id"_s).toString(), kBookSnow);
        QCOMPARE(task.value(u"title"_s).toString(), u"书店打烊以后"_s);
        // The default of true means a missing "expired" field would fail this comparison, so the
        // field must be present and false.
        QCOMPARE(task.value(u"expired"_s).toBool(true), false);
        QVERIFY(task.value(u"download_url"_s).toString().startsWith(u"/files/"_s));
        const QJsonObject progress = task.value(u"progress"_s).toObject();
        // This book has 10 chapters: all of them saved, and the total reported as 10. A finished
        // task no longer carries a queue position.
        QCOMPARE(progress.value(u"saved_chapters"_s).toInt(), 10);
        QCOMPARE(progress.value(u"chapter_total"_s).toInt(), 10);
        QVERIFY(!task.contains(u"position"_s));

        const HttpReply list = m_user->get(u"/api/tasks"_s);
        QVERIFY(list.object().value(u"running"_s).isDouble());
        QVERIFY(list.object().value(u"queued"_s).isDouble());
    }

    // The failing book stops at chapter 7 with 6 chapters saved; the delisted book stops before
    // any chapter is saved.
    void testFailingBooks_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("saved");
        QTest::newRow("chapter fails") << kBookFailing << u"第 7 章获取失败：来源站点返回 503，已停止"_s << 6;
        QTest::newRow("delisted") << kBookDelisted << u"该书已在来源站点下架，无法获取目录"_s << 0;
    }

    void testFailingBooks()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, error);
        QFETCH(int, saved);
        const qint64 id = m_user->submit(bookId, u"txt"_s);
        QVERIFY(id > 0);
        // Waits for any final state, so a task that ends in the wrong state fails on the
        // comparison below instead of running into a timeout.
        const QJsonObject task = m_user->waitForState(id, {u"done"_s, u"failed"_s, u"canceled"_s});
        QCOMPARE(task.value(u"state"_s).toString(), u"failed"_s);
        QCOMPARE(task.value(u"error"_s).toString(), error);
        QCOMPARE(task.value(u"progress"_s).toObject().value(u"saved_chapters"_s).toInt(), saved);
        QVERIFY(!task.contains(u"download_url"_s));
    }

    // A task for a second book is added so that the filter has something to leave out. An id with
    // no tasks yields an empty list, not an error.
    void testBookFilter()
    {
        QVERIFY(m_user->submit(kBookShanhai, u"txt"_s) > 0);
        const QJsonArray items =
            m_user->get(u"/api/tasks?book_id="_s + kBookSnow).object().value(u"items"_s).toArray();
        QVERIFY(!items.isEmpty());
        for (const QJsonValue &item : items)
            QCOMPARE(item.toObject().value(u"book_id"_s).toString(), kBookSnow);
        QCOMPARE(m_user->get(u"/api/tasks?book_id=0000"_s).object().value(u"items"_s).toArray().size(), 0);
        // Anyone may see the list of the whole site, signed in or not.
        Client anonymous(m_service.baseUrl());
        QCOMPARE(anonymous.get(u"/api/tasks"_s).status, 200);
    }

    // With one worker and 300 ms chapters, the first task stays running while two more wait in
    // line, at places 1 and 2 in order of submission.
    void testCancel()
    {
        DevService service;
        QVERIFY(startWithAdmin(service, {u"--workers"_s, u"1"_s, u"--chapter-ms"_s, u"300"_s}));
        Client owner(service.baseUrl());
        QCOMPARE(owner.registerUser(u"owner"_s, u"owner-pw"_s).status, 200);
        const qint64 running = owner.submit(kBookShanhai, u"txt"_s);
        QVERIFY(!owner.waitForState(running, {u"running"_s}).isEmpty());
        const qint64 waiting = owner.submit(kBookShanhai, u"pdf"_s);
        const qint64 third = owner.submit(kBookSnow, u"txt"_s);
        QCOMPARE(owner.findTask(waiting).value(u"position"_s).toInt(), 1);
        QCOMPARE(owner.findTask(third).value(u"position"_s).toInt(), 2);

        Client anonymous(service.baseUrl());
        // An anonymous client gets 401 and another signed-in user gets 403; only then does the
        // owner's cancel succeed.
        QCOMPARE(anonymous.del(u"/api/tasks/%1"_s.arg(waiting)).status, 401);
        Client stranger(service.baseUrl());
        QCOMPARE(stranger.registerUser(u"stranger"_s, u"stranger-pw"_s).status, 200);
        const HttpReply foreign = stranger.del(u"/api/tasks/%1"_s.arg(waiting));
        QCOMPARE(foreign.status, 403);
        QCOMPARE(foreign.error(), u"只能取消自己的任务"_s);

        QCOMPARE(owner.del(u"/api/tasks/%1"_s.arg(waiting)).status, 200);
        QCOMPARE(owner.findTask(waiting).value(u"state"_s).toString(), u"canceled"_s);
        QCOMPARE(owner.findTask(third).value(u"position"_s).toInt(), 1); // moved up
        QCOMPARE(owner.del(u"/api/tasks/%1"_s.arg(running)).status, 200);
        const QJsonObject canceled = owner.findTask(running);
        QCOMPARE(canceled.value(u"state"_s).toString(), u"canceled"_s);
        QCOMPARE(canceled.value(u"error"_s).toString(), u"已取消"_s);
        // Remembered so the check below can show that a cancelled task saves no more chapters.
        const int savedAtCancel = canceled.value(u"progress"_s).toObject().value(u"saved_chapters"_s).toInt();

        // A task already cancelled cannot be cancelled again (409), and an unknown id gives 404.
        const HttpReply again = owner.del(u"/api/tasks/%1"_s.arg(running));
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), u"任务已结束，无法取消"_s);
        QCOMPARE(owner.del(u"/api/tasks/9999"_s).status, 404);

        // The freed worker takes the next waiting task; the cancelled one stays where it stopped.
        QVERIFY(!owner.waitForState(third, {u"running"_s, u"done"_s}).isEmpty());
        // 700 ms covers more than two 300 ms chapters, so a task still being worked on would have
        // saved more than it had at cancel time.
        QThread::msleep(700);
        QCOMPARE(owner.findTask(running).value(u"progress"_s).toObject().value(u"saved_chapters"_s).toInt(),
                 savedAtCancel);

        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        // The administrator may cancel another user's task, and the stored error text then differs
        // from the owner's cancel.
        QCOMPARE(admin.del(u"/api/tasks/%1"_s.arg(third)).status, 200);
        QCOMPARE(owner.findTask(third).value(u"error"_s).toString(), u"已被管理员取消"_s);
    }

    void testOwnershipFollowsTheAccount()
    {
        DevService service;
        // At one worker and 60000 ms a chapter, the first task stays running and the second stays
        // queued for the whole test.
        QVERIFY(startWithAdmin(service, {u"--workers"_s, u"1"_s, u"--chapter-ms"_s, u"60000"_s}));
        Client first(service.baseUrl());
        QCOMPARE(first.registerUser(u"carol"_s, u"carol-pw-1"_s).status, 200);
        const qint64 running = first.submit(kBookShanhai, u"txt"_s);
        const qint64 waiting = first.submit(kBookSnow, u"txt"_s);
        QVERIFY(running > 0 && waiting > 0);

        // The account goes; somebody else takes the free name.
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        // The account is deleted and the same name is registered again. The new account is still
        // refused on the old tasks, so ownership follows the account, not the name. Deleting the
        // account does not stop its tasks either: they stay queued or running.
        QCOMPARE(admin.post(u"/api/admin/delete-user"_s, {{u"username"_s, u"carol"_s}}).status, 200);
        Client second(service.baseUrl());
        QCOMPARE(second.registerUser(u"carol"_s, u"carol-pw-2"_s).status, 200);
        for (const qint64 id : {running, waiting}) {
            const HttpReply refused = second.del(u"/api/tasks/%1"_s.arg(id));
            QCOMPARE(refused.status, 403);
            QCOMPARE(refused.error(), u"只能取消自己的任务"_s);
            QVERIFY(QStringList({u"queued"_s, u"running"_s})
                        .contains(second.findTask(id).value(u"state"_s).toString()));
            // The list still names who submitted it.
            QCOMPARE(second.findTask(id).value(u"username"_s).toString(), u"carol"_s);
        }
        // The new account's own tasks are its own; the administrator may still cancel the old ones.
        const qint64 own = second.submit(kBookSnow, u"epub"_s);
        // With the only worker busy, this new task is still queued when its owner cancels it.
        QCOMPARE(second.del(u"/api/tasks/%1"_s.arg(own)).status, 200);
        QCOMPARE(admin.del(u"/api/tasks/%1"_s.arg(waiting)).status, 200);
        QCOMPARE(second.findTask(waiting).value(u"error"_s).toString(), u"已被管理员取消"_s);
    }

    void testListFollowsEveryChange()
    {
        DevService service;
        // --hour-ms 1500 makes one download-lifetime hour last 1.5 s, so the one-hour TTL set
        // below ends soon after the task finishes.
        QVERIFY(startWithAdmin(
            service, {u"--workers"_s, u"1"_s, u"--chapter-ms"_s, u"100"_s, u"--hour-ms"_s, u"1500"_s}));
        QCOMPARE(adminSet(service.baseUrl(), {{u"download_ttl_hours"_s, 1}}), 200);
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"watcher"_s, u"watcher-pw"_s).status, 200);
        // Every answer agrees with itself: counts with states, places in order of submission.
        // (The counts are those of the whole queue, also in the list of one book.)
        const auto list = [&](const QString &path = u"/api/tasks"_s) {
            const HttpReply reply = user.get(path);
            // In the list of one book the places need not run 1..n, so only the status is checked
            // there.
            if (path.contains(u'?'))
                return reply.status == 200 ? reply.object() : QJsonObject{{u"inconsistent"_s, reply.status}};
            const QJsonObject object = reply.object();
            int running = 0;
            QList<int> positions;
            for (const QJsonValue &item : object.value(u"items"_s).toArray()) {
                const QString state = item.toObject().value(u"state"_s).toString();
                running += state == u"running"_s;
                if (state == u"queued"_s)
                    positions.prepend(item.toObject().value(u"position"_s).toInt());
            }
            QList<int> expected;
            for (int i = 1; i <= positions.size(); ++i)
                expected << i;
            const bool consistent = reply.status == 200 && object.value(u"running"_s).toInt() == running
                                    && object.value(u"queued"_s).toInt() == positions.size()
                                    && positions == expected;
            // On a mismatch it returns the raw body under "inconsistent", which the QVERIFY2 calls
            // print.
            return consistent ? object : QJsonObject{{u"inconsistent"_s, QString::fromUtf8(reply.body)}};
        };
        // Looks up an item by id with toInteger and returns an empty object when it is absent.
        const auto task = [](const QJsonObject &object, qint64 id) {
            for (const QJsonValue &item : object.value(u"items"_s).toArray()) {
                if (item.toObject().value(u"id"_s).toInteger() == id)
                    return item.toObject();
            }
            return QJsonObject();
        };
        QCOMPARE(list().value(u"items"_s).toArray().size(), 0);

        const qint64 a = user.submit(kBookSnow, u"txt"_s);
        const qint64 b = user.submit(kBookSnow, u"epub"_s);
        const qint64 c = user.submit(kBookShanhai, u"txt"_s);
        QJsonObject now = list();
        QVERIFY2(!now.contains(u"inconsistent"_s), qPrintable(now.value(u"inconsistent"_s).toString()));
        QCOMPARE(now.value(u"items"_s).toArray().size(), 3);
        // With one worker, a starts at once, so b is queued at place 1 and c at place 2.
        QCOMPARE(task(now, c).value(u"position"_s).toInt(), 2);
        // Unchanged, the same list again; while a task runs, its progress shows.
        int saved = -1;
        QDeadlineTimer deadline(20000);
        // Polls until a has 3 chapters saved, which takes about 300 ms at 100 ms a chapter. Every
        // answer along the way must stay consistent, and the saved count must never go down
        // between two answers.
        while (saved < 3 && !deadline.hasExpired()) {
            now = list();
            QVERIFY2(!now.contains(u"inconsistent"_s), qPrintable(now.value(u"inconsistent"_s).toString()));
            const int next = task(now, a).value(u"progress"_s).toObject().value(u"saved_chapters"_s).toInt();
            QVERIFY(next >= saved);
            saved = next;
        }
        QVERIFY(saved >= 3);
        // A cancellation moves the places up, in the whole list and in the book's.
        QCOMPARE(user.del(u"/api/tasks/%1"_s.arg(b)).status, 200);
        now = list();
        QCOMPARE(task(now, b).value(u"state"_s).toString(), u"canceled"_s);
        QCOMPARE(task(now, c).value(u"position"_s).toInt(), 1);
        const QJsonObject snow = list(u"/api/tasks?book_id="_s + kBookSnow);
        QVERIFY(!snow.contains(u"inconsistent"_s));
        QCOMPARE(snow.value(u"items"_s).toArray().size(), 2);
        QCOMPARE(task(snow, b).value(u"state"_s).toString(), u"canceled"_s);
        QCOMPARE(list(u"/api/tasks?book_id="_s + kBookShanhai).value(u"items"_s).toArray().size(), 1);

        // Finished: the file is offered, then expires (one "hour" is 1.5 s here).
        QVERIFY(!user.waitForState(a, {u"done"_s}).isEmpty());
        now = list();
        QVERIFY(task(now, a).value(u"download_url"_s).toString().startsWith(u"/files/"_s));
        // The filtered view must offer exactly the same download URL as the full list.
        QCOMPARE(task(list(u"/api/tasks?book_id="_s + kBookSnow), a).value(u"download_url"_s),
                 task(now, a).value(u"download_url"_s));
        // The TTL is one hour of 1500 ms, so a should expire about 1.5 s after it finishes; 10 s
        // allows a margin. After that, neither view shows its URL.
        QTRY_VERIFY_WITH_TIMEOUT(task(list(), a).value(u"expired"_s).toBool(), 10000);
        QVERIFY(!task(list(), a).contains(u"download_url"_s));
        QVERIFY(task(list(u"/api/tasks?book_id="_s + kBookSnow), a).value(u"expired"_s).toBool());

        // Cleared: nothing left, in any view.
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        // After the clear the list is empty and the running count must read 0, even if c was still
        // being worked on.
        QCOMPARE(admin.post(u"/api/admin/clear"_s, {}).status, 200);
        QCOMPARE(list().value(u"items"_s).toArray().size(), 0);
        QCOMPARE(list().value(u"running"_s).toInt(), 0);
        QCOMPARE(list(u"/api/tasks?book_id="_s + kBookSnow).value(u"items"_s).toArray().size(), 0);
    }

    void testQueueLimitAndConcurrency()
    {
        DevService service;
        // Two workers with 1000 ms chapters keep every submitted task busy for the rest of this
        // test.
        QVERIFY(startWithAdmin(service, {u"--workers"_s, u"2"_s, u"--chapter-ms"_s, u"1000"_s}));
        QCOMPARE(adminSet(service.baseUrl(), {{u"max_queue_len"_s, 3}}), 200);
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"busy"_s, u"busy-pw"_s).status, 200);
        for (int i = 0; i < 3; ++i)
            QVERIFY(user.submit(kBookShanhai, u"txt"_s) > 0);
        const HttpReply full = user.post(u"/api/tasks"_s, body(kBookShanhai, u"txt"_s));
        QCOMPARE(full.status, 503);
        // The fourth submission is refused with 503 and a message that names the configured cap of
        // 3.
        QCOMPARE(full.error(), u"队列已满（上限 3 个任务），请稍后再试"_s);

        // The 100 ms pause lets both workers pick up a task before the counts are read.
        QThread::msleep(100);
        const QJsonObject list = user.get(u"/api/tasks"_s).object();
        QCOMPARE(list.value(u"running"_s).toInt(), 2);
        QCOMPARE(list.value(u"queued"_s).toInt(), 1);
    }

    void testRateLimitPerAddress()
    {
        DevService service;
        QVERIFY(startWithAdmin(service, {u"--chapter-ms"_s, u"1000"_s}));
        // Allows 2 submissions per address in a 5-minute window; the refusal message repeats both
        // numbers.
        QCOMPARE(adminSet(service.baseUrl(), {{u"rate_limit_per_ip"_s, 2}, {u"rate_limit_window_min"_s, 5}}),
                 200);
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"eager"_s, u"eager-pw"_s).status, 200);
        QVERIFY(user.submit(kBookSnow, u"txt"_s) > 0);
        QVERIFY(user.submit(kBookSnow, u"epub"_s) > 0);
        const HttpReply limited = user.post(u"/api/tasks"_s, body(kBookSnow, u"pdf"_s));
        QCOMPARE(limited.status, 429);
        QVERIFY2(limited.error().startsWith(u"提交过于频繁：每 5 分钟最多提交 2 次"_s),
                 qPrintable(limited.error()));
        // Another account from the same address is limited too: the limit is per address.
        Client other(service.baseUrl());
        QCOMPARE(other.registerUser(u"other"_s, u"other-pw"_s).status, 200);
        QCOMPARE(other.post(u"/api/tasks"_s, body(kBookSnow, u"pdf"_s)).status, 429);
        // Administrators are not limited.
        Client admin(service.baseUrl());
        QCOMPARE(admin.login(u"admin"_s, kAdminPassword).status, 200);
        QVERIFY(admin.submit(kBookSnow, u"pdf"_s) > 0);
    }

    void testFinishedFilesExpire()
    {
        DevService service;
        // 10 ms chapters finish the book quickly, and a one-hour TTL of 1500 ms ends about 1.5 s
        // after the task is done.
        QVERIFY(startWithAdmin(service, {u"--chapter-ms"_s, u"10"_s, u"--hour-ms"_s, u"1500"_s}));
        QCOMPARE(adminSet(service.baseUrl(), {{u"download_ttl_hours"_s, 1}}), 200);
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"late"_s, u"late-pw"_s).status, 200);
        const qint64 id = user.submit(kBookSnow, u"txt"_s);
        const QJsonObject done = user.waitForState(id, {u"done"_s});
        const QString url = done.value(u"download_url"_s).toString();
        QVERIFY(!url.isEmpty());
        // A fresh Client with no session can still download the finished file.
        QCOMPARE(Client(service.baseUrl()).get(url).status, 200);

        QDeadlineTimer deadline(10000);
        QJsonObject task;
        // Polls every 50 ms for up to 10 s. Afterwards the task stays "done", but its URL is
        // withdrawn and fetching it gives 404 with the service's error text.
        while (!deadline.hasExpired() && !task.value(u"expired"_s).toBool()) {
            QThread::msleep(50);
            task = user.findTask(id);
        }
        QCOMPARE(task.value(u"expired"_s).toBool(), true);
        QCOMPARE(task.value(u"state"_s).toString(), u"done"_s);
        QVERIFY(!task.contains(u"download_url"_s));
        const HttpReply gone = Client(service.baseUrl()).get(url);
        QCOMPARE(gone.status, 404);
        QCOMPARE(gone.error(), u"文件不存在或已过期"_s);
    }

    void testReadingWhileRunning()
    {
        DevService service;
        // At 150 ms a chapter, the 24-chapter book takes several seconds, time enough to read it
        // while it is still running.
        QVERIFY(startWithAdmin(service, {u"--chapter-ms"_s, u"150"_s}));
        Client user(service.baseUrl());
        QCOMPARE(user.registerUser(u"bookworm"_s, u"bookworm-pw"_s).status, 200);
        const qint64 id = user.submit(kBookShanhai, u"epub"_s);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()
               && user.findTask(id).value(u"progress"_s).toObject().value(u"saved_chapters"_s).toInt() < 2)
            QThread::msleep(20);

        const QString base = u"/api/book/%1"_s.arg(id);
        const HttpReply meta = user.get(base + u"/meta"_s);
        QCOMPARE(meta.status, 200);
        QCOMPARE(meta.object().value(u"title"_s).toString(), u"山海笔记"_s);
        QCOMPARE(meta.object().value(u"downloading"_s).toBool(), true);
        QCOMPARE(meta.object().value(u"total"_s).toInt(), 24);

        const HttpReply chapters = user.get(base + u"/chapters"_s);
        QCOMPARE(chapters.status, 200);
        const QJsonArray list = chapters.array();
        // Between 2 and 23 chapters are listed, so the list shows only the chapters saved so far,
        // not the full table of contents.
        QVERIFY2(list.size() >= 2 && list.size() < 24, qPrintable(QString::number(list.size())));
        QVERIFY(list.first().toObject().value(u"title"_s).toString().startsWith(u"第一章"_s));

        const HttpReply first = user.get(base + u"/chapter/0"_s);
        QCOMPARE(first.status, 200);
        QVERIFY(first.header("content-type").startsWith("text/plain"));
        QVERIFY(QString::fromUtf8(first.body).size() > 200);
        const HttpReply later = user.get(base + u"/chapter/23"_s);
        QCOMPARE(later.status, 404);
        // Compared as raw body text: this 404 is a plain message, not a JSON error object.
        QCOMPARE(QString::fromUtf8(later.body), u"该章节尚未下载，请稍后再试"_s);

        QVERIFY(!user.waitForState(id, {u"done"_s}).isEmpty());
        QCOMPARE(user.get(base + u"/chapters"_s).array().size(), 24);
        QCOMPARE(user.get(base + u"/meta"_s).object().value(u"downloading"_s).toBool(), false);
        QCOMPARE(user.get(base + u"/chapter/23"_s).status, 200);
        // Chapter indices run from 0 to 23, so 24 is past the end.
        QCOMPARE(user.get(base + u"/chapter/24"_s).status, 404);
        QCOMPARE(user.get(base + u"/chapter/0"_s).body, first.body); // the same text every time

        // An unknown task id gives 404 on every book route, and so does a non-numeric id.
        const HttpReply missing = user.get(u"/api/book/9999/chapters"_s);
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.error(), u"任务不存在"_s);
        QCOMPARE(user.get(u"/api/book/9999/meta"_s).status, 404);
        QCOMPARE(user.get(u"/api/book/abc/chapter/0"_s).status, 404);
    }

private:
    // Shared service for the tests that do not start their own; started in initTestCase.
    DevService m_service;
    // Signed in as "reader" on the shared service; created only after that service has started.
    std::unique_ptr<Client> m_user;
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(DevServiceTasksTest)
#include "tst_devservice_tasks.moc"
