#pragma once

#include <QColor>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <array>

class QGuiApplication;
class QQmlEngine;
class QJSEngine;
class QVariantAnimation;

// The fixed palette: the same value in both themes, or a day and a night value.
namespace Palette {
inline constexpr QRgb Accent = 0xFF4F8CFF;
inline constexpr QRgb Positive = 0xFF34C98A;
inline constexpr QRgb Danger = 0xFFFF5C6C;
inline constexpr QRgb Warning = 0xFFF5B64C;
// The grey of a cancelled task, the same by day and by night.
inline constexpr QRgb Neutral = 0xFF8B93A7;

struct DayNight {
    QRgb day;
    QRgb night;
    constexpr QRgb pick(bool dayMode) const { return dayMode ? day : night; }
};
inline constexpr DayNight PageBackground{0xFFF5F5F0, 0xFF0F1117};
inline constexpr DayNight Surface{0xFFFFFFFF, 0xFF171A23};
inline constexpr DayNight Border{0xFFE0E0E0, 0xFF262B38};
inline constexpr DayNight TextPrimary{0xFF333333, 0xFFE6E9F0};
inline constexpr DayNight TextSecondary{0xFF666666, 0xFF8B93A7};
} // namespace Palette

// Every colour the theme hands out, by role. The scheme roles come from the Material 3
// colour scheme of the seed; the rest from the palette.
enum class ThemeRole {
    // Material 3 scheme
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Error,
    OnError,
    SchemeSurface,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    SurfaceContainerHigh,
    Outline,
    OutlineVariant,
    InverseSurface,
    InverseOnSurface,
    InversePrimary,
    // palette
    PageBackground,
    Surface,
    Border,
    TextPrimary,
    TextSecondary,
    Count
};

using ThemeColors = std::array<QRgb, static_cast<size_t>(ThemeRole::Count)>;

// The theme: AppTheme.build gives the colours of one brightness; the shared instance holds
// the colours on screen, follows AppState's day-mode flag and blends from the old colours to
// the new ones over 200 ms, so every binding to it animates the theme change.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dayMode READ dayMode NOTIFY dayModeChanged)
    Q_PROPERTY(int animationMs READ animationMs CONSTANT)

    // Theme colours, blended during a theme change.
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor schemeSurface READ schemeSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor border READ border NOTIFY colorsChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY colorsChanged)

    // Colours that do not change with the theme.
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor positive READ positive CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor neutral READ neutral CONSTANT)

public:
    static constexpr int AnimationMs = 200;

    static AppTheme &shared();
    static AppTheme *create(QQmlEngine *, QJSEngine *);

    // The colours of the light (day) or dark (night) theme.
    static ThemeColors build(bool light);

    bool dayMode() const { return m_dayMode; }
    int animationMs() const { return AnimationMs; }
    QColor color(ThemeRole role) const;

    QColor primary() const { return color(ThemeRole::Primary); }
    QColor onPrimary() const { return color(ThemeRole::OnPrimary); }
    QColor primaryContainer() const { return color(ThemeRole::PrimaryContainer); }
    QColor onPrimaryContainer() const { return color(ThemeRole::OnPrimaryContainer); }
    QColor secondary() const { return color(ThemeRole::Secondary); }
    QColor onSecondary() const { return color(ThemeRole::OnSecondary); }
    QColor secondaryContainer() const { return color(ThemeRole::SecondaryContainer); }
    QColor onSecondaryContainer() const { return color(ThemeRole::OnSecondaryContainer); }
    QColor error() const { return color(ThemeRole::Error); }
    QColor onError() const { return color(ThemeRole::OnError); }
    QColor schemeSurface() const { return color(ThemeRole::SchemeSurface); }
    QColor onSurface() const { return color(ThemeRole::OnSurface); }
    QColor surfaceVariant() const { return color(ThemeRole::SurfaceVariant); }
    QColor onSurfaceVariant() const { return color(ThemeRole::OnSurfaceVariant); }
    QColor surfaceContainerHigh() const { return color(ThemeRole::SurfaceContainerHigh); }
    QColor outline() const { return color(ThemeRole::Outline); }
    QColor outlineVariant() const { return color(ThemeRole::OutlineVariant); }
    QColor inverseSurface() const { return color(ThemeRole::InverseSurface); }
    QColor inverseOnSurface() const { return color(ThemeRole::InverseOnSurface); }
    QColor inversePrimary() const { return color(ThemeRole::InversePrimary); }
    QColor pageBackground() const { return color(ThemeRole::PageBackground); }
    QColor surface() const { return color(ThemeRole::Surface); }
    QColor border() const { return color(ThemeRole::Border); }
    QColor textPrimary() const { return color(ThemeRole::TextPrimary); }
    QColor textSecondary() const { return color(ThemeRole::TextSecondary); }

    QColor accent() const { return QColor::fromRgba(Palette::Accent); }
    QColor positive() const { return QColor::fromRgba(Palette::Positive); }
    QColor danger() const { return QColor::fromRgba(Palette::Danger); }
    QColor warning() const { return QColor::fromRgba(Palette::Warning); }
    QColor neutral() const { return QColor::fromRgba(Palette::Neutral); }

    // Starts the blend towards the theme of `dayMode`; nothing happens when it is the
    // theme already shown or already being blended to.
    void setDayMode(bool dayMode);
    // Takes AppState's current flag (start-up reads it without a notification).
    Q_INVOKABLE void sync();

    // `color` with its alpha replaced by `alpha` (0 to 255); the colour channels stay.
    Q_INVOKABLE static QColor withAlpha(const QColor &color, int alpha);
    // The address of a bundled icon, e.g. icon("search_outlined").
    Q_INVOKABLE static QUrl icon(const QString &name);

    // The application font: a CJK face for Simplified Chinese where the system has one.
    static void applyFont(QGuiApplication &app);

signals:
    void dayModeChanged();
    void colorsChanged();

private:
    AppTheme();

    bool m_dayMode = false;
    ThemeColors m_from;
    ThemeColors m_to;
    qreal m_progress = 1.0;
    QVariantAnimation *m_animation;
};
