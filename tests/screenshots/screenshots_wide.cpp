// A wide window (1,400 × 900): every destination with the navigation rail and the grids, the
// format sheet, the site dialog, the sign-in and administration pages; and the keyboard focus
// ring on a button, on the rail and on the bottom bar.

#include "shooter.h"
#include "state/navigator.h"
#include "state/notices.h"

#include <QQuickWindow>

namespace {

// Gives `item` the focus the keyboard would (Tab), so that it shows its focus ring.
void focusAsByTab(QQuickItem *item)
{
    if (item)
        item->forceActiveFocus(Qt::TabFocusReason);
}

} // namespace

void shootWideScenes(Shooter &s, const QString &theme)
{
    const QString suffix = u"-"_s + theme;
    QQuickWindow *window = s.find(u"rootView"_s)->window();
    const QSize narrow = window->size();

    window->resize(1400, 900);
    s.settle();
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    s.settle();
    s.shoot(u"wide-search"_s + suffix);
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(window, u"shanhai"_s);
    QTest::keyClick(window, Qt::Key_Return);
    s.settle(900);
    s.shoot(u"wide-search-results"_s + suffix);
    s.click(s.find(u"downloadButton"_s, s.find(u"resultRow_0"_s)));
    s.settle();
    s.shoot(u"wide-format-sheet"_s + suffix);
    QTest::keyClick(window, Qt::Key_Escape);
    s.settle();

    focusAsByTab(s.find(u"searchButton"_s));
    s.settle(200);
    s.shoot(u"focus-ring-button-wide"_s + suffix);
    focusAsByTab(s.find(u"rail_1"_s));
    s.settle(200);
    s.shoot(u"focus-ring-rail-wide"_s + suffix);

    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    s.settle(700);
    s.shoot(u"wide-tasks"_s + suffix);
    QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
    s.settle();
    s.shoot(u"wide-mine"_s + suffix);
    s.click(s.find(u"siteInfoRow"_s));
    s.settle();
    s.shoot(u"wide-site-dialog"_s + suffix);
    QTest::keyClick(window, Qt::Key_Escape);
    s.settle();

    s.click(s.find(u"adminButton"_s));
    s.settle(900);
    s.shoot(u"wide-admin"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(600);

    Navigator::shared().open(u"LoginView"_s);
    s.settle(600);
    s.shoot(u"wide-login"_s + suffix);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    s.settle(600);

    Notices::shared().show(u"已提交：三体（排队第 2 位）"_s, 1500);
    s.settle();
    s.shoot(u"wide-notice"_s + suffix);
    s.settle(1400);

    window->resize(narrow);
    s.settle();
    focusAsByTab(s.find(u"nav_2"_s));
    s.settle(200);
    s.shoot(u"focus-ring-bar"_s + suffix);
    focusAsByTab(s.find(u"dayModeSwitch"_s));
    s.settle(200);
    s.shoot(u"focus-ring-switch"_s + suffix);
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    s.settle();
}
