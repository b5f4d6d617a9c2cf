// Saving a finished task's file: the file name helpers, the address, and `download` against
// the scripted server with the save dialog answered through the controller's seam: every
// outcome of the failure table, the cookie-free request, the atomic write and the
// inactivity timeout.

#include "coro_test.h"
#include "net/api_service.h"
#include "session_fixture.h"
#include "state/app_state.h"
#include "state/notices.h"
#include "tasks/file_download.h"
#include "tasks/tasks_controller.h"
#include "test_server.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <QTimer>
#include <algorithm>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
// Registers Response with the meta-type system so it can be a QTest data column and be read back
// with QFETCH in failures_data and oversizeBodyIsStopped_data.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// Text that is not valid JSON yields a null document whose object() is empty, so the task then has
// every field absent rather than the test stopping.
DownloadTask taskFrom(const QByteArray &json)
{
    return DownloadTask::fromJson(QJsonDocument::fromJson(json).object());
}

// A file that cannot be opened gives the "(unreadable)" marker instead of an empty array, so a
// comparison with an expected empty or short content fails instead of passing by accident.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A source that hands out some bytes and then fails, as a disk or a pipe can.
class FailingSource : public QIODevice {
public:
    // Opens itself read-only at once so callers can read without opening it. m_left is the number
    // of good bytes still to hand out before every further read fails.
    explicit FailingSource(qint64 goodBytes) : m_left(goodBytes) { open(QIODevice::ReadOnly); }

protected:
    // Fills the caller's buffer with 'x' up to what is left, then reports -1 with an error string
    // on every later call. Example: goodBytes 10 and max 16384 give one read of 10 bytes; the next
    // read returns -1.
    qint64 readData(char *data, qint64 max) override
    {
        if (m_left <= 0) {
            setErrorString(u"读取失败"_s);
            return -1;
        }
        const qint64 n = qMin(max, m_left);
        std::fill_n(data, n, 'x');
        m_left -= n;
        return n;
    }
    // Writing is refused, since the device exists only to be read from.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_left;
};

} // namespace

// Members such as m_server, m_api, m_state and makeState are not declared in this class; init
// prepares them through setUpSession before each test and cleanup tears them down.
class TasksDownloadTest : public QObject, protected SessionFixture {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dirOfTest;
    // Points into m_dirOfTest, which init replaces for every test, so each test starts with an
    // empty folder. Several tests check that this folder is still empty or holds only the expected
    // entries.
    QTemporaryDir *m_files = nullptr;
    // Created fresh in init and deleted in cleanup, so it counts only the notices raised by the
    // current test.
    QSignalSpy *m_notices = nullptr;
    // Collects every replace question that save answered; init clears it so the list belongs to
    // one test.
    QStringList m_replaceQuestions;

    // Runs download(task) to its end; the dialog answers `answer` (empty: cancel), a question
    // to replace an existing file gets `replace` and is recorded in m_replaceQuestions. Gives
    // the dialog requests seen.
    QList<QVariantList> save(TasksController &view, const DownloadTask &task, const QString &answer,
                             std::optional<qint64> *busyDuringDialog = nullptr, bool replace = false)
    {
        // Holds the five leading arguments of each saveDialogRequested emission, in order.
        QList<QVariantList> asked;
        // Answers the replace question synchronously from inside the signal with the test's
        // `replace` choice. Using the view as context ties the connection to the view's lifetime.
        auto question =
            connect(&view, &TasksController::replaceRequested, &view, [&](const QString &message) {
                m_replaceQuestions << message;
                view.answerReplace(replace);
            });
        // Both lambdas capture locals by reference, so they are disconnected before save returns;
        // left connected, a later save on the same view would call them with dangling references.
        auto connection =
            connect(&view, &TasksController::saveDialogRequested, &view,
                    [&](const QString &name, const QUrl &file, const QString &filter,
                        const QString &extension, const QString &mime) {
                        asked << QVariantList{name, file, filter, extension, mime};
                        // Captures downloadingId while the dialog is open, which lets a test check
                        // that the task is already marked busy at that point.
                        if (busyDuringDialog)
                            *busyDuringDialog = view.downloadingId();
                        // An empty answer becomes a null QUrl, which the controller takes as a
                        // cancelled dialog.
                        view.answerSaveDialog(answer.isEmpty() ? QUrl() : QUrl::fromLocalFile(answer));
                    });
        // runSync drives the coroutine to its end. Because both signals are answered from inside
        // the handlers, the save never waits on a real dialog.
        runSync(view.saveFileAsync(task));
        // Disconnecting here keeps a second save in the same test from being answered twice, once
        // with stale captured values.
        disconnect(connection);
        disconnect(question);
        return asked;
    }

    // The first argument of each Notices::requested emission, in the order emitted.
    QStringList notices() const
    {
        QStringList texts;
        for (const auto &args : *m_notices)
            texts << args.at(0).toString();
        return texts;
    }

private slots:
    // Each test gets a new session, a new empty temporary folder and a new notice spy.
    void init()
    {
        QVERIFY(setUpSession());
        m_dirOfTest = std::make_unique<QTemporaryDir>();
        m_files = m_dirOfTest.get();
        m_notices = new QSignalSpy(&Notices::shared(), &Notices::requested);
        m_replaceQuestions.clear();
    }
    // The spy is deleted before the session goes; the temporary folder is removed when init
    // replaces it or the test object is destroyed.
    void cleanup()
    {
        delete m_notices;
        tearDownSession();
    }

    // Outside whitespace is trimmed and each reserved character becomes "_", so "  a:b*c?  " gives
    // "a_b_c_". Only the part after the last slash or backslash is kept, and an empty result falls
    // back to "book".
    void sanitizeFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("reserved characters, spaces around") << u"  a:b*c?  "_s << u"a_b_c_"_s;
        QTest::newRow("slash keeps the last part") << u"卷一/第二部"_s << u"第二部"_s;
        QTest::newRow("backslashes too") << u"C:\\books\\x"_s << u"x"_s;
        QTest::newRow("three leading dots") << u"...hidden"_s << u"_.hidden"_s;
        QTest::newRow("dots between spaces") << u". . ."_s << u"book"_s;
        QTest::newRow("four dots") << u"...."_s << u"__"_s;
        QTest::newRow("empty") << u""_s << u"book"_s;
        QTest::newRow("trailing dots and spaces go") << u"Vol.1. . "_s << u"Vol.1"_s;
        QTest::newRow("NUL") << u"setup.exe"_s + QChar(u'\0') << u"setup.exe_"_s;
        QTest::newRow("C0 controls") << u"a\u0001b\u001fc\u007f"_s << u"a_b_c_"_s;
        QTest::newRow("right-to-left override") << u"cod\u202Etxt.exe"_s << u"cod_txt.exe"_s;
        QTest::newRow("bidi isolates and marks") << u"\u2066a\u2069\u200Fb\u061C"_s << u"_a__b_"_s;
        // A device name is prefixed with "_" whatever its case and extension. "CONSOLE" and "COM0"
        // are left alone because they are not device names themselves.
        QTest::newRow("device name") << u"CON"_s << u"_CON"_s;
        QTest::newRow("device name, lower case, with extension") << u"nul.txt"_s << u"_nul.txt"_s;
        QTest::newRow("COM1 and LPT9") << u"com1.tar.gz"_s << u"_com1.tar.gz"_s;
        QTest::newRow("not a device name") << u"CONSOLE"_s << u"CONSOLE"_s;
        QTest::newRow("COM0 is no device") << u"COM0"_s << u"COM0"_s;
        // The name is capped at 200 bytes of UTF-8. 300 ASCII letters keep 200; CJK characters
        // take 3 bytes each, so 66 (198 bytes) fit and a 67th would make 201. An emoji takes 4
        // bytes, so 50 of them fit exactly.
        QTest::newRow("300 ASCII characters") << QString(300, u'a') << QString(200, u'a');
        // 3 bytes per character: 66 characters (198 bytes) fit.
        QTest::newRow("CJK cut at a character") << QString(300, u'山') << QString(66, u'山');
        // The extension survives the cut: 195 letters plus ".epub" (5 bytes) make exactly 200.
        QTest::newRow("long name keeps its extension")
            << QString(300, u'a') + u".epub"_s << QString(195, u'a') + u".epub"_s;
        // A character outside the BMP (4 bytes) is never split in half.
        QTest::newRow("surrogate pairs kept whole")
            << QString(u"\U0001F600"_s).repeated(100) << QString(u"\U0001F600"_s).repeated(50);
        QTest::newRow("quote, angle brackets, bar") << u"a\"b<c>d|e"_s << u"a_b_c_d_e"_s;
        // Nothing follows the slash, so the empty remainder falls back to "book", as in the empty
        // row.
        QTest::newRow("nothing after the slash") << u"a/"_s << u"book"_s;
        QTest::newRow("unicode white space") << u"\u3000山海笔记\u3000"_s << u"山海笔记"_s;
        // After the slash " .x" remains; its leading space and dot are dropped, leaving "x".
        QTest::newRow("leading dot and space") << u"/ .x"_s << u"x"_s;
    }

    // The leading :: reaches the free function; an unqualified name would resolve to this slot of
    // the same name.
    void sanitizeFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(::sanitizeFilename(name), safe);
    }

    // Only epub and pdf are recognised, in any letter case. Anything else, including an empty or
    // absent format, falls back to txt. A null QString in the column stands for "absent".
    void extensionFor_data()
    {
        QTest::addColumn<QString>("format"); // null: absent
        QTest::addColumn<QString>("extension");
        QTest::newRow("EPUB") << u"EPUB"_s << u"epub"_s;
        QTest::newRow("epub") << u"epub"_s << u"epub"_s;
        QTest::newRow("pdf") << u"pdf"_s << u"pdf"_s;
        QTest::newRow("Pdf") << u"Pdf"_s << u"pdf"_s;
        QTest::newRow("txt") << u"txt"_s << u"txt"_s;
        QTest::newRow("unknown") << u"mobi"_s << u"txt"_s;
        QTest::newRow("empty") << u""_s << u"txt"_s;
        QTest::newRow("absent") << QString() << u"txt"_s;
    }

    void extensionFor()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        // A null string becomes nullopt, while an empty but non-null string is passed as an
        // optional holding "". The two rows show that both cases end in txt.
        QCOMPARE(::extensionFor(format.isNull() ? std::nullopt : std::optional<QString>(format)), extension);
    }

    // The filter label repeats the format exactly as the task gives it ("EPUB", "pdf"), or "file"
    // when there is none. Only pdf gets application/pdf as its MIME type. A task with no title is
    // named after its id, as in book_17.
    void dialogOptions_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("mime");
        QTest::newRow("EPUB") << R"({"id":1,"title":"山海笔记","format":"EPUB"})"_ba << u"山海笔记.epub"_s
                              << u"EPUB (*.epub)"_s << u"application/octet-stream"_s;
        QTest::newRow("pdf") << R"({"id":1,"title":"t","format":"pdf"})"_ba << u"t.pdf"_s << u"pdf (*.pdf)"_s
                             << u"application/pdf"_s;
        QTest::newRow("no title, no format")
            << R"({"id":17})"_ba << u"book_17.txt"_s << u"file (*.txt)"_s << u"application/octet-stream"_s;
        // The trailing dot of the title is dropped before the extension is added, giving
        // "Vol.1.txt" and not "Vol.1..txt".
        QTest::newRow("title ending in a dot")
            << R"({"id":1,"title":"Vol.1.","format":"txt"})"_ba << u"Vol.1.txt"_s << u"txt (*.txt)"_s
            << u"application/octet-stream"_s;
        // A title that holds a path keeps only its last part, so the suggested name cannot leave
        // the chosen folder.
        QTest::newRow("title with a path")
            << R"({"id":1,"title":"../../etc/passwd","format":"txt"})"_ba << u"passwd.txt"_s
            << u"txt (*.txt)"_s << u"application/octet-stream"_s;
    }

    void dialogOptions()
    {
        QFETCH(QByteArray, task);
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, mime);
        const SaveDialogOptions options = saveDialogOptions(taskFrom(task));
        QCOMPARE(options.suggestedName, name);
        QCOMPARE(options.nameFilter(), filter);
        QCOMPARE(options.mimeType, mime);
    }

    void savesTheFileWithoutCookies()
    {
        // The explicit length keeps the bytes after the embedded NUL, which the C-string
        // constructor would stop at. 12 bytes repeated 50,000 times give 600,000 bytes of binary
        // content, so any text conversion along the way would show up in the comparison.
        const QByteArray bytes = QByteArray("EPUB\0\x01\x02 山海", 12).repeated(50'000); // 600 kB
        m_server->enqueue(Response::json(200, bytes));
        // A session cookie is set first, so the later check that the file request carries no
        // Cookie header proves it was left out.
        m_api->restoreCookies({{u"sid"_s, u"secret-session"_s}});
        TasksController view(*m_state);
        // Expects exactly two changes: to 7 when the save starts and back to none when it ends.
        QSignalSpy busy(&view, &TasksController::downloadingIdChanged);
        const QString path = m_files->filePath(u"山海笔记.epub"_s);
        std::optional<qint64> busyDuringDialog;

        const auto asked = save(view, taskFrom(R"({"id":7,"title":"山海笔记","format":"EPUB","state":"done",
                                                   "download_url":"/files/7.epub"})"),
                                path, &busyDuringDialog);

        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].toString(), u"山海笔记.epub"_s);
        QCOMPARE(asked[0][1].toUrl().fileName(), u"山海笔记.epub"_s);
        QCOMPARE(asked[0][2].toString(), u"EPUB (*.epub)"_s);
        // The task is marked busy before the dialog opens, which means the transfer comes first
        // and the dialog only after it.
        QCOMPARE(busyDuringDialog, std::optional<qint64>(7));
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(notices(), QStringList{u"已保存到 "_s + QDir::toNativeSeparators(path)});
        QCOMPARE(view.downloadingId(), std::nullopt);
        QCOMPARE(busy.count(), 2);

        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests()[0];
        QCOMPARE(request.method, "GET"_ba);
        QCOMPARE(request.target, "/files/7.epub"_ba);
        // A plain GET with no body: no session cookie and no Content-Type.
        QCOMPARE(request.headerCount("Cookie"), 0);
        QCOMPARE(request.headerCount("Content-Type"), 0);
        // Only the final file is in the folder, with no leftover temporary file beside it.
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files), QStringList{u"山海笔记.epub"_s});
    }

    // A rooted path, a path without the leading slash and a full address must all produce the same
    // request target.
    void addressForms_data()
    {
        QTest::addColumn<QString>("downloadUrl"); // "{base}" stands for the server's address
        QTest::newRow("path") << u"/files/7.txt"_s;
        QTest::newRow("path without slash") << u"files/7.txt"_s;
        QTest::newRow("full address") << u"{base}/files/7.txt"_s;
    }

    void addressForms()
    {
        QFETCH(QString, downloadUrl);
        m_server->enqueue(Response::json(200, "text"));
        TasksController view(*m_state);
        DownloadTask task = taskFrom(R"({"id":7,"state":"done"})");
        // Replaces the placeholder with the running server's address, which is known only at run
        // time.
        task.downloadUrl = QString(downloadUrl).replace(u"{base}"_s, m_server->baseUrl());
        save(view, task, m_files->filePath(u"7.txt"_s));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].target, "/files/7.txt"_ba);
        QCOMPARE(readAll(m_files->filePath(u"7.txt"_s)), "text"_ba);
    }

    // Only 200 counts as success: 206 and 201 are refused with their code in the notice. A dropped
    // connection gives its own message.
    void failures_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QString>("notice");
        QTest::newRow("404") << Response::json(404, R"({"error":"gone"})")
                             << u"下载失败: Exception: 下载失败 (404)"_s;
        QTest::newRow("206 is not 200")
            << Response::json(206, "partial") << u"下载失败: Exception: 下载失败 (206)"_s;
        QTest::newRow("201 is not 200")
            << Response::json(201, "x") << u"下载失败: Exception: 下载失败 (201)"_s;
        QTest::newRow("connection dropped") << Response::dropped() << u"下载失败: 服务器提前关闭了连接"_s;
    }

    void failures()
    {
        QFETCH(Response, reply);
        QFETCH(QString, notice);
        // Always this reply (a dropped connection is tried a second time by the transport).
        m_server->setHandler([reply](const TestServer::Request &) { return reply; });
        TasksController view(*m_state);
        const auto asked = save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"),
                                m_files->filePath(u"t.txt"_s));
        // The failure is reported before any dialog is shown, so the user is never asked where to
        // save a file that did not arrive.
        QCOMPARE(asked.size(), 0); // no dialog
        QCOMPARE(notices(), QStringList{notice});
        QCOMPARE(view.downloadingId(), std::nullopt);
        // A failed transfer writes nothing at all.
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

    // The test relies on a connection to port 1 on the loopback address being refused, which must
    // produce the "connection refused" notice.
    void unreachableAddressFails()
    {
        TasksController view(*m_state);
        DownloadTask task = taskFrom(R"({"id":7,"title":"t"})");
        task.downloadUrl = u"http://127.0.0.1:1/f"_s;
        const auto asked = save(view, task, m_files->filePath(u"t.txt"_s));
        QCOMPARE(asked.size(), 0);
        QCOMPARE(notices(), QStringList{u"下载失败: 无法连接服务器（连接被拒绝）"_s});
        QCOMPARE(view.downloadingId(), std::nullopt);
    }

    // An absent and an empty download_url are treated the same.
    void noAddressDoesNothing_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::newRow("absent") << R"({"id":7,"state":"done"})"_ba;
        QTest::newRow("empty") << R"({"id":7,"state":"done","download_url":""})"_ba;
    }

    void noAddressDoesNothing()
    {
        QFETCH(QByteArray, task);
        TasksController view(*m_state);
        QSignalSpy busy(&view, &TasksController::downloadingIdChanged);
        save(view, taskFrom(task), m_files->filePath(u"t.txt"_s));
        // With no address the save returns at once: the busy state never changes, no notice is
        // raised and no request is sent.
        QCOMPARE(busy.count(), 0);
        QCOMPARE(notices(), QStringList());
        QCOMPARE(m_server->requests().size(), 0);
    }

    // An existing file is replaced only on the user's yes, asked once; "取消" leaves it as it
    // was, byte for byte, and writes nothing beside it.
    void existingFileIsReplacedOnlyOnYes_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("replace");
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing file, replace") << true << true;
        QTest::newRow("existing file, cancel") << true << false;
    }
    void existingFileIsReplacedOnlyOnYes()
    {
        QFETCH(bool, exists);
        QFETCH(bool, replace);
        m_server->enqueue(Response::json(200, "the new download"));
        TasksController view(*m_state);
        const QString path = m_files->filePath(u"山海笔记.txt"_s);
        const QByteArray before = "第一章\r\n用户自己加的一行\r\n";
        if (exists) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(before);
        }

        save(view, taskFrom(R"({"id":7,"title":"山海笔记","state":"done","download_url":"/f"})"), path,
             nullptr, replace);

        // The new bytes land only when no file was there or when the user agreed to replace it.
        const bool written = !exists || replace;
        QCOMPARE(m_replaceQuestions,
                 exists ? QStringList{u"「\u2068山海笔记.txt\u2069」已存在，要替换它吗？"_s} : QStringList());
        QCOMPARE(readAll(path), written ? "the new download"_ba : before);
        QCOMPARE(notices(),
                 written ? QStringList{u"已保存到 "_s + QDir::toNativeSeparators(path)} : QStringList());
        // Hidden files are listed too, so a hidden temporary file left beside the target would
        // make this comparison fail.
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"山海笔记.txt"_s});
        QCOMPARE(view.downloadingId(), std::nullopt);
    }

    // The dialog opens in the folder last saved to, for this profile and after a restart; the
    // Downloads folder (or home) the first time and when that folder is gone.
    void dialogOpensInTheLastFolder()
    {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // The first folder offered is Downloads, or home when the platform reports no Downloads
        // location.
        const QString first = downloads.isEmpty() ? QDir::homePath() : downloads;
        const QString folder = m_files->filePath(u"书库"_s);
        QVERIFY(QDir().mkdir(folder));
        auto view = std::make_unique<TasksController>(*m_state);
        QSignalSpy asked(view.get(), &TasksController::saveDialogRequested);
        const DownloadTask task =
            taskFrom(R"({"id":7,"title":"山海笔记","state":"done","download_url":"/f"})");

        m_server->enqueue(Response::json(200, "bytes"));
        save(*view, task, folder + u"/a.txt"_s);
        QCOMPARE(asked.size(), 1);
        // Index 5 is a sixth argument of the signal, the folder the dialog opens in; save's lambda
        // reads only the first five.
        QCOMPARE(asked[0][5].toUrl(), QUrl::fromLocalFile(first));

        m_server->enqueue(Response::json(200, "bytes"));
        save(*view, task, QString()); // a cancelled dialog remembers nothing
        // The second dialog opens in the folder of the first save. Its suggested file is that
        // folder joined with the cleaned name plus ".txt", since the task has no format.
        QCOMPARE(asked[1][5].toUrl(), QUrl::fromLocalFile(folder));
        QCOMPARE(asked[1][1].toUrl(), QUrl::fromLocalFile(folder + u"/山海笔记.txt"_s));

        // The next start of the client, the same profile.
        view.reset();
        // Builds the state again from the same settings file, which stands in for a restart with
        // the same profile.
        makeState(m_iniPath);
        view = std::make_unique<TasksController>(*m_state);
        QSignalSpy again(view.get(), &TasksController::saveDialogRequested);
        m_server->enqueue(Response::json(200, "bytes"));
        save(*view, task, QString());
        // The remembered folder comes back after the reload, so it was written to the preferences
        // and not only kept in memory.
        QCOMPARE(again[0][5].toUrl(), QUrl::fromLocalFile(folder));

        // The folder was removed since.
        QVERIFY(QDir(folder).removeRecursively());
        m_server->enqueue(Response::json(200, "bytes"));
        save(*view, task, QString());
        // Once the remembered folder no longer exists, the dialog falls back to the first-time
        // folder.
        QCOMPARE(again[1][5].toUrl(), QUrl::fromLocalFile(first));
    }

    // Preferences that can be neither read nor written cost the remembered folder only: the
    // dialog opens in Downloads (or home) and the file is saved.
    void unusablePreferencesStillSave()
    {
        // Preferences that fail both to load and to store. The test expects only the remembered
        // folder to be lost and the save to complete.
        makeState(std::make_unique<BrokenPreferenceStore>());
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        TasksController view(*m_state);
        QSignalSpy asked(&view, &TasksController::saveDialogRequested);
        m_server->enqueue(Response::json(200, "bytes"));
        const QString path = m_files->filePath(u"a.txt"_s);
        save(view, taskFrom(R"({"id":7,"title":"t","state":"done","download_url":"/f"})"), path);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][5].toUrl(),
                 QUrl::fromLocalFile(downloads.isEmpty() ? QDir::homePath() : downloads));
        QCOMPARE(readAll(path), "bytes"_ba);
        QCOMPARE(notices(), QStringList{u"已保存到 "_s + QDir::toNativeSeparators(path)});
    }

    // What the dialog hands back for a name or path the user typed.
    void typedPaths_data()
    {
        QTest::addColumn<QUrl>("answer");
        QTest::addColumn<QString>("expected");
        const QString folder = u"/home/u/下载"_s;
        QTest::newRow("file address") << QUrl::fromLocalFile(u"/tmp/a.txt"_s) << u"/tmp/a.txt"_s;
        // A bare name is placed inside the dialog's folder, spaces included.
        QTest::newRow("bare name") << QUrl(u"书 1.txt"_s) << folder + u"/书 1.txt"_s;
        QTest::newRow("relative path") << QUrl(u"sub/a.txt"_s) << folder + u"/sub/a.txt"_s;
        // ".." is resolved: "/home/u/下载/../a.txt" becomes "/home/u/a.txt".
        QTest::newRow("up a folder") << QUrl(u"../a.txt"_s) << u"/home/u/a.txt"_s;
        QTest::newRow("path without scheme") << QUrl(folder + u"/a.txt"_s) << folder + u"/a.txt"_s;
        // A full path typed into the name field arrives appended to the folder with a doubled
        // slash. The part after "//" is taken as the absolute path, "/tmp/a.txt".
        QTest::newRow("full path typed into the name field")
            << QUrl(folder + u"//tmp/a.txt"_s) << u"/tmp/a.txt"_s;
        QTest::newRow("full path typed, as a file address")
            << QUrl::fromLocalFile(folder + u"//tmp/a.txt"_s) << u"/tmp/a.txt"_s;
        // Built with fromLocalFile, so "#" stays part of the file name instead of starting a
        // fragment.
        QTest::newRow("name with a hash")
            << QUrl::fromLocalFile(folder + u"/a#1.txt"_s) << folder + u"/a#1.txt"_s;
    }
    void typedPaths()
    {
        QFETCH(QUrl, answer);
        QFETCH(QString, expected);
        // resolveSavePath is static and takes the folder as an argument, so these rows need no
        // controller or real folder.
        QCOMPARE(TasksController::resolveSavePath(answer, u"/home/u/下载"_s), expected);
    }

    // A relative path typed into the dialog is written in the dialog's folder.
    void typedRelativePathIsSavedInTheFolder()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        TasksController view(*m_state);
        // The subfolder is created first; the test checks where the file goes, not whether folders
        // are created.
        QVERIFY(QDir(m_files->path()).mkdir(u"sub"_s));
        connect(&view, &TasksController::saveDialogRequested, &view, [&] {
            // The second argument gives the dialog's folder, against which the relative answer
            // "sub/typed.txt" is resolved.
            view.answerSaveDialog(QUrl(u"sub/typed.txt"_s), QUrl::fromLocalFile(m_files->path()));
        });
        runSync(view.saveFileAsync(taskFrom(R"({"id":7,"title":"t","state":"done","download_url":"/f"})")));
        QCOMPARE(readAll(m_files->filePath(u"sub/typed.txt"_s)), "bytes"_ba);
    }

    void cancelledDialogWritesNothing()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        TasksController view(*m_state);
        // An empty answer cancels the dialog: the transfer has already happened, yet nothing is
        // written and no notice appears.
        const auto asked = save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"), QString());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(notices(), QStringList());
        QCOMPARE(view.downloadingId(), std::nullopt);
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

    // The chosen path is an existing folder holding keep.txt, so writing a file there has to fail.
    void unwritablePathFails()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        TasksController view(*m_state);
        const QString folder = m_files->filePath(u"taken"_s);
        QVERIFY(QDir().mkdir(folder));
        {
            QFile keep(folder + u"/keep.txt"_s);
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.write("keep");
        }

        save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"), folder);

        QCOMPARE(notices().size(), 1);
        // Only the prefix is compared, because the rest of the message is the system's own error
        // text.
        QVERIFY2(notices()[0].startsWith(u"下载失败: 无法写入文件："_s), qPrintable(notices()[0]));
        QCOMPARE(view.downloadingId(), std::nullopt);
        // The folder and its file are left untouched, and no other entry appears beside them.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"keep.txt"_s});
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{u"taken"_s});
    }

    // A write that fails half way leaves the existing file exactly as it was and no partial
    // file next to it; a write that succeeds replaces the whole content.
    void writeIsAtomic()
    {
        const QString path = m_files->filePath(u"book.txt"_s);
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(1000, 'o'));
        }
        // 300 KiB of good bytes are read before the source fails, so the write fails only after it
        // has started.
        FailingSource failing(300 * 1024);
        QVERIFY_THROWS_EXCEPTION(SaveError, writeFileAtomically(failing, path));
        // The old 1000 bytes are still there, so the failed write never touched the target.
        QCOMPARE(readAll(path), QByteArray(1000, 'o'));
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"book.txt"_s});

        // Three bytes replace a 1000-byte file. The result must be exactly "new", with no tail of
        // the old content left over.
        QBuffer shorter;
        shorter.setData("new");
        shorter.open(QIODevice::ReadOnly);
        writeFileAtomically(shorter, path);
        QCOMPARE(readAll(path), "new"_ba);

        // A failure while writing a file that did not exist before leaves no file behind.
        FailingSource failingNew(10);
        QVERIFY_THROWS_EXCEPTION(SaveError, writeFileAtomically(failingNew, m_files->filePath(u"new.txt"_s)));
        QVERIFY(!QFile::exists(m_files->filePath(u"new.txt"_s)));
    }

    void stalledTransferTimesOut()
    {
        // The server never answers, so only the inactivity timeout can end the transfer.
        m_server->enqueue(Response::hung());
        TasksController view(*m_state);
        // A 300 ms inactivity limit keeps the test short.
        view.setInactivityTimeoutForTesting(300);
        const auto asked = save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"),
                                m_files->filePath(u"t.txt"_s));
        QCOMPARE(asked.size(), 0);
        QCOMPARE(notices(), QStringList{u"下载失败: 请求超时，请检查网络后重试"_s});
        QCOMPARE(view.downloadingId(), std::nullopt);
    }

    void slowMovingTransferIsNotCut()
    {
        const QByteArray body = "slow but steady";
        Response drip = Response::json(200, body);
        // 15 bytes at 60 ms each take about 900 ms in total. That is longer than the 300 ms limit,
        // but no single gap comes close to it.
        drip.dripIntervalMs = 60; // about a second in all, never 300 ms without a byte
        drip.dripBodyOnly = true;
        m_server->enqueue(drip);
        TasksController view(*m_state);
        view.setInactivityTimeoutForTesting(300);
        save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/slow.txt"})"),
             m_files->filePath(u"t.txt"_s));
        QCOMPARE(notices(),
                 QStringList{u"已保存到 "_s + QDir::toNativeSeparators(m_files->filePath(u"t.txt"_s))});
        QCOMPARE(readAll(m_files->filePath(u"t.txt"_s)), body);
    }

    // A body cut before its declared length is refused, not offered for saving.
    void cutBodyIsRefused()
    {
        // A 100 KiB generated body, set to stop after its first 40 KiB.
        Response cut = Response::generated(100 * 1024);
        cut.cutAfter = 40 * 1024;
        m_server->enqueue(cut);
        TasksController view(*m_state);
        const auto asked = save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"),
                                m_files->filePath(u"t.txt"_s));
        // A short body is refused before the dialog: no dialog, no file, and the task is free
        // again.
        QCOMPARE(asked.size(), 0);
        QCOMPARE(notices(), QStringList{u"下载失败: 文件不完整（服务器提前断开）"_s});
        QCOMPARE(view.downloadingId(), std::nullopt);
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

    // A body beyond the size limit is stopped as soon as it is seen, declared or not.
    void oversizeBodyIsStopped_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::newRow("declared length") << Response::generated(8 * 1024 * 1024);
        QTest::newRow("no length") << Response::generated(8 * 1024 * 1024, false);
        QTest::newRow("endless") << Response::endlessBody();
    }
    void oversizeBodyIsStopped()
    {
        QFETCH(Response, answer);
        m_server->enqueue(answer);
        const QUrl url(m_server->baseUrl() + u"/f"_s);
        // failureOf returns the exception the fetch ended with, or null. The last argument, 1 MiB,
        // matches the limit named in the expected text, and every row sends 8 MiB or more.
        const std::exception_ptr failure = failureOf(fetchToTemporaryFile(url, 5000, {}, 1024 * 1024));
        QVERIFY(failure);
        try {
            // An exception of another type escapes the catch, so the test fails instead of
            // skipping the text check.
            std::rethrow_exception(failure);
        } catch (const SaveError &e) {
            QCOMPARE(e.text(), u"文件过大（超过 1 MiB），已停止接收"_s);
        }
        // The server must have stopped well short of an endless stream, which shows the client
        // stopped reading rather than draining the body.
        QVERIFY(m_server->bodyBytesSent() < 64 * 1024 * 1024); // stopped, not read on
    }

    // The card's button stops a running transfer: no dialog, no notice, the task free again.
    void runningDownloadCanBeCancelled()
    {
        Response drip = Response::json(200, "slow");
        drip.dripIntervalMs = 5000;
        drip.dripBodyOnly = true;
        m_server->enqueue(drip);
        TasksController view(*m_state);
        QSignalSpy asked(&view, &TasksController::saveDialogRequested);
        const DownloadTask task = taskFrom(R"({"id":7,"title":"t","download_url":"/f"})");
        bool finished = false;
        // The task and the flag are parameters, not captures. Parameters live in the coroutine
        // frame, while captures would dangle once the temporary lambda is gone after this call.
        [](TasksController &v, DownloadTask t, bool &done) -> QCoro::Task<> {
            co_await v.saveFileAsync(std::move(t));
            done = true;
        }(view, task, finished);
        // Waits until the request has reached the server, so the cancel hits a running transfer
        // and not one that has not yet started.
        QVERIFY(m_server->waitFor(1));
        QCOMPARE(view.downloadingId(), std::optional<qint64>(7));
        view.cancelDownloadOf(7);
        // Spins the event loop until the coroutine returns, which shows that cancelling ends the
        // save instead of leaving it suspended.
        QTRY_VERIFY(finished);
        QCOMPARE(asked.count(), 0);
        QCOMPARE(notices(), QStringList());
        QCOMPARE(view.downloadingId(), std::nullopt);
    }

    // Each task has its own save: two run side by side, and a second press on a running one
    // starts nothing.
    void savesArePerTask()
    {
        // Every request gets a body dripped 5 s per byte, so both transfers stay running while the
        // test looks at them.
        m_server->setHandler([](const TestServer::Request &) {
            Response slow = Response::json(200, "slow");
            slow.dripIntervalMs = 5000;
            slow.dripBodyOnly = true;
            return slow;
        });
        TasksController view(*m_state);
        view.selectTab(1); // everybody's tasks: these two have no owner
        view.tasks()->setTasks({taskFrom(R"({"id":1,"state":"done","download_url":"/a"})"),
                                taskFrom(R"({"id":2,"state":"done","download_url":"/b"})")});
        const TaskListModel &model = view.model();
        QCOMPARE(model.rowCount(), 2);
        // The third call repeats row 0 while its save is running and must send no second request.
        view.download(0);
        view.download(1);
        view.download(0);
        // The file requests only, not the list's own refresh.
        const auto files = [this] {
            QList<QByteArray> out;
            // Requests to the API are skipped, leaving only the file requests.
            for (const QByteArray &t : m_server->targets())
                if (!t.contains("/api/"))
                    out << t;
            // Sorted because the two transfers may reach the server in either order.
            std::sort(out.begin(), out.end());
            return out;
        };
        QTRY_COMPARE(files().size(), 2);
        // Gives a duplicate request time to arrive before exactly two are checked for.
        QTest::qWait(100);
        QCOMPARE(files(), (QList<QByteArray>{"GET /a", "GET /b"}));
        QVERIFY(model.isDownloading(1));
        QVERIFY(model.isDownloading(2));
        QCOMPARE(model.data(model.index(0), TaskListModel::DownloadingRole).toBool(), true);
        // Cancelling task 1 must leave task 2 running: each save is tracked on its own.
        view.cancelDownloadOf(1);
        QTRY_VERIFY(!model.isDownloading(1));
        QVERIFY(model.isDownloading(2));
        view.cancelDownloadOf(2);
        QTRY_VERIFY(!model.isDownloading(2));
        QCOMPARE(notices(), QStringList());
    }

    void screenGoneWhileTheDialogIsOpen()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        auto view = std::make_unique<TasksController>(*m_state);
        QSignalSpy asked(view.get(), &TasksController::saveDialogRequested);
        // Not awaited: the save is left suspended at its dialog when the view is destroyed.
        view->saveFileAsync(taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"));
        QVERIFY(asked.wait());
        // Destroying the controller with the dialog still open must end the save quietly, with no
        // notice and no file written.
        view.reset();
        QTest::qWait(100);
        QCOMPARE(notices(), QStringList());
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

    // Two saves: the dialogs come one after the other, each answered for its own file.
    void secondSaveWaitsForTheFirstDialog()
    {
        // Each body echoes its request's target, so the content of each saved file shows which
        // request it came from.
        m_server->setHandler([](const TestServer::Request &r) { return Response::json(200, r.target); });
        TasksController view(*m_state);
        QSignalSpy asked(&view, &TasksController::saveDialogRequested);
        view.saveFileAsync(taskFrom(R"({"id":1,"title":"一","download_url":"/a"})"));
        view.saveFileAsync(taskFrom(R"({"id":2,"title":"二","download_url":"/b"})"));
        QVERIFY(asked.wait());
        // A 200 ms wait would expose a second dialog raised while the first is still open.
        QTest::qWait(200);
        QCOMPARE(asked.count(), 1);
        // Answers with the suggested name, "一.txt" because the task has no format, inside the
        // temporary folder.
        view.answerSaveDialog(QUrl::fromLocalFile(m_files->filePath(asked[0][0].toString())));
        QTRY_COMPARE(asked.count(), 2);
        view.answerSaveDialog(QUrl::fromLocalFile(m_files->filePath(asked[1][0].toString())));
        QTRY_COMPARE(notices().size(), 2);
        QCOMPARE(readAll(m_files->filePath(u"一.txt"_s)), "/a"_ba);
        QCOMPARE(readAll(m_files->filePath(u"二.txt"_s)), "/b"_ba);
        QCOMPARE(view.downloadingId(), std::nullopt);
    }
};

// Runs on a core application without a GUI; dialogs exist here only as signals answered by the
// tests.
QTEST_GUILESS_MAIN(TasksDownloadTest)
#include "tst_filedownload.moc"
