/*
 * Chooses the font family for Chinese text once per process and keeps it. The search has three
 * stages: a preferred list checked against families that report Simplified Chinese, then Noto
 * collection files loaded from fixed Linux paths, then any Simplified Chinese family. It yields an
 * empty string when none exists.
 */
#include "cjk_font.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

QString findFamily()
{
    const QStringList preferred = {
        u"Noto Sans CJK SC"_s,
        u"Noto Serif CJK SC"_s,
        u"Source Han Sans SC"_s,
        u"Microsoft YaHei"_s,
        u"SimSun"_s,
        u"PingFang SC"_s,
        u"WenQuanYi Zen Hei"_s,
        u"WenQuanYi Micro Hei"_s,
        u"Droid Sans Fallback"_s,
    };
    QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    // The list order is the priority order; the first installed name wins.
    for (const QString &name : preferred) {
        if (families.contains(name))
            return name;
    }
    // Platforms whose font database was not filled from fontconfig: load the Noto file directly.
    const QStringList files = {
        u"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"_s,
        u"/usr/share/fonts/opentype/noto-cjk/NotoSansCJK-Regular.ttc"_s,
        u"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc"_s,
    };
    for (const QString &file : files) {
        if (!QFileInfo::exists(file))
            continue;
        // A failed load gives no families, so the loop moves on to the next path.
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList loaded = QFontDatabase::applicationFontFamilies(id);
        if (loaded.contains(u"Noto Sans CJK SC"_s))
            return u"Noto Sans CJK SC"_s;
        if (!loaded.isEmpty())
            return loaded.first();
    }
    // The database is queried again here, after the loads above.
    families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return families.isEmpty() ? QString() : families.first();
}

} // namespace

QString cjkFontFamily()
{
    // The function-local static is computed on the first call only, and an empty result is kept as
    // well.
    static const QString family = findFamily();
    return family;
}

} // namespace devservice
