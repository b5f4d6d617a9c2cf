/*
 * Parses command-line arguments into an Options struct and supplies the usage text shown with
 * --help or after an error. parseOptions walks the list from index 1, past the program name.
 * --verbose is the only flag without a value; every other known option consumes the next argument,
 * and numeric values must be integers within a fixed range. Parsing stops at the first problem,
 * writing a message to *error and returning false; when an option is repeated, the later value
 * overwrites the earlier one.
 */
#include "options.h"

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// Only full integer text passes: "12ms" or "" fail in toLongLong. On failure *out is left
// untouched.
bool parseNumber(const QString &text, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

QString usageText()
{
    return u"用法: tarvo-devservice [选项]\n"
           "  --port N          监听 127.0.0.1 的端口（默认 8787；0 表示自动选择空闲端口）\n"
           "  --admin NAME      启动时确保管理员账号 NAME 存在；密码取自环境变量\n"
           "                    TARVO_DEVSERVICE_ADMIN_PASSWORD，未设置时随机生成并只显示一次\n"
           "  --data-dir DIR    把账号、任务和文件保存在 DIR 中（默认只保存在内存）\n"
           "  --chapter-ms MS   下载每一章所用的毫秒数（默认 300）\n"
           "  --workers N       同时运行的任务数（默认 3）\n"
           "  --hour-ms MS      文件保留时长里“一小时”的毫秒数（默认 3600000，测试时可调小）\n"
           "  --verbose         打印每个请求的方法、路径和状态码\n"
           "  --help            显示本帮助"_s;
}

bool parseOptions(const QStringList &arguments, Options *options, QString *error)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        if (arg == u"--verbose"_s) {
            options->verbose = true;
            continue;
        }
        const bool takesValue = arg == u"--port"_s || arg == u"--admin"_s || arg == u"--data-dir"_s
                                || arg == u"--chapter-ms"_s || arg == u"--workers"_s || arg == u"--hour-ms"_s;
        if (!takesValue) {
            *error = u"未知的参数：%1"_s.arg(arg);
            return false;
        }
        // A trailing option such as "--port" with nothing after it is reported as missing its
        // value.
        if (i + 1 >= arguments.size()) {
            *error = u"参数 %1 缺少取值"_s.arg(arg);
            return false;
        }
        // ++i consumes the value so the loop does not read it as an option; a value that looks
        // like a flag, such as "--verbose", is still taken as the value.
        const QString value = arguments[++i];
        qint64 number = 0;
        // --admin is trimmed and --data-dir kept verbatim, and neither is validated further; an
        // admin name that trims to empty makes main skip admin setup.
        if (arg == u"--admin"_s) {
            options->adminName = value.trimmed();
        } else if (arg == u"--data-dir"_s) {
            options->dataDir = value;
        } else if (arg == u"--port"_s && parseNumber(value, 0, 65535, &number)) {
            options->port = static_cast<int>(number);
        } else if (arg == u"--chapter-ms"_s && parseNumber(value, 1, 600000, &number)) {
            options->chapterMs = static_cast<int>(number);
        } else if (arg == u"--workers"_s && parseNumber(value, 1, 64, &number)) {
            options->workers = static_cast<int>(number);
        } else if (arg == u"--hour-ms"_s && parseNumber(value, 1, 3600000LL * 24, &number)) {
            options->hourMs = number;
        } else {
            *error = u"参数 %1 的取值无效：%2"_s.arg(arg, value);
            return false;
        }
    }
    return true;
}

} // namespace devservice
