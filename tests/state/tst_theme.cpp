// AppTheme: the palette of each brightness, the consistency of the stored Material scheme,
// and the blend from one theme to the other.

#include "state/theme.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Uses the role's enum value as the index into the ThemeColors array.
QRgb role(const ThemeColors &c, ThemeRole r) { return c[static_cast<size_t>(r)]; }
} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    // One row per brightness: true asks AppTheme::build for the day palette, false for night.
    // Expected colours are ARGB with full alpha.
    void paletteOfEachBrightness_data()
    {
        QTest::addColumn<bool>("light");
        QTest::addColumn<uint>("page");
        QTest::addColumn<uint>("surface");
        QTest::addColumn<uint>("border");
        QTest::addColumn<uint>("text");
        QTest::addColumn<uint>("secondaryText");

        QTest::newRow("day") << true << 0xFFF5F5F0u << 0xFFFFFFFFu << 0xFFE0E0E0u << 0xFF333333u
                             << 0xFF666666u;
        QTest::newRow("night") << false << 0xFF0F1117u << 0xFF171A23u << 0xFF262B38u << 0xFFE6E9F0u
                               << 0xFF8B93A7u;
    }

    void paletteOfEachBrightness()
    {
        QFETCH(bool, light);
        QFETCH(uint, page);
        QFETCH(uint, surface);
        QFETCH(uint, border);
        QFETCH(uint, text);
        QFETCH(uint, secondaryText);
        // Builds the palette directly, without the shared instance or its animation.
        const ThemeColors c = AppTheme::build(light);
        QCOMPARE(role(c, ThemeRole::PageBackground), page);
        QCOMPARE(role(c, ThemeRole::Surface), surface);
        QCOMPARE(role(c, ThemeRole::Border), border);
        QCOMPARE(role(c, ThemeRole::TextPrimary), text);
        QCOMPARE(role(c, ThemeRole::TextSecondary), secondaryText);
    }

    // The scheme constants are tones of a few tonal palettes, and light and dark use the same
    // tones in fixed pairs: a mistyped or swapped constant breaks a pair.
    void schemeTonesPairUp()
    {
        const ThemeColors light = AppTheme::build(true);
        const ThemeColors dark = AppTheme::build(false);
        // InversePrimary of each brightness must equal Primary of the other, in both directions.
        QCOMPARE(role(light, ThemeRole::InversePrimary), role(dark, ThemeRole::Primary));
        QCOMPARE(role(dark, ThemeRole::InversePrimary), role(light, ThemeRole::Primary));
        QCOMPARE(role(light, ThemeRole::PrimaryContainer), role(dark, ThemeRole::OnPrimaryContainer));
        QCOMPARE(role(dark, ThemeRole::PrimaryContainer), role(light, ThemeRole::OnPrimaryContainer));
        QCOMPARE(role(light, ThemeRole::SecondaryContainer), role(dark, ThemeRole::OnSecondaryContainer));
        QCOMPARE(role(dark, ThemeRole::SecondaryContainer), role(light, ThemeRole::OnSecondaryContainer));
        QCOMPARE(role(light, ThemeRole::InverseSurface), role(dark, ThemeRole::InverseOnSurface));
        QCOMPARE(role(dark, ThemeRole::InverseSurface), role(dark, ThemeRole::OnSurface));
        QCOMPARE(role(dark, ThemeRole::SurfaceVariant), role(light, ThemeRole::OnSurfaceVariant));
        QCOMPARE(role(dark, ThemeRole::OnSurfaceVariant), role(light, ThemeRole::OutlineVariant));
        // The primary of a blue seed stays blue in both brightnesses.
        for (const ThemeColors *c : {&light, &dark}) {
            const QColor primary = QColor::fromRgba(role(*c, ThemeRole::Primary));
            // hslHue is in degrees, or -1 for a grey, which falls outside 200 to 240 and fails
            // too.
            QVERIFY2(primary.hslHue() >= 200 && primary.hslHue() <= 240, qPrintable(primary.name()));
        }
    }

    void alphaIsReplacedExactly()
    {
        // The alpha byte is replaced, not combined: 0x80F5B64C with 0x26 gives 0x26F5B64C, not a
        // product of the two alphas.
        QCOMPARE(AppTheme::withAlpha(QColor::fromRgba(0xFFFF5C6C), 0x1A).rgba(), 0x1AFF5C6Cu);
        QCOMPARE(AppTheme::withAlpha(QColor::fromRgba(0x80F5B64C), 0x26).rgba(), 0x26F5B64Cu);
    }

    void iconsAreBundled_data()
    {
        // Each row is named after the icon it checks.
        QTest::addColumn<QString>("name");
        for (const char *name : {"search", "search_outlined", "download", "download_outlined", "person",
                                 "person_outline", "login", "info_outline", "error_outline", "menu_book",
                                 "admin_panel_settings_outlined", "arrow_back"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconsAreBundled()
    {
        QFETCH(QString, name);
        const QUrl url = AppTheme::icon(name);
        // Prefixing the URL path with ':' opens it as a Qt resource, so the test passes only when
        // the icon is compiled into the binary and its content begins with "<svg".
        QFile file(u':' + url.path());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(url.toString()));
        QVERIFY(file.readAll().startsWith("<svg"));
    }

    void changeBlendsOverTheAnimation()
    {
        // shared() returns one instance for the whole run. Each test first forces night and waits
        // for it to settle, so leftovers from earlier tests don't matter.
        AppTheme &theme = AppTheme::shared();
        theme.setDayMode(false);
        // QTRY_COMPARE keeps the event loop running while polling, which lets the animation
        // finish.
        QTRY_COMPARE(theme.surface().rgba(), Palette::Surface.night);
        QSignalSpy colors(&theme, &AppTheme::colorsChanged);
        QSignalSpy mode(&theme, &AppTheme::dayModeChanged);

        theme.setDayMode(true);

        QVERIFY(theme.dayMode());
        QCOMPARE(mode.count(), 1);
        // dayMode and dayModeChanged already reflect the switch, but the colours still show night
        // and only the animation moves them.
        QCOMPARE(theme.surface().rgba(), Palette::Surface.night); // starts where it was
        QTRY_COMPARE(theme.surface().rgba(), Palette::Surface.day);
        QCOMPARE(theme.pageBackground().rgba(), Palette::PageBackground.day);
        QCOMPARE(theme.primary().rgba(), role(AppTheme::build(true), ThemeRole::Primary));
        // More than two colorsChanged signals means intermediate frames were drawn, not one jump.
        QVERIFY2(colors.count() > 2, "the change is drawn in steps");

        theme.setDayMode(true); // already there: nothing happens
        QCOMPARE(mode.count(), 1);
    }

    void reversalStartsFromWhatIsShown()
    {
        AppTheme &theme = AppTheme::shared();
        theme.setDayMode(false);
        QTRY_COMPARE(theme.surface().rgba(), Palette::Surface.night);
        theme.setDayMode(true);
        // Waits until the surface has left the night value, possibly before it reaches day.
        QTRY_VERIFY(theme.surface().rgba() != Palette::Surface.night);

        const QRgb shown = theme.surface().rgba();
        theme.setDayMode(false);

        // The reverse blend starts from the colour on screen, not from the day target.
        QCOMPARE(theme.surface().rgba(), shown); // no jump
        QTRY_COMPARE(theme.surface().rgba(), Palette::Surface.night);
    }
};

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
