// tarvo-devservice: a local demo of the download service for the desktop client.
#include "api_error.h"
#include "log.h"
#include "options.h"
#include "service.h"

#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <csignal>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;
using namespace devservice;

namespace {

// Atomic because a signal handler writes it while the event-loop thread reads it.
std::atomic_bool g_stopRequested{false};

// The handler only sets a flag; the timer below polls it and quits from the event loop, since
// calling into Qt from a signal handler is not allowed.
void requestStop(int) { g_stopRequested = true; }

} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Covers and PDF files are painted without a window; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"tarvo-devservice"_s);

    const QStringList arguments = QCoreApplication::arguments();
    // Checked before parsing, so "--help" prints the usage even when other arguments are invalid.
    if (arguments.contains(u"--help"_s) || arguments.contains(u"-h"_s)) {
        logLine(usageText());
        return 0;
    }
    Options options;
    QString error;
    if (!parseOptions(arguments, &options, &error)) {
        logLine(error + u"\n\n"_s + usageText());
        // Exit codes: 0 after help, 2 for bad arguments or a failed admin setup, 1 when the
        // service cannot start.
        return 2;
    }

    Service service(options);
    if (!service.start(&error)) {
        logLine(u"启动失败：%1"_s.arg(error));
        return 1;
    }
    if (!options.adminName.isEmpty()) {
        // An empty or unset variable leaves the choice to ensureAdmin, which reports a password it
        // made up through generated.
        const QString password = qEnvironmentVariable("TARVO_DEVSERVICE_ADMIN_PASSWORD");
        QString generated;
        try {
            service.ensureAdmin(options.adminName, password, &generated);
        } catch (const ApiError &e) {
            logLine(u"无法设置管理员账号：%1"_s.arg(e.message));
            return 2;
        }
        // Three outcomes: a generated password is printed this once, a password from the
        // environment is never printed, and otherwise the existing account keeps its password.
        if (!generated.isEmpty())
            logLine(u"管理员 %1 的随机初始密码（只显示这一次）：%2"_s.arg(options.adminName, generated));
        else if (!password.isEmpty())
            logLine(u"管理员 %1 的密码取自环境变量 TARVO_DEVSERVICE_ADMIN_PASSWORD"_s.arg(options.adminName));
        else
            logLine(u"管理员 %1 已存在，沿用原密码"_s.arg(options.adminName));
    }
    // The last line of start-up; scripts and tests wait for it.
    logLine(u"tarvo-devservice 已启动：%1"_s.arg(service.address()));

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    // Polling every 200 ms means a stop signal takes effect within about that delay; quit() makes
    // exec() return 0.
    stopPoll.start(200);
    return app.exec();
}
