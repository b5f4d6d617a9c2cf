// WindowGeometry: where a remembered window may open on the screens there are now (a table of
// screen layouts, an unplugged monitor among them), and the round trip through the profile's
// preferences: size and position, the maximised flag, the first start.

#include "shell/window_geometry.h"
#include "state/stores.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class WindowGeometryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Each row gives a saved client rectangle, the screens' available areas and the placement
    // clampToScreens must return. Expected values are written in frame margins, so they follow
    // whatever AssumedFrame holds.
    void clampToScreens_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("expected");

        // The laptop's last column is 1365, so the monitor at x 1366 touches it with no gap. The
        // screen above has a negative y, which still counts as a real screen.
        const QRect laptop(0, 0, 1366, 728); // primary, a taskbar below
        const QRect monitor(1366, 0, 1920, 1040); // right of it
        const QRect above(0, -1080, 1920, 1040); // a monitor above the primary
        const QMargins f = WindowGeometry::AssumedFrame; // 8, 32, 8, 8

        QTest::newRow("inside the primary: unchanged")
            << QRect(100, 100, 420, 600) << QList<QRect>{laptop} << QRect(100, 100, 420, 600);
        QTest::newRow("inside the second monitor: unchanged")
            << QRect(2000, 200, 1000, 700) << QList<QRect>{laptop, monitor} << QRect(2000, 200, 1000, 700);
        QTest::newRow("on a monitor above the primary: unchanged")
            << QRect(300, -900, 800, 600) << QList<QRect>{laptop, above} << QRect(300, -900, 800, 600);
        // The window is pushed left and up until its frame's right and bottom edges meet the
        // primary's. Its size is kept: x = 1366 - f.right() - 800 and y = 728 - f.bottom() - 600.
        QTest::newRow("second monitor unplugged: onto the primary, same size")
            << QRect(2000, 200, 800, 600) << QList<QRect>{laptop}
            << QRect(1366 - f.right() - 800, 728 - f.bottom() - 600, 800, 600);
        // Only y changes. The top moves to f.top(), so the frame's top margin fits inside the
        // primary; x 300 already fits.
        QTest::newRow("monitor above unplugged: onto the primary's top, title bar on screen")
            << QRect(300, -900, 800, 600) << QList<QRect>{laptop} << QRect(300, f.top(), 800, 600);
        // An 1800-pixel width cannot fit on 1366, so the width becomes 1366 minus both side
        // margins. The window then starts at f.left(), f.top().
        QTest::newRow("too big for the screen left: shrunk to fit, frame included")
            << QRect(1500, 100, 1800, 1000) << QList<QRect>{laptop}
            << QRect(f.left(), f.top(), 1366 - f.left() - f.right(), 728 - f.top() - f.bottom());
        // A y of 10 leaves less room above than the top margin needs, so y becomes f.top(). x and
        // the size stay.
        QTest::newRow("title bar above the top: moved down")
            << QRect(200, 10, 420, 600) << QList<QRect>{laptop} << QRect(200, f.top(), 420, 600);
        // The window covers x 1200 to 2199. Its first 166 columns lie on the laptop and the other
        // 834 on the monitor, so the monitor wins. x becomes 1366 + f.left() to clear the border;
        // y 100 stays.
        QTest::newRow("straddling two screens: onto the one it overlaps most")
            << QRect(1200, 100, 1000, 600) << QList<QRect>{laptop, monitor}
            << QRect(1366 + f.left(), 100, 1000, 600);
        // With no overlap at all, the first screen in the list is used. The window then goes to
        // its bottom-right corner, as in the unplugged case.
        QTest::newRow("far away from every screen: the primary")
            << QRect(9000, 9000, 500, 500) << QList<QRect>{laptop, monitor}
            << QRect(1366 - f.right() - 500, 728 - f.bottom() - 500, 500, 500);
        // An empty list gives nothing to clamp against, so the saved rectangle comes back as
        // given.
        QTest::newRow("no screens known: unchanged")
            << QRect(9000, 9000, 500, 500) << QList<QRect>{} << QRect(9000, 9000, 500, 500);
    }

    void clampToScreens()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, expected);
        const QRect placed = WindowGeometry::clampToScreens(saved, screens);
        QCOMPARE(placed, expected);
        // Whatever happened, the frame lies on one of the screens.
        if (!screens.isEmpty()) {
            // Adding the frame margins checks the title bar and borders too, not only the client
            // area.
            const QRect outer = placed.marginsAdded(WindowGeometry::AssumedFrame);
            // The frame must fit inside a single screen. A frame spanning two touching screens
            // would fail even though the union covers it.
            QVERIFY(std::any_of(screens.cbegin(), screens.cend(),
                                [&](const QRect &s) { return s.contains(outer); }));
        }
    }

    // An empty store means nothing is restored. The size set before the call stays, and showing
    // alone writes no geometry.
    void firstStartKeepsTheGivenSize()
    {
        SettingsPreferenceStore prefs(m_dir.filePath(u"first.ini"_s));
        QQuickWindow window;
        window.resize(420, 700);
        WindowGeometry geometry;
        geometry.setStore(&prefs);
        geometry.setWindow(&window);

        geometry.restoreAndShow();

        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(420, 700));
        QVERIFY(!prefs.readValue(WindowGeometry::GeometryKey).isValid());
    }

    // Saved by one run, restored by the next; a maximised window comes back maximised.
    void savedGeometryComesBack()
    {
        SettingsPreferenceStore prefs(m_dir.filePath(u"roundtrip.ini"_s));
        // The target is built from the primary's real available area, so clamping leaves it
        // unchanged on the machine running the test.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect wanted(screen.x() + 40, screen.y() + 60, 500, 400);
        {
            QQuickWindow window;
            window.resize(420, 700);
            WindowGeometry geometry;
            geometry.setStore(&prefs);
            geometry.setWindow(&window);
            geometry.restoreAndShow();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(wanted);
            // QTRY_COMPARE retries until it times out, because the stored value may change only
            // after the window's events are processed.
            QTRY_COMPARE(prefs.readValue(WindowGeometry::GeometryKey).toRect(), wanted);
            QCOMPARE(prefs.readValue(WindowGeometry::MaximizedKey).toBool(), false);

            window.showMaximized();
            QTRY_COMPARE(prefs.readValue(WindowGeometry::MaximizedKey).toBool(), true);
            // The normal geometry stays for when the window is restored.
            QCOMPARE(prefs.readValue(WindowGeometry::GeometryKey).toRect(), wanted);
        }
        {
            // A second run with a fresh window and tracker over the same preferences file reads
            // back the maximised flag.
            QQuickWindow window;
            window.resize(420, 700);
            WindowGeometry geometry;
            geometry.setStore(&prefs);
            geometry.setWindow(&window);
            geometry.restoreAndShow();
            QCOMPARE(window.visibility(), QWindow::Maximized);
        }
        // Clearing the flag by hand makes the third run fall back to the saved normal geometry,
        // which must come back exactly.
        prefs.writeValue(WindowGeometry::MaximizedKey, false);
        {
            QQuickWindow window;
            window.resize(420, 700);
            WindowGeometry geometry;
            geometry.setStore(&prefs);
            geometry.setWindow(&window);
            geometry.restoreAndShow();
            QCOMPARE(window.visibility(), QWindow::Windowed);
            QCOMPARE(window.geometry(), wanted);
        }
    }

    // A geometry saved on a monitor that is gone opens on the screen there is.
    void geometryFromAVanishedScreenIsClamped()
    {
        SettingsPreferenceStore prefs(m_dir.filePath(u"vanished.ini"_s));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The saved rectangle starts 1000 pixels past the primary's right edge, and restoring must
        // pull it back onto the primary.
        prefs.writeValue(WindowGeometry::GeometryKey, QRect(screen.right() + 1000, 100, 400, 300));
        QQuickWindow window;
        WindowGeometry geometry;
        geometry.setStore(&prefs);
        geometry.setWindow(&window);

        geometry.restoreAndShow();

        QVERIFY(screen.contains(window.geometry()));
        // Only the position may move: 400 by 300 fits, so the size is kept.
        QCOMPARE(window.size(), QSize(400, 300));
    }

    // An unreadable store costs the remembered geometry only: the window still opens.
    void unreadablePreferencesStillShowTheWindow()
    {
        // Its readValue and writeValue are the base class's, which throw StorageError.
        struct BrokenStore : PreferenceStore {
            // readBool reports no flag and writeBool drops it, so only the geometry reads and
            // writes reach the throwing base class.
            std::optional<bool> readBool(const QString &) override { return std::nullopt; }
            void writeBool(const QString &, bool) override {}
        } broken;
        QQuickWindow window;
        window.resize(420, 700);
        WindowGeometry geometry;
        geometry.setStore(&broken);
        geometry.setWindow(&window);
        // The failing geometry read must not stop the show, and the size given before the call
        // stays.
        geometry.restoreAndShow();
        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(420, 700));
        // The new size gives save something to write. The test passes as long as no exception
        // escapes save.
        window.resize(500, 600);
        geometry.save(); // fails inside, reported at debug level only
    }
};

// The full main is used rather than the GUI-less one, because these tests create QQuickWindow
// objects and ask QGuiApplication for the primary screen.
QTEST_MAIN(WindowGeometryTest)
#include "tst_windowgeometry.moc"
