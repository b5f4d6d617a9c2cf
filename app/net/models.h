#pragma once

// The records the service's replies decode into. Each is built by its fromJson from one
// decoded JSON object: an absent or null key gives the field's default, a key of another
// JSON type throws DecodeError, a number becomes an integer by dropping its fraction, and
// keys a record does not list are ignored.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

struct SiteConfig {
    std::optional<QString> siteTitle;
    std::optional<QString> siteOwner;
    std::optional<QString> siteNotice;
    std::optional<QString> siteVersion;
    bool disabled = false;
    bool maintenance = false;

    static SiteConfig fromJson(const QJsonObject &o);
    bool operator==(const SiteConfig &) const = default;
};

struct User {
    Q_GADGET
    QML_VALUE_TYPE(user)
    Q_PROPERTY(QString username MEMBER username CONSTANT)
    Q_PROPERTY(bool isAdmin MEMBER isAdmin CONSTANT)
    Q_PROPERTY(bool highRank MEMBER highRank CONSTANT)
    Q_PROPERTY(QString title READ titleText CONSTANT)

public:
    QString username;
    bool isAdmin = false;
    bool highRank = false;
    std::optional<QString> title;

    QString titleText() const { return title.value_or(QString()); }
    static User fromJson(const QJsonObject &o);
    bool operator==(const User &) const = default;
};

struct MeResponse {
    std::optional<User> user;
    static MeResponse fromJson(const QJsonObject &o);
};

struct LoginResponse {
    std::optional<QString> error;
    std::optional<User> user;
    static LoginResponse fromJson(const QJsonObject &o);
};

struct SearchResult {
    QString bookId;
    QString title;
    std::optional<QString> author;
    std::optional<QString> cover;
    std::optional<QString> intro;

    static SearchResult fromJson(const QJsonObject &o);
    bool operator==(const SearchResult &) const = default;
};

struct SearchResponse {
    std::optional<QList<SearchResult>> items;
    static SearchResponse fromJson(const QJsonObject &o);
};

// The service's "ok" and "error" are kept so that a 2xx reply saying "ok": false can be
// reported as the failure it is.
struct SubmitResponse {
    std::optional<qint64> id;
    std::optional<qint64> position;
    std::optional<bool> ok;
    std::optional<QString> error;
    static SubmitResponse fromJson(const QJsonObject &o);
};

struct Chapter {
    QString title;
    static Chapter fromJson(const QJsonObject &o);
    bool operator==(const Chapter &) const = default;
};

struct BookMeta {
    std::optional<QString> title;
    static BookMeta fromJson(const QJsonObject &o);
};

enum class TaskStatus { Queued, Running, Done, Failed, Canceled };

// Exact, case-sensitive: anything but the five names (or no text) gives no status.
std::optional<TaskStatus> taskStatusFrom(const std::optional<QString> &text);

struct TaskProgress {
    std::optional<qint64> chapterTotal;
    std::optional<qint64> savedChapters;
    std::optional<QString> phase;
    static TaskProgress fromJson(const QJsonObject &o);
    bool operator==(const TaskProgress &) const = default;
};

struct DownloadTask {
    qint64 id = 0;
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> format;
    std::optional<TaskStatus> state;
    std::optional<TaskProgress> progress;
    std::optional<qint64> position;
    std::optional<QString> downloadUrl;
    std::optional<QString> error;
    std::optional<QString> username;
    std::optional<bool> expired;
    std::optional<QString> bookId; // the service's "book_id"

    static DownloadTask fromJson(const QJsonObject &o);
    bool operator==(const DownloadTask &) const = default;
};

struct TaskListResponse {
    std::optional<QList<DownloadTask>> items;
    std::optional<qint64> running;
    std::optional<qint64> queued;
    static TaskListResponse fromJson(const QJsonObject &o);
};

struct AdminInfo {
    std::optional<qint64> queued;
    std::optional<qint64> running;
    std::optional<qint64> tasks;
    std::optional<qint64> users;
    std::optional<qint64> maxQueueLen;
    std::optional<qint64> rateLimitPerIp;
    std::optional<qint64> rateLimitWindowMin;
    std::optional<qint64> downloadTtlHours;
    std::optional<QString> tomatoAddr;
    static AdminInfo fromJson(const QJsonObject &o);
};

struct AdminSettings {
    std::optional<QString> siteTitle;
    std::optional<QString> siteVersion;
    std::optional<QString> siteOwner;
    std::optional<QString> siteNotice;
    std::optional<qint64> maxQueueLen;
    std::optional<qint64> downloadTtlHours;
    std::optional<bool> disabled;
    std::optional<bool> maintenance;
    static AdminSettings fromJson(const QJsonObject &o);
};

struct UserListResponse {
    QList<User> items;
    static UserListResponse fromJson(const QJsonObject &o);
};

struct BasicResponse {
    std::optional<bool> ok;
    std::optional<QString> error;
    static BasicResponse fromJson(const QJsonObject &o);
};
