// The yardstick of benchmarks/startup.sh: the smallest Qt Quick Controls (Material) window
// that draws what every client window has, a line of Chinese text and a tab bar.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 420; height: 860; visible: true
    title: "bare-window"
    Label { anchors.centerIn: parent; text: "小说下载站：搜索、任务、我的"; font.pixelSize: 20 }
    footer: TabBar {
        TabButton { text: "搜索" }
        TabButton { text: "任务" }
        TabButton { text: "我的" }
    }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
