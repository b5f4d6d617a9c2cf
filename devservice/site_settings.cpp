/*
 * Validates and applies site settings from JSON through two rule tables. Each rule maps a key to a
 * label, a range or length limit, and a pointer to the SiteSettings member it fills. applyUpdate
 * checks a whole update on a copy and assigns it only when every key has passed. restore feeds
 * stored keys through applyUpdate one at a time, so a refused key keeps its current value without
 * losing the others.
 */
#include "site_settings.h"

#include "api_error.h"
#include "json_input.h"
#include "log.h"
#include "text_rules.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

struct IntRule {
    QString key;
    QString label;
    qint64 min;
    qint64 max;
    int SiteSettings::*field;
};

const IntRule kIntRules[] = {
    {u"max_queue_len"_s, u"队列上限"_s, 1, 1000, &SiteSettings::maxQueueLen},
    {u"download_ttl_hours"_s, u"下载保留小时数"_s, 1, 24 * 365, &SiteSettings::downloadTtlHours},
    {u"rate_limit_per_ip"_s, u"每个 IP 的提交次数上限"_s, 1, 10000, &SiteSettings::rateLimitPerIp},
    {u"rate_limit_window_min"_s, u"限流时间窗口（分钟）"_s, 1, 24 * 60, &SiteSettings::rateLimitWindowMin},
};

struct TextRule {
    QString key;
    QString label;
    int maxLength;
    QString SiteSettings::*field;
    bool multiline;
};

const TextRule kTextRules[] = {
    {u"site_title"_s, u"站点名称"_s, 40, &SiteSettings::siteTitle, false},
    {u"site_version"_s, u"版本号"_s, 20, &SiteSettings::siteVersion, false},
    {u"site_owner"_s, u"站长"_s, 40, &SiteSettings::siteOwner, false},
    {u"site_notice"_s, u"公告"_s, 500, &SiteSettings::siteNotice, true},
};

const QString kDisabled = u"disabled"_s;
const QString kMaintenance = u"maintenance"_s;

} // namespace

SiteSettings SiteSettings::defaults()
{
    SiteSettings s;
    s.siteTitle = u"Tarvo小说下载站"_s;
    s.siteVersion = u"0.1.0"_s;
    s.siteOwner = u"本地演示"_s;
    s.siteNotice = u"这是本机运行的演示服务：书库为内置示例，数据只保存在这台电脑上。"_s;
    return s;
}

QJsonObject SiteSettings::publicJson() const
{
    return {
        {u"site_title"_s, siteTitle},     {u"site_owner"_s, siteOwner}, {u"site_notice"_s, siteNotice},
        {u"site_version"_s, siteVersion}, {kDisabled, disabled},        {kMaintenance, maintenance},
    };
}

QJsonObject SiteSettings::adminJson() const
{
    QJsonObject o = publicJson();
    for (const IntRule &rule : kIntRules)
        o.insert(rule.key, this->*rule.field);
    return o;
}

void SiteSettings::restore(const QJsonObject &stored)
{
    // Stored settings were valid when written, but older versions let control characters into
    // the texts: those are taken out rather than losing the setting. Any other value that is
    // refused now keeps the current one, key by key.
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        QJsonValue value = it.value();
        for (const TextRule &rule : kTextRules) {
            // Only the text keys are cleaned, and only when the stored value is a string; any
            // other value goes to applyUpdate as stored.
            if (rule.key == it.key() && value.isString()) {
                const QString cleaned = cleanedDisplayText(value.toString(), rule.multiline);
                if (cleaned != value.toString())
                    logLine(u"提示：保存的设置“%1”含有控制字符或文字方向控制符，已去掉"_s.arg(rule.label));
                value = cleaned;
            }
        }
        try {
            // Each key is tried on a copy, so a throw leaves *this unchanged for that key and the
            // loop goes on to the next one.
            SiteSettings copy = *this;
            copy.applyUpdate(QJsonObject{{it.key(), value}});
            *this = copy;
        } catch (const ApiError &e) {
            logLine(u"提示：保存的设置“%1”无效（%2），使用原值"_s.arg(it.key(), e.message));
        }
    }
}

void SiteSettings::applyUpdate(const QJsonObject &update)
{
    QStringList known;
    SiteSettings next = *this;
    for (const TextRule &rule : kTextRules) {
        known << rule.key;
        if (const auto value = optionalString(update, rule.key)) {
            // Trimmed before the length check, so surrounding spaces do not count. The limit is in
            // QString units, e.g. 40 for site_title.
            const QString text = checkedDisplayText(value->trimmed(), rule.label, rule.multiline);
            if (text.size() > rule.maxLength)
                throw ApiError{400, u"%1最长 %2 个字符"_s.arg(rule.label).arg(rule.maxLength)};
            if (rule.key == u"site_title"_s && text.isEmpty())
                throw ApiError{400, u"站点名称不能为空"_s};
            next.*rule.field = text;
        }
    }
    for (const IntRule &rule : kIntRules) {
        known << rule.key;
        if (const auto value = optionalInteger(update, rule.key)) {
            // Bounds are inclusive: download_ttl_hours accepts 1 to 8760.
            if (*value < rule.min || *value > rule.max)
                throw ApiError{400, u"%1必须在 %2 到 %3 之间"_s.arg(rule.label).arg(rule.min).arg(rule.max)};
            next.*rule.field = static_cast<int>(*value);
        }
    }
    known << kDisabled << kMaintenance;
    if (const auto value = optionalBool(update, kDisabled))
        next.disabled = *value;
    if (const auto value = optionalBool(update, kMaintenance))
        next.maintenance = *value;
    // Unknown keys are looked for only after every known key has been checked, so a bad value is
    // reported before an unknown key.
    for (auto it = update.begin(); it != update.end(); ++it) {
        if (!known.contains(it.key()))
            throw ApiError{400, u"未知的设置项“%1”"_s.arg(it.key())};
    }
    *this = next;
}

} // namespace devservice
