#include "state/theme.h"

#include "state/app_state.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QVariantAnimation>

namespace {

// The Material 3 colour scheme of the seed 0xFF4F8CFF, tonal-spot variant, standard contrast,
// for each brightness. Computed once with the Material colour utilities (npm package
// @material/material-color-utilities 0.3.0) under node:
//     const s = new SchemeTonalSpot(Hct.fromInt(0xFF4F8CFF), isDark, 0.0);
//     MaterialDynamicColors[role].getArgb(s)  // for each role below
// and kept here so the application needs no colour science at run time.
struct SchemeValues {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
    QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QRgb error, onError;
    QRgb surface, onSurface, surfaceVariant, onSurfaceVariant;
    QRgb surfaceContainerHigh, outline, outlineVariant;
    QRgb inverseSurface, inverseOnSurface, inversePrimary;
};

constexpr SchemeValues SeedSchemeLight{
    0xFF465D91, 0xFFFFFFFF, 0xFFD9E2FF, 0xFF2D4678, 0xFF575E71, 0xFFFFFFFF, 0xFFDBE2F9,
    0xFF3F4759, 0xFFBA1A1A, 0xFFFFFFFF, 0xFFFAF9FF, 0xFF1A1B20, 0xFFE1E2EC, 0xFF44474F,
    0xFFE8E7EF, 0xFF757780, 0xFFC5C6D0, 0xFF2F3036, 0xFFF1F0F7, 0xFFAFC6FF,
};

constexpr SchemeValues SeedSchemeDark{
    0xFFAFC6FF, 0xFF132F60, 0xFF2D4678, 0xFFD9E2FF, 0xFFBFC6DC, 0xFF293042, 0xFF3F4759,
    0xFFDBE2F9, 0xFFFFB4AB, 0xFF690005, 0xFF121318, 0xFFE2E2E9, 0xFF44474F, 0xFFC5C6D0,
    0xFF282A2F, 0xFF8F9099, 0xFF44474F, 0xFFE2E2E9, 0xFF2F3036, 0xFF465D91,
};

constexpr size_t idx(ThemeRole role) { return static_cast<size_t>(role); }

int blendChannel(int from, int to, qreal t) { return qRound(from + (to - from) * t); }

QRgb blend(QRgb from, QRgb to, qreal t)
{
    if (t <= 0.0)
        return from;
    if (t >= 1.0)
        return to;
    return qRgba(blendChannel(qRed(from), qRed(to), t), blendChannel(qGreen(from), qGreen(to), t),
                 blendChannel(qBlue(from), qBlue(to), t), blendChannel(qAlpha(from), qAlpha(to), t));
}

} // namespace

ThemeColors AppTheme::build(bool light)
{
    const SchemeValues &s = light ? SeedSchemeLight : SeedSchemeDark;
    ThemeColors c{};
    c[idx(ThemeRole::Primary)] = s.primary;
    c[idx(ThemeRole::OnPrimary)] = s.onPrimary;
    c[idx(ThemeRole::PrimaryContainer)] = s.primaryContainer;
    c[idx(ThemeRole::OnPrimaryContainer)] = s.onPrimaryContainer;
    c[idx(ThemeRole::Secondary)] = s.secondary;
    c[idx(ThemeRole::OnSecondary)] = s.onSecondary;
    c[idx(ThemeRole::SecondaryContainer)] = s.secondaryContainer;
    c[idx(ThemeRole::OnSecondaryContainer)] = s.onSecondaryContainer;
    c[idx(ThemeRole::Error)] = s.error;
    c[idx(ThemeRole::OnError)] = s.onError;
    c[idx(ThemeRole::SchemeSurface)] = s.surface;
    c[idx(ThemeRole::OnSurface)] = s.onSurface;
    c[idx(ThemeRole::SurfaceVariant)] = s.surfaceVariant;
    c[idx(ThemeRole::OnSurfaceVariant)] = s.onSurfaceVariant;
    c[idx(ThemeRole::SurfaceContainerHigh)] = s.surfaceContainerHigh;
    c[idx(ThemeRole::Outline)] = s.outline;
    c[idx(ThemeRole::OutlineVariant)] = s.outlineVariant;
    c[idx(ThemeRole::InverseSurface)] = s.inverseSurface;
    c[idx(ThemeRole::InverseOnSurface)] = s.inverseOnSurface;
    c[idx(ThemeRole::InversePrimary)] = s.inversePrimary;
    c[idx(ThemeRole::PageBackground)] = Palette::PageBackground.pick(light);
    c[idx(ThemeRole::Surface)] = Palette::Surface.pick(light);
    c[idx(ThemeRole::Border)] = Palette::Border.pick(light);
    c[idx(ThemeRole::TextPrimary)] = Palette::TextPrimary.pick(light);
    c[idx(ThemeRole::TextSecondary)] = Palette::TextSecondary.pick(light);
    return c;
}

AppTheme::AppTheme() : m_from(build(false)), m_to(m_from), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(AnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        emit colorsChanged();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = 1.0;
        m_from = m_to;
        emit colorsChanged();
    });
    // A restored user may arrive before start-up ends; the theme follows the stored flag then.
    connect(&AppState::shared(), &AppState::dayModeChanged, this, &AppTheme::sync);
    connect(&AppState::shared(), &AppState::userChanged, this, &AppTheme::sync);
    m_dayMode = AppState::shared().dayMode();
    m_from = m_to = build(m_dayMode);
}

AppTheme &AppTheme::shared()
{
    static auto *instance = new AppTheme;
    return *instance;
}

AppTheme *AppTheme::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

QColor AppTheme::color(ThemeRole role) const
{
    return QColor::fromRgba(blend(m_from[idx(role)], m_to[idx(role)], m_progress));
}

void AppTheme::setDayMode(bool dayMode)
{
    if (dayMode == m_dayMode)
        return;
    // Start from what is on screen, also when a blend is still running.
    ThemeColors now{};
    for (size_t i = 0; i < now.size(); ++i)
        now[i] = blend(m_from[i], m_to[i], m_progress);
    m_animation->stop();
    m_from = now;
    m_to = build(dayMode);
    m_progress = 0.0;
    m_dayMode = dayMode;
    emit dayModeChanged();
    emit colorsChanged();
    m_animation->start();
}

void AppTheme::sync() { setDayMode(AppState::shared().dayMode()); }

QColor AppTheme::withAlpha(const QColor &color, int alpha)
{
    QColor c = color;
    c.setAlpha(qBound(0, alpha, 255));
    return c;
}

QUrl AppTheme::icon(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/icons/") + name + QStringLiteral(".svg"));
}

void AppTheme::applyFont(QGuiApplication &app)
{
    // Han characters take the Simplified Chinese glyph forms only from an SC face; the
    // platform fallback may pick a Japanese one. The first family present wins.
    static const QStringList preferred{
        QStringLiteral("Microsoft YaHei UI"), // Windows
        QStringLiteral("PingFang SC"), // macOS
        QStringLiteral("Noto Sans CJK SC"), // Linux (fonts-noto-cjk)
        QStringLiteral("Source Han Sans SC"),
    };
    // Qt takes the first of these families that is installed, resolving it only when text
    // is first drawn; listing every installed family here would load the whole font
    // database at start-up (a few MB and some milliseconds for nothing).
    QFont font = app.font();
    font.setFamilies(preferred);
    app.setFont(font);
}
