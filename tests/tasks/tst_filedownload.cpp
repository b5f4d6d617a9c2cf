// Saving a finished task's file: the file name helpers, the address, and `download` against
// the scripted server with the save dialog answered through the controller's seam: every
// outcome of the failure table, the cookie-free request, the atomic write and the
// inactivity timeout.

#include "net/api_service.h"
#include "state/app_state.h"
#include "coro_test.h"
#include "session_fixture.h"
#include "test_server.h"
#include "tasks/tasks_controller.h"
#include "tasks/file_download.h"
#include "state/notices.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using Response = TestServer::Response;
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

DownloadTask taskFrom(const QByteArray &json)
{
    return DownloadTask::fromJson(QJsonDocument::fromJson(json).object());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A source that hands out some bytes and then fails, as a disk or a pipe can.
class FailingSource : public QIODevice {
public:
    explicit FailingSource(qint64 goodBytes) : m_left(goodBytes) { open(QIODevice::ReadOnly); }

protected:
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
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_left;
};

// Answers every request with a 200 whose body trickles out one byte per `stepMs`.
class DripServer : public QObject {
public:
    DripServer(QByteArray body, int stepMs) : m_body(std::move(body)), m_stepMs(stepMs)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("started").toBool())
                    return;
                socket->setProperty("started", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size())
                              + "\r\nConnection: close\r\n\r\n");
                auto *timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
                    socket->write(m_body.mid((*sent)++, 1));
                    if (*sent == m_body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
                timer->start(m_stepMs);
            });
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return u"http://127.0.0.1:%1/slow.txt"_s.arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_body;
    int m_stepMs;
};

} // namespace

class TasksDownloadTest : public QObject, protected SessionFixture {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dirOfTest;
    QTemporaryDir *m_files = nullptr;
    QSignalSpy *m_notices = nullptr;

    // Runs download(task) to its end; the dialog answers `answer` (empty: cancel). Gives the
    // dialog requests seen.
    QList<QVariantList> save(TasksController &view, const DownloadTask &task, const QString &answer,
                             std::optional<qint64> *busyDuringDialog = nullptr)
    {
        QList<QVariantList> asked;
        auto connection =
            connect(&view, &TasksController::saveDialogRequested, &view,
                    [&](const QString &name, const QUrl &file, const QString &filter,
                        const QString &extension, const QString &mime) {
                        asked << QVariantList{name, file, filter, extension, mime};
                        if (busyDuringDialog)
                            *busyDuringDialog = view.downloadingId();
                        view.answerSaveDialog(answer.isEmpty() ? QUrl() : QUrl::fromLocalFile(answer));
                    });
        runSync(view.saveFileAsync(task));
        disconnect(connection);
        return asked;
    }

    QStringList notices() const
    {
        QStringList texts;
        for (const auto &args : *m_notices)
            texts << args.at(0).toString();
        return texts;
    }

private slots:
    void init()
    {
        QVERIFY(setUpSession());
        m_dirOfTest = std::make_unique<QTemporaryDir>();
        m_files = m_dirOfTest.get();
        m_notices = new QSignalSpy(&Notices::shared(), &Notices::requested);
    }
    void cleanup()
    {
        delete m_notices;
        tearDownSession();
    }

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
        QTest::newRow("trailing dot stays") << u"Vol.1."_s << u"Vol.1."_s;
        QTest::newRow("quote, angle brackets, bar") << u"a\"b<c>d|e"_s << u"a_b_c_d_e"_s;
        QTest::newRow("nothing after the slash") << u"a/"_s << u"book"_s;
        QTest::newRow("unicode white space") << u"\u3000山海笔记\u3000"_s << u"山海笔记"_s;
        QTest::newRow("leading dot and space") << u"/ .x"_s << u"x"_s;
    }

    void sanitizeFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(::sanitizeFilename(name), safe);
    }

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
        QCOMPARE(::extensionFor(format.isNull() ? std::nullopt : std::optional<QString>(format)), extension);
    }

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
        QTest::newRow("title ending in a dot")
            << R"({"id":1,"title":"Vol.1.","format":"txt"})"_ba << u"Vol.1..txt"_s << u"txt (*.txt)"_s
            << u"application/octet-stream"_s;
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
        const QByteArray bytes = QByteArray("EPUB\0\x01\x02 山海", 12).repeated(50'000); // 600 kB
        m_server->enqueue(Response::json(200, bytes));
        m_api->restoreCookies({{u"sid"_s, u"secret-session"_s}});
        TasksController view(*m_state);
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
        QCOMPARE(busyDuringDialog, std::optional<qint64>(7));
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(notices(), QStringList{u"已保存到 "_s + QDir::toNativeSeparators(path)});
        QCOMPARE(view.downloadingId(), std::nullopt);
        QCOMPARE(busy.count(), 2);

        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests()[0];
        QCOMPARE(request.method, "GET"_ba);
        QCOMPARE(request.target, "/files/7.epub"_ba);
        QCOMPARE(request.headerCount("Cookie"), 0);
        QCOMPARE(request.headerCount("Content-Type"), 0);
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files), QStringList{u"山海笔记.epub"_s});
    }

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
        task.downloadUrl = QString(downloadUrl).replace(u"{base}"_s, m_server->baseUrl());
        save(view, task, m_files->filePath(u"7.txt"_s));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].target, "/files/7.txt"_ba);
        QCOMPARE(readAll(m_files->filePath(u"7.txt"_s)), "text"_ba);
    }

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
        QCOMPARE(asked.size(), 0); // no dialog
        QCOMPARE(notices(), QStringList{notice});
        QCOMPARE(view.downloadingId(), std::nullopt);
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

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
        QCOMPARE(busy.count(), 0);
        QCOMPARE(notices(), QStringList());
        QCOMPARE(m_server->requests().size(), 0);
    }

    void cancelledDialogWritesNothing()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        TasksController view(*m_state);
        const auto asked = save(view, taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"), QString());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(notices(), QStringList());
        QCOMPARE(view.downloadingId(), std::nullopt);
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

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
        QVERIFY2(notices()[0].startsWith(u"下载失败: 无法写入文件："_s), qPrintable(notices()[0]));
        QCOMPARE(view.downloadingId(), std::nullopt);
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
        FailingSource failing(300 * 1024);
        QVERIFY_THROWS_EXCEPTION(SaveError, writeFileAtomically(failing, path));
        QCOMPARE(readAll(path), QByteArray(1000, 'o'));
        QCOMPARE(QDir(m_files->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"book.txt"_s});

        QBuffer shorter;
        shorter.setData("new");
        shorter.open(QIODevice::ReadOnly);
        writeFileAtomically(shorter, path);
        QCOMPARE(readAll(path), "new"_ba);

        FailingSource failingNew(10);
        QVERIFY_THROWS_EXCEPTION(SaveError, writeFileAtomically(failingNew, m_files->filePath(u"new.txt"_s)));
        QVERIFY(!QFile::exists(m_files->filePath(u"new.txt"_s)));
    }

    void stalledTransferTimesOut()
    {
        m_server->enqueue(Response::hung());
        TasksController view(*m_state);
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
        DripServer drip(body, 60); // about a second in all, never 300 ms without a byte
        TasksController view(*m_state);
        view.setInactivityTimeoutForTesting(300);
        DownloadTask task = taskFrom(R"({"id":7,"title":"t"})");
        task.downloadUrl = drip.url();
        save(view, task, m_files->filePath(u"t.txt"_s));
        QCOMPARE(notices(),
                 QStringList{u"已保存到 "_s + QDir::toNativeSeparators(m_files->filePath(u"t.txt"_s))});
        QCOMPARE(readAll(m_files->filePath(u"t.txt"_s)), body);
    }

    void screenGoneWhileTheDialogIsOpen()
    {
        m_server->enqueue(Response::json(200, "bytes"));
        auto view = std::make_unique<TasksController>(*m_state);
        QSignalSpy asked(view.get(), &TasksController::saveDialogRequested);
        view->saveFileAsync(taskFrom(R"({"id":7,"title":"t","download_url":"/f"})"));
        QVERIFY(asked.wait());
        view.reset();
        QTest::qWait(100);
        QCOMPARE(notices(), QStringList());
        QVERIFY(QDir(m_files->path()).isEmpty());
    }

    // Two saves: the dialogs come one after the other, each answered for its own file.
    void secondSaveWaitsForTheFirstDialog()
    {
        m_server->setHandler([](const TestServer::Request &r) { return Response::json(200, r.target); });
        TasksController view(*m_state);
        QSignalSpy asked(&view, &TasksController::saveDialogRequested);
        view.saveFileAsync(taskFrom(R"({"id":1,"title":"一","download_url":"/a"})"));
        view.saveFileAsync(taskFrom(R"({"id":2,"title":"二","download_url":"/b"})"));
        QVERIFY(asked.wait());
        QTest::qWait(200);
        QCOMPARE(asked.count(), 1);
        view.answerSaveDialog(QUrl::fromLocalFile(m_files->filePath(asked[0][0].toString())));
        QTRY_COMPARE(asked.count(), 2);
        view.answerSaveDialog(QUrl::fromLocalFile(m_files->filePath(asked[1][0].toString())));
        QTRY_COMPARE(notices().size(), 2);
        QCOMPARE(readAll(m_files->filePath(u"一.txt"_s)), "/a"_ba);
        QCOMPARE(readAll(m_files->filePath(u"二.txt"_s)), "/b"_ba);
        QCOMPARE(view.downloadingId(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TasksDownloadTest)
#include "tst_filedownload.moc"
