#pragma once

#include <QJsonObject>
#include <QString>

namespace devservice {

struct SiteSettings {
    QString siteTitle;
    QString siteVersion;
    QString siteOwner;
    QString siteNotice;
    int maxQueueLen = 50;
    int downloadTtlHours = 24;
    int rateLimitPerIp = 20;
    int rateLimitWindowMin = 10;
    bool disabled = false;
    bool maintenance = false;

    static SiteSettings defaults();

    QJsonObject publicJson() const; // GET /api/site
    QJsonObject adminJson() const; // GET /api/admin/settings, also the stored form
    void restore(const QJsonObject &stored);

    // Applies the keys present in the update; throws ApiError(400) on any refused key or value
    // before anything has changed.
    void applyUpdate(const QJsonObject &update);
};

} // namespace devservice
