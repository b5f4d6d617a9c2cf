// tarvo-screenshot: saves what the screen shows (optionally one rectangle of it) as a PNG.
// scripts/run --headless uses it on the virtual X display to capture the client window.
//
//   tarvo-screenshot OUTPUT.png [--rect X,Y,W,H]
#include <QGuiApplication>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fputs("用法: tarvo-screenshot OUTPUT.png [--rect X,Y,W,H]\n", stderr);
        return 2;
    }
    QRect area;
    const qsizetype rectAt = args.indexOf(u"--rect"_s);
    if (rectAt > 0 && rectAt + 1 < args.size()) {
        const QStringList parts = args[rectAt + 1].split(u',');
        if (parts.size() == 4)
            area = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("没有可用的屏幕\n", stderr);
        return 1;
    }
    QPixmap shot = screen->grabWindow(0);
    if (area.isValid())
        shot = shot.copy(area.intersected(shot.rect()));
    if (shot.isNull() || !shot.save(args[1], "PNG")) {
        std::fputs("无法保存截图\n", stderr);
        return 1;
    }
    return 0;
}
