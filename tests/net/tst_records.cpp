// Record decoding: defaults for absent and null keys, type errors for wrong JSON types,
// numbers truncated to integers, validated-but-dropped keys.

#include "net/api_service.h"
#include "net/models.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// A parse error or a non-object top level stops the whole run with qFatal, so a mistyped fixture
// cannot pass as an empty object.
QJsonObject obj(const char *json)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

// An absent value prints as '-' and strings are quoted, so a present empty string shows as '' and
// stays distinct from absent.
QString opt(const std::optional<QString> &s) { return s ? u"'"_s + *s + u"'"_s : u"-"_s; }
QString opt(const std::optional<qint64> &n) { return n ? QString::number(*n) : u"-"_s; }
QString opt(const std::optional<bool> &b) { return b ? (*b ? u"T"_s : u"F"_s) : u"-"_s; }
QString flag(bool b) { return b ? u"T"_s : u"F"_s; }

QString describe(const User &u)
{
    // The four fields are joined by single spaces, so an empty username leaves a leading space, as
    // in " F F -".
    return u"%1 %2 %3 %4"_s.arg(u.username, flag(u.isAdmin), flag(u.highRank), opt(u.title));
}

QString describe(const DownloadTask &t)
{
    QString state = u"-"_s;
    if (t.state) {
        // The list is indexed by the int value of TaskStatus, so it relies on the enum's values
        // running from 0 to 4 in exactly this order.
        static const char *names[] = {"queued", "running", "done", "failed", "canceled"};
        state = QString::fromLatin1(names[int(*t.state)]);
    }
    QString progress = u"-"_s;
    // Progress is shown as [saved/total phase] only when the task has one.
    if (t.progress)
        progress = u"[%1/%2 %3]"_s.arg(opt(t.progress->savedChapters), opt(t.progress->chapterTotal),
                                       opt(t.progress->phase));
    // The seven fields are id, title, state, progress, position, download address and expired.
    return u"%1 %2 %3 %4 %5 %6 %7"_s.arg(QString::number(t.id), opt(t.title), state, progress,
                                         opt(t.position), opt(t.downloadUrl), opt(t.expired));
}

// Runs a factory and gives its description, or "TypeError" when it fails with one.
template<typename T, typename D>
QString run(T (*factory)(const QJsonObject &), const char *json, D describeFn)
{
    try {
        return describeFn(factory(obj(json)));
    } catch (const DecodeError &e) {
        // Only DecodeError is caught, so any other exception fails the test. Rows that expect
        // "TypeError" also prove that the error carries text.
        if (e.text().isEmpty())
            return u"TypeError without text"_s;
        return u"TypeError"_s;
    }
}
} // namespace

class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    void testUser_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // Absent keys take defaults: an empty username, both flags false and no title.
        QTest::newRow("empty") << QByteArray("{}") << u" F F -"_s;
        QTest::newRow("only name") << QByteArray(R"({"username":"bob"})") << u"bob F F -"_s;
        QTest::newRow("all") << QByteArray(
            R"({"username":"a","is_admin":true,"high_rank":true,"title":"VIP"})")
                             << u"a T T 'VIP'"_s;
        // A null value counts as absent for the string and bool fields alike.
        QTest::newRow("nulls") << QByteArray(R"({"username":null,"is_admin":null,"title":null})")
                               << u" F F -"_s;
        // An empty title string is present and shows as '', not '-'.
        QTest::newRow("empty title is present") << QByteArray(R"({"title":""})") << u" F F ''"_s;
        // created_at is read and then dropped, so a number with a fraction is accepted and leaves
        // nothing in the result.
        QTest::newRow("created_at fraction dropped")
            << QByteArray(R"({"username":"c","created_at":12.9})") << u"c F F -"_s;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"username":"d","x":[1,{}]})") << u"d F F -"_s;
        // Types are strict: a number is not a bool, text is not a number, and neither a number nor
        // an object is text.
        QTest::newRow("is_admin number") << QByteArray(R"({"is_admin":1})") << u"TypeError"_s;
        QTest::newRow("created_at text") << QByteArray(R"({"created_at":"2024"})") << u"TypeError"_s;
        QTest::newRow("username number") << QByteArray(R"({"username":5})") << u"TypeError"_s;
        QTest::newRow("title object") << QByteArray(R"({"title":{}})") << u"TypeError"_s;
        // Dropped keys are only type-checked: any number will do.
        QTest::newRow("created_at huge") << QByteArray(R"({"created_at":1e300})") << u" F F -"_s;
    }
    void testUser()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The lambda picks the User overload of describe, which run's deduced parameter D could
        // not do from the bare overloaded name.
        QCOMPARE(run(&User::fromJson, json.constData(), [](const User &u) { return describe(u); }), expected);
    }

    void testMeAndLogin_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("login");
        // Both decoders read the same JSON, and the two columns give what each makes of it.
        QTest::newRow("no user") << QByteArray("{}") << u"none"_s << u"- none"_s;
        QTest::newRow("user null") << QByteArray(R"({"user":null})") << u"none"_s << u"- none"_s;
        // A user that is not an object, whether text or a list, means no user rather than an
        // error.
        QTest::newRow("user text") << QByteArray(R"({"user":"bob"})") << u"none"_s << u"- none"_s;
        QTest::newRow("user list") << QByteArray(R"({"user":[]})") << u"none"_s << u"- none"_s;
        QTest::newRow("user object") << QByteArray(R"({"user":{"username":"bob"}})") << u"bob F F -"_s
                                     << u"- bob F F -"_s;
        QTest::newRow("refused login")
            << QByteArray(R"({"ok":false,"error":"密码错误"})") << u"none"_s << u"'密码错误' none"_s;
        // token and ok are type-checked by LoginResponse only, and MeResponse passes them by.
        QTest::newRow("token number") << QByteArray(R"({"token":5})") << u"none"_s << u"TypeError"_s;
        QTest::newRow("ok text") << QByteArray(R"({"ok":"yes"})") << u"none"_s << u"TypeError"_s;
        // A user object with a mistyped member fails both decoders.
        QTest::newRow("bad user inside")
            << QByteArray(R"({"user":{"is_admin":"yes"}})") << u"TypeError"_s << u"TypeError"_s;
    }
    void testMeAndLogin()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, me);
        QFETCH(QString, login);
        const auto describeMe = [](const MeResponse &r) -> QString {
            return r.user ? describe(*r.user) : u"none"_s;
        };
        const auto describeLogin = [](const LoginResponse &r) -> QString {
            // The login is described as its error, a space, then the user.
            return opt(r.error) + u' ' + (r.user ? describe(*r.user) : u"none"_s);
        };
        QCOMPARE(run(&MeResponse::fromJson, json.constData(), describeMe), me);
        QCOMPARE(run(&LoginResponse::fromJson, json.constData(), describeLogin), login);
    }

    void testSiteConfig()
    {
        const SiteConfig empty = SiteConfig::fromJson(obj("{}"));
        QVERIFY(!empty.siteTitle && !empty.siteOwner && !empty.siteNotice && !empty.siteVersion);
        QVERIFY(!empty.disabled && !empty.maintenance);

        const SiteConfig full = SiteConfig::fromJson(obj(
            R"({"site_title":"","site_owner":"站长","site_notice":"n","site_version":"2.1","disabled":true,"maintenance":null})"));
        // An empty site_title is present as an empty string, not absent.
        QCOMPARE(full.siteTitle, std::optional<QString>(QString()));
        QCOMPARE(full.siteOwner, std::optional<QString>(u"站长"_s));
        QCOMPARE(full.siteVersion, std::optional<QString>(u"2.1"_s));
        QVERIFY(full.disabled);
        // A null maintenance reads as false.
        QVERIFY(!full.maintenance);

        // A version given as a number, or a flag given as text, is a decode error.
        QVERIFY_THROWS_EXCEPTION(DecodeError, SiteConfig::fromJson(obj(R"({"site_version":2.1})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, SiteConfig::fromJson(obj(R"({"disabled":"false"})")));
    }

    void testTask_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // id defaults to 0, and every other field stays absent.
        QTest::newRow("empty gets id 0") << QByteArray("{}") << u"0 - - - - - -"_s;
        // 12.0 is accepted as id 12. "cancelled" is no known state, so state is absent rather than
        // an error.
        QTest::newRow("id 12.0, cancelled with two l")
            << QByteArray(R"({"id":12.0,"state":"cancelled"})") << u"12 - - - - - -"_s;
        QTest::newRow("canceled") << QByteArray(R"({"id":3,"state":"canceled"})")
                                  << u"3 - canceled - - - -"_s;
        QTest::newRow("Done is not done") << QByteArray(R"({"state":"Done"})") << u"0 - - - - - -"_s;
        QTest::newRow("empty state") << QByteArray(R"({"state":""})") << u"0 - - - - - -"_s;
        // A state that is not text at all is a type error, unlike an unknown name.
        QTest::newRow("state number") << QByteArray(R"({"state":1})") << u"TypeError"_s;
        // A fractional chapter count keeps its whole part, so 3.7 becomes 3.
        QTest::newRow("running with progress") << QByteArray(
            R"({"id":7,"title":"书","state":"running","progress":{"saved_chapters":3.7,"chapter_total":10,"phase":"下载章节"}})")
                                               << u"7 '书' running [3/10 '下载章节'] - - -"_s;
        // A progress that is not an object is ignored, whether it is text or a number.
        QTest::newRow("progress text ignored")
            << QByteArray(R"({"id":1,"progress":"50%"})") << u"1 - - - - - -"_s;
        QTest::newRow("progress number ignored")
            << QByteArray(R"({"id":1,"progress":5})") << u"1 - - - - - -"_s;
        // Once progress is an object, its members are type-checked, and phase must be text.
        QTest::newRow("progress mistyped inside")
            << QByteArray(R"({"progress":{"phase":3}})") << u"TypeError"_s;
        QTest::newRow("queued with position")
            << QByteArray(R"({"id":2,"state":"queued","position":4})") << u"2 - queued - 4 - -"_s;
        QTest::newRow("done expired")
            << QByteArray(R"({"id":5,"state":"done","download_url":"/d/5","expired":false})")
            << u"5 - done - - '/d/5' F"_s;
        // Fractions are cut toward zero, so -2.9 gives -2 and not the -3 that flooring would give.
        QTest::newRow("negative fraction truncates toward zero")
            << QByteArray(R"({"id":-2.9})") << u"-2 - - - - - -"_s;
        QTest::newRow("title number") << QByteArray(R"({"title":5})") << u"TypeError"_s;
        // book_id and created_at are not shown but are still type-checked.
        QTest::newRow("book_id number checked") << QByteArray(R"({"book_id":5})") << u"TypeError"_s;
        QTest::newRow("created_at text checked") << QByteArray(R"({"created_at":"x"})") << u"TypeError"_s;
        QTest::newRow("expired text") << QByteArray(R"({"expired":"true"})") << u"TypeError"_s;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The row expects it
        // back unchanged, so the id keeps full 64-bit precision.
        QTest::newRow("largest exact id")
            << QByteArray(R"({"id":9007199254740993})") << u"9007199254740993 - - - - - -"_s;
        // 1e19 lies outside the qint64 range in either sign and is refused rather than wrapped or
        // clamped.
        QTest::newRow("id beyond 64 bits") << QByteArray(R"({"id":1e19})") << u"TypeError"_s;
        QTest::newRow("id -1e19") << QByteArray(R"({"id":-1e19})") << u"TypeError"_s;
    }
    void testTask()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(
            run(&DownloadTask::fromJson, json.constData(), [](const DownloadTask &t) { return describe(t); }),
            expected);
    }

    void testTaskList()
    {
        // A null items gives no list, while running and queued are read on their own.
        const auto r = TaskListResponse::fromJson(obj(R"({"items":null,"running":2})"));
        QVERIFY(!r.items);
        QCOMPARE(r.running, std::optional<qint64>(2));
        QVERIFY(!r.queued);

        const auto list = TaskListResponse::fromJson(obj(R"({"items":[{"id":2},{"id":1}],"queued":0})"));
        QCOMPARE(list.items->size(), 2);
        QCOMPARE(list.items->at(0).id, 2);
        QCOMPARE(list.items->at(1).id, 1);
        QCOMPARE(list.queued, std::optional<qint64>(0));

        // A single element that is not an object fails the whole list. So do items given as an
        // object and a task with a mistyped member.
        QVERIFY_THROWS_EXCEPTION(DecodeError, TaskListResponse::fromJson(obj(R"({"items":[{"id":1},3]})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, TaskListResponse::fromJson(obj(R"({"items":{}})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, TaskListResponse::fromJson(obj(R"({"items":[{"title":5}]})")));
        // Every kept or checked key of the list, a task and its progress, with a wrong type.
        for (const char *wrong :
             {R"({"items":[null]})", R"({"items":"x"})", R"({"running":"1"})", R"({"queued":true})",
              R"({"running":1e19})", R"({"items":[{"progress":{"chapter_total":"3"}}]})",
              R"({"items":[{"progress":{"saved_chapters":false}}]})",
              R"({"items":[{"progress":{"phase":[]}}]})", R"({"items":[{"position":"2"}]})",
              R"({"items":[{"username":{}}]})", R"({"items":[{"download_url":1}]})",
              R"({"items":[{"error":true}]})", R"({"items":[{"format":[]}]})"})
            QVERIFY_THROWS_EXCEPTION(DecodeError, TaskListResponse::fromJson(obj(wrong)));
        // Numbers keep only their whole part; duplicate keys take the last value.
        const auto odd = TaskListResponse::fromJson(obj(
            R"({"running":-12.9,"queued":0.5,"items":[{"id":1,"id":2,"progress":{"saved_chapters":3.7}}]})"));
        // -12.9 gives -12, and 0.5 gives a present 0 rather than an absent value.
        QCOMPARE(odd.running, std::optional<qint64>(-12));
        QCOMPARE(odd.queued, std::optional<qint64>(0));
        // The repeated id takes its last value, 2.
        QCOMPARE(odd.items->at(0).id, 2);
        QCOMPARE(odd.items->at(0).progress->savedChapters, std::optional<qint64>(3));
    }

    void testSearchAndSubmit()
    {
        // No items or null items give no list, while an empty array gives a present empty list.
        QVERIFY(!SearchResponse::fromJson(obj("{}")).items);
        QVERIFY(!SearchResponse::fromJson(obj(R"({"items":null})")).items);
        QCOMPARE(SearchResponse::fromJson(obj(R"({"items":[]})")).items->size(), 0);

        const auto hits = SearchResponse::fromJson(obj(
            R"({"items":[{"author":null},{"book_id":"7","title":"红楼梦","cover":"/c/7.png","intro":"i"}]})"));
        QCOMPARE(hits.items->size(), 2);
        // An entry whose only member is null equals a default SearchResult.
        QCOMPARE(hits.items->at(0), SearchResult{});
        // book_id stays the text "7", and the absent author is the third field.
        QCOMPARE(hits.items->at(1), (SearchResult{u"7"_s, u"红楼梦"_s, std::nullopt, u"/c/7.png"_s, u"i"_s}));
        QVERIFY_THROWS_EXCEPTION(DecodeError, SearchResponse::fromJson(obj(R"({"items":[{"cover":1}]})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, SearchResponse::fromJson(obj(R"({"items":["x"]})")));

        const auto submitted = SubmitResponse::fromJson(obj(R"({"id":12.0})"));
        QCOMPARE(submitted.id, std::optional<qint64>(12));
        QVERIFY(!submitted.position);
        // ok must be a bool and error must be text, and the wrong type in either fails.
        QVERIFY_THROWS_EXCEPTION(DecodeError, SubmitResponse::fromJson(obj(R"({"ok":1})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, SubmitResponse::fromJson(obj(R"({"error":false})")));
    }

    void testReadingRecords()
    {
        // Chapter's title is a plain QString that defaults to empty, and href is type-checked.
        QCOMPARE(Chapter::fromJson(obj("{}")).title, QString());
        QCOMPARE(Chapter::fromJson(obj(R"({"title":"第一章","href":"/x"})")).title, u"第一章"_s);
        QVERIFY_THROWS_EXCEPTION(DecodeError, Chapter::fromJson(obj(R"({"title":1})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, Chapter::fromJson(obj(R"({"href":1})")));

        QVERIFY(!BookMeta::fromJson(obj("{}")).title);
        QCOMPARE(
            BookMeta::fromJson(obj(R"({"title":"书","chapter_count":12.0,"total":3,"downloading":true})"))
                .title,
            std::optional<QString>(u"书"_s));
        QVERIFY_THROWS_EXCEPTION(DecodeError, BookMeta::fromJson(obj(R"({"downloading":"yes"})")));
    }

    void testAdminRecords()
    {
        // queued 2.9 keeps its whole part, 2, and keys not given stay absent.
        const auto info = AdminInfo::fromJson(obj(R"({"tasks":3,"queued":2.9})"));
        QCOMPARE(info.tasks, std::optional<qint64>(3));
        QCOMPARE(info.queued, std::optional<qint64>(2));
        QVERIFY(!info.running && !info.users && !info.maxQueueLen && !info.tomatoAddr);
        QVERIFY_THROWS_EXCEPTION(DecodeError, AdminInfo::fromJson(obj(R"({"site_title":5})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, AdminInfo::fromJson(obj(R"({"app_addr":true})")));

        // The rate limit must be a number, so the text "10" fails.
        QVERIFY_THROWS_EXCEPTION(DecodeError, AdminSettings::fromJson(obj(R"({"rate_limit_per_ip":"10"})")));
        const auto settings =
            AdminSettings::fromJson(obj(R"({"rate_limit_per_ip":10,"disabled":false,"site_title":"T"})"));
        QCOMPARE(settings.disabled, std::optional<bool>(false));
        QCOMPARE(settings.siteTitle, std::optional<QString>(u"T"_s));
        QVERIFY(!settings.maintenance && !settings.maxQueueLen);

        // UserListResponse's items is a plain list, so absent and null both give an empty list,
        // unlike the optional lists above.
        QCOMPARE(UserListResponse::fromJson(obj("{}")).items.size(), 0);
        QCOMPARE(UserListResponse::fromJson(obj(R"({"items":null})")).items.size(), 0);
        QCOMPARE(UserListResponse::fromJson(obj(R"({"items":[{"username":"a"},{"username":"b"}]})"))
                     .items.at(1)
                     .username,
                 u"b"_s);
        QVERIFY_THROWS_EXCEPTION(DecodeError, UserListResponse::fromJson(obj(R"({"items":[1]})")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, UserListResponse::fromJson(obj(R"({"error":1})")));

        QCOMPARE(BasicResponse::fromJson(obj(R"({"ok":false,"error":"x"})")).ok, std::optional<bool>(false));
        QVERIFY_THROWS_EXCEPTION(DecodeError, BasicResponse::fromJson(obj(R"({"ok":"true"})")));
    }

    void testTaskStatusFrom()
    {
        QCOMPARE(taskStatusFrom(u"queued"_s), std::optional(TaskStatus::Queued));
        QCOMPARE(taskStatusFrom(u"running"_s), std::optional(TaskStatus::Running));
        QCOMPARE(taskStatusFrom(u"done"_s), std::optional(TaskStatus::Done));
        QCOMPARE(taskStatusFrom(u"failed"_s), std::optional(TaskStatus::Failed));
        QCOMPARE(taskStatusFrom(u"canceled"_s), std::optional(TaskStatus::Canceled));
        // Only exact names count: the other spelling, other capitals, an empty string and a
        // leading space give no status.
        for (const char *other : {"cancelled", "Done", "", " done", "QUEUED"})
            QVERIFY2(!taskStatusFrom(QString::fromLatin1(other)), other);
        // An absent name gives no status.
        QVERIFY(!taskStatusFrom(std::nullopt));
    }

    // The type error names the key so the user sees what was wrong.
    void testTypeErrorTextNamesTheKey()
    {
        try {
            DownloadTask::fromJson(obj(R"({"download_url":7})"));
            // Reached only if decoding did not throw.
            QFAIL("no type error");
        } catch (const DecodeError &e) {
            // On failure the error text itself is printed.
            QVERIFY2(e.text().contains(u"download_url"_s), qPrintable(e.text()));
        }
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
