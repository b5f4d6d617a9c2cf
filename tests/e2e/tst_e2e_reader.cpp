// End to end: the reader's screen on the offscreen platform against a running
// tarvo-devservice. A book still being fetched fills the chapter list by itself, without any
// input; a chapter read at a larger text size is where "继续阅读" leads after the client starts
// again on the same profile.

#include "coro_test.h"
#include "devservice_harness.h"
#include "memory_secret_store.h"
#include "quick_find.h"

#include "net/api_service.h"
#include "reader/reader_controller.h"
#include "state/app_state.h"
#include "state/navigator.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace tarvotest;
using namespace Qt::StringLiterals;

class E2eReaderTest : public QObject {
    Q_OBJECT

    DevService m_service;
    QTemporaryDir m_dir;
    std::shared_ptr<MemorySecretStore::Shared> m_secrets = std::make_shared<MemorySecretStore::Shared>();
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;

    QQuickItem *find(const QString &name) const { return findNamed(m_window, name); }

    // One start of the client on the profile kept in m_dir: what a run leaves in its
    // preferences is what the next one finds.
    bool startClient()
    {
        m_engine.reset();
        m_window = nullptr;
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(m_secrets));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        if (m_engine->rootObjects().size() != 1)
            return false;
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        if (!m_window || !QTest::qWaitForWindowExposed(m_window))
            return false;
        QObject *app = m_window->property("app").value<QObject *>();
        return QTest::qWaitFor([app] { return app->property("ready").toBool(); }, 15000);
    }

    // Opens the reader the way the task list does: the task and its title, no book.
    ReaderController *openReader(qint64 taskId, const QString &title)
    {
        Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, taskId}, {u"title"_s, title}});
        if (!settlePageStack(m_window, 2))
            return nullptr;
        QQuickItem *reading = find(u"chapterReading"_s);
        return reading ? qobject_cast<ReaderController *>(reading->property("controller").value<QObject *>())
                       : nullptr;
    }

    void closeReader()
    {
        QTest::keyClick(m_window, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(settlePageStack(m_window, 1));
    }

    int shownRows() const { return find(u"chapterListView"_s)->property("count").toInt(); }

private Q_SLOTS:
    void initTestCase()
    {
        // A chapter a second: a ten-chapter book runs for longer than two of the reader's
        // five-second rounds.
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"1000"_s}), qPrintable(m_service.output()));
        qputenv("TARVO_BASE_URL", m_service.baseUrl().toString().toUtf8());
        QQuickStyle::setStyle(u"Material"_s);
        QCOMPARE(ApiService::shared().baseUrl(), m_service.baseUrl());
        QVERIFY(runSync(ApiService::shared().registerUser(u"e2e_reader"_s, u"reader pw 1"_s)).user);
        QVERIFY(startClient());
    }

    void cleanupTestCase() { m_engine.reset(); }

    // A test that failed half-way leaves no reader open for the next one.
    void cleanup()
    {
        if (m_window && !settlePageStack(m_window, 1))
            closeReader();
    }

    void chaptersArriveWithoutInput()
    {
        const SubmitResponse submitted = runSync(ApiService::shared().submitTask(kBookSnow, u"txt"_s));
        QVERIFY(submitted.id);
        ReaderController *reader = openReader(*submitted.id, u"书店打烊以后"_s);
        QVERIFY(reader);
        QTRY_VERIFY_WITH_TIMEOUT(!reader->loading(), 10000);
        // The task's state comes with a request of its own, beside the book's.
        QTRY_VERIFY_WITH_TIMEOUT(reader->autoRefreshing(), 10000);
        if (reader->chapterCount() == 0) {
            // Nothing fetched yet: the empty state says the chapters will come by themselves.
            QQuickItem *empty = find(u"readerEmpty"_s);
            QVERIFY(empty->isVisible());
            QCOMPARE(empty->property("text").toString(), u"暂无章节（任务进行中，章节抓取后会自动出现）"_s);
        }
        // Rows appear, then more rows, until the whole book is there and the watch ends.
        QTRY_VERIFY_WITH_TIMEOUT(find(u"chapterList"_s)->isVisible() && shownRows() > 0, 20000);
        const int first = shownRows();
        QVERIFY(first < 10);
        QTRY_VERIFY_WITH_TIMEOUT(shownRows() > first, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(), 10, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(!reader->autoRefreshing(), 15000);
        QTRY_VERIFY(find(u"chapterRow_9"_s)); // the new rows are laid out on the next polish
        QVERIFY(!find(u"refreshError"_s)->isVisible());
        QVERIFY(!reader->reading()); // nothing opened by itself
        closeReader();
    }

    void continueReadingAfterARestart()
    {
        const SubmitResponse submitted = runSync(ApiService::shared().submitTask(kBookShanhai, u"txt"_s));
        QVERIFY(submitted.id);
        const qint64 taskId = *submitted.id;
        ReaderController *reader = openReader(taskId, u"山海笔记"_s);
        QVERIFY(reader);
        QTRY_VERIFY_WITH_TIMEOUT(reader->chapterCount() >= 3, 30000);
        QTRY_VERIFY(find(u"chapterRow_2"_s) && find(u"chapterRow_2"_s)->isVisible());
        const QString third = reader->chapters()->items().at(2).title;
        QVERIFY(!third.isEmpty());

        clickItem(m_window, find(u"chapterRow_2"_s));
        QTRY_VERIFY(find(u"chapterReading"_s)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!reader->chapterLoading(), 10000);
        QCOMPARE(reader->currentIndex(), 2);
        QVERIFY(!reader->paragraphs()->text().startsWith(u"加载失败"_s));
        clickItem(m_window, find(u"largerButton"_s));
        clickItem(m_window, find(u"largerButton"_s));
        QCOMPARE(reader->fontSize(), ReaderController::DefaultFontSize + 2);
        closeReader();

        // A new start of the client on the same profile.
        QVERIFY(startClient());
        reader = openReader(taskId, u"山海笔记"_s);
        QVERIFY(reader);
        QCOMPARE(reader->fontSize(), ReaderController::DefaultFontSize + 2);
        QTRY_VERIFY_WITH_TIMEOUT(find(u"continueReading"_s) && find(u"continueReading"_s)->isVisible(),
                                 10000);
        QCOMPARE(find(u"continueReading"_s)->property("text").toString(),
                 u"继续阅读 · \u2068"_s + third + u"\u2069"_s);
        QVERIFY(!reader->reading()); // the list opens, with the way back at its top

        clickItem(m_window, find(u"continueReading"_s));
        QTRY_VERIFY(find(u"chapterReading"_s)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!reader->chapterLoading(), 10000);
        QCOMPARE(reader->currentIndex(), 2);
        QCOMPARE(find(u"chapterTitle"_s)->property("text").toString(), third);
        QCOMPARE(find(u"chapterTitle"_s)->property("font").value<QFont>().pixelSize(),
                 int(ReaderController::DefaultFontSize) + 2 + 3);
        closeReader();
    }
};

QTEST_MAIN(E2eReaderTest)
#include "tst_e2e_reader.moc"
