/*
 * Builds each reply record from one decoded JSON object through the json helpers, which give
 * nothing for an absent or null key and throw DecodeError for a key of another type. A field kept
 * as a plain value takes its default through value_or, while an optional field keeps "absent"
 * apart from an empty or false value. Members checked with json::expect are validated and then
 * dropped, so a wrongly typed one fails the whole record even though it is never stored. Nested
 * records come through objectIfAny, which gives nothing instead of failing for a non-object value.
 * Arrays go through json::objects, which throws on the first element that is not an object.
 */
#include "net/models.h"

#include "net/json_fields.h"

using namespace Qt::StringLiterals;

SiteConfig SiteConfig::fromJson(const QJsonObject &o)
{
    SiteConfig c;
    c.siteTitle = json::text(o, "site_title"_L1);
    c.siteOwner = json::text(o, "site_owner"_L1);
    c.siteNotice = json::text(o, "site_notice"_L1);
    c.siteVersion = json::text(o, "site_version"_L1);
    // An absent or null "disabled" or "maintenance" reads as false, unlike AdminSettings, which
    // keeps these two fields optional.
    c.disabled = json::boolean(o, "disabled"_L1).value_or(false);
    c.maintenance = json::boolean(o, "maintenance"_L1).value_or(false);
    return c;
}

User User::fromJson(const QJsonObject &o)
{
    User u;
    u.username = json::text(o, "username"_L1).value_or(QString());
    u.isAdmin = json::boolean(o, "is_admin"_L1).value_or(false);
    u.highRank = json::boolean(o, "high_rank"_L1).value_or(false);
    u.title = json::text(o, "title"_L1);
    // "created_at" is not stored, but a string there still throws, so the whole user fails to
    // decode.
    json::expect(o, "created_at"_L1, QJsonValue::Double);
    return u;
}

MeResponse MeResponse::fromJson(const QJsonObject &o)
{
    MeResponse r;
    // A "user" that is a string or an array gives no user rather than an error, but an object with
    // a wrongly typed member still throws inside User::fromJson.
    if (auto u = json::objectIfAny(o, "user"_L1))
        r.user = User::fromJson(*u);
    return r;
}

LoginResponse LoginResponse::fromJson(const QJsonObject &o)
{
    LoginResponse r;
    r.error = json::text(o, "error"_L1);
    if (auto u = json::objectIfAny(o, "user"_L1))
        r.user = User::fromJson(*u);
    // The checks run in order and the first failure throws, so when both "user" and "ok" are
    // malformed, the error names the user's key.
    json::expect(o, "ok"_L1, QJsonValue::Bool);
    json::expect(o, "token"_L1, QJsonValue::String);
    return r;
}

SearchResult SearchResult::fromJson(const QJsonObject &o)
{
    SearchResult r;
    r.bookId = json::text(o, "book_id"_L1).value_or(QString());
    r.title = json::text(o, "title"_L1).value_or(QString());
    r.author = json::text(o, "author"_L1);
    r.cover = json::text(o, "cover"_L1);
    r.intro = json::text(o, "intro"_L1);
    return r;
}

SearchResponse SearchResponse::fromJson(const QJsonObject &o)
{
    SearchResponse r;
    // An absent or null "items" leaves items empty as an optional, which stays distinct from
    // "items": [], which gives an empty list.
    if (auto a = json::array(o, "items"_L1))
        r.items = json::objects(*a, "items"_L1, &SearchResult::fromJson);
    return r;
}

SubmitResponse SubmitResponse::fromJson(const QJsonObject &o)
{
    SubmitResponse r;
    // Every field stays optional so the caller can tell "ok": false or an absent "ok" from a
    // success.
    r.id = json::integer(o, "id"_L1);
    r.position = json::integer(o, "position"_L1);
    r.ok = json::boolean(o, "ok"_L1);
    r.error = json::text(o, "error"_L1);
    return r;
}

Chapter Chapter::fromJson(const QJsonObject &o)
{
    Chapter c;
    c.title = json::text(o, "title"_L1).value_or(QString());
    json::expect(o, "href"_L1, QJsonValue::String);
    return c;
}

BookMeta BookMeta::fromJson(const QJsonObject &o)
{
    BookMeta m;
    m.title = json::text(o, "title"_L1);
    json::expect(o, "downloading"_L1, QJsonValue::Bool);
    json::expect(o, "chapter_count"_L1, QJsonValue::Double);
    json::expect(o, "total"_L1, QJsonValue::Double);
    return m;
}

std::optional<TaskStatus> taskStatusFrom(const std::optional<QString> &text)
{
    // For example, "Done" or "cancelled" gives no status, so DownloadTask::state ends up empty; a
    // non-string "state" has already thrown in json::text.
    if (!text)
        return std::nullopt;
    if (*text == "queued"_L1)
        return TaskStatus::Queued;
    if (*text == "running"_L1)
        return TaskStatus::Running;
    if (*text == "done"_L1)
        return TaskStatus::Done;
    if (*text == "failed"_L1)
        return TaskStatus::Failed;
    if (*text == "canceled"_L1)
        return TaskStatus::Canceled;
    return std::nullopt;
}

TaskProgress TaskProgress::fromJson(const QJsonObject &o)
{
    TaskProgress p;
    p.chapterTotal = json::integer(o, "chapter_total"_L1);
    p.savedChapters = json::integer(o, "saved_chapters"_L1);
    p.phase = json::text(o, "phase"_L1);
    return p;
}

DownloadTask DownloadTask::fromJson(const QJsonObject &o)
{
    DownloadTask t;
    // An absent or null id reads as 0; a number such as 12.7 becomes 12.
    t.id = json::integer(o, "id"_L1).value_or(0);
    t.title = json::text(o, "title"_L1);
    t.author = json::text(o, "author"_L1);
    t.format = json::text(o, "format"_L1);
    t.state = taskStatusFrom(json::text(o, "state"_L1));
    if (auto p = json::objectIfAny(o, "progress"_L1))
        t.progress = TaskProgress::fromJson(*p);
    t.position = json::integer(o, "position"_L1);
    t.downloadUrl = json::text(o, "download_url"_L1);
    t.error = json::text(o, "error"_L1);
    t.username = json::text(o, "username"_L1);
    t.expired = json::boolean(o, "expired"_L1);
    t.bookId = json::text(o, "book_id"_L1);
    json::expect(o, "created_at"_L1, QJsonValue::Double);
    return t;
}

TaskListResponse TaskListResponse::fromJson(const QJsonObject &o)
{
    TaskListResponse r;
    if (auto a = json::array(o, "items"_L1))
        r.items = json::objects(*a, "items"_L1, &DownloadTask::fromJson);
    r.running = json::integer(o, "running"_L1);
    r.queued = json::integer(o, "queued"_L1);
    return r;
}

AdminInfo AdminInfo::fromJson(const QJsonObject &o)
{
    AdminInfo i;
    i.queued = json::integer(o, "queued"_L1);
    i.running = json::integer(o, "running"_L1);
    i.tasks = json::integer(o, "tasks"_L1);
    i.users = json::integer(o, "users"_L1);
    i.maxQueueLen = json::integer(o, "max_queue_len"_L1);
    i.rateLimitPerIp = json::integer(o, "rate_limit_per_ip"_L1);
    i.rateLimitWindowMin = json::integer(o, "rate_limit_window_min"_L1);
    i.downloadTtlHours = json::integer(o, "download_ttl_hours"_L1);
    i.tomatoAddr = json::text(o, "tomato_addr"_L1);
    // Each of the four members must be absent, null or a string: "data_dir": 5 throws a
    // DecodeError naming data_dir.
    for (auto key : {"site_title"_L1, "site_owner"_L1, "data_dir"_L1, "app_addr"_L1})
        json::expect(o, key, QJsonValue::String);
    return i;
}

AdminSettings AdminSettings::fromJson(const QJsonObject &o)
{
    AdminSettings s;
    s.siteTitle = json::text(o, "site_title"_L1);
    s.siteVersion = json::text(o, "site_version"_L1);
    s.siteOwner = json::text(o, "site_owner"_L1);
    s.siteNotice = json::text(o, "site_notice"_L1);
    s.maxQueueLen = json::integer(o, "max_queue_len"_L1);
    s.downloadTtlHours = json::integer(o, "download_ttl_hours"_L1);
    s.disabled = json::boolean(o, "disabled"_L1);
    s.maintenance = json::boolean(o, "maintenance"_L1);
    json::expect(o, "rate_limit_per_ip"_L1, QJsonValue::Double);
    json::expect(o, "rate_limit_window_min"_L1, QJsonValue::Double);
    return s;
}

UserListResponse UserListResponse::fromJson(const QJsonObject &o)
{
    UserListResponse r;
    // items is a plain list here, so an absent or null "items" gives an empty list.
    if (auto a = json::array(o, "items"_L1))
        r.items = json::objects(*a, "items"_L1, &User::fromJson);
    json::expect(o, "error"_L1, QJsonValue::String);
    return r;
}

BasicResponse BasicResponse::fromJson(const QJsonObject &o)
{
    BasicResponse r;
    r.ok = json::boolean(o, "ok"_L1);
    r.error = json::text(o, "error"_L1);
    return r;
}
