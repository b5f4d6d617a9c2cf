// End to end: the search screen's and the reader's controllers against a running
// tarvo-devservice. Search a book by title, share link and ID, submit it in each format,
// preview it while its task runs and read a chapter.
#include "coro_test.h"
#include "devservice_harness.h"

#include "net/api_service.h"
#include "reader/reader_controller.h"
#include "search/search_controller.h"
#include "state/navigator.h"
#include "state/notices.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {
// The chapter as the reader shows it, its paragraphs one per line.
QString shownText(ReaderController &reader) { return reader.paragraphs()->stringList().join(u'\n'); }
} // namespace

class E2eSearchTest : public QObject {
    Q_OBJECT

    DevService m_service;

private Q_SLOTS:
    void initTestCase()
    {
        // Slow chapters: the task is still running while the reader reads it.
        QVERIFY2(startWithAdmin(m_service, {u"--chapter-ms"_s, u"250"_s}), qPrintable(m_service.output()));
        qputenv("TARVO_BASE_URL", m_service.baseUrl().toString().toUtf8());
        QCOMPARE(ApiService::shared().baseUrl(), m_service.baseUrl());
        QVERIFY(runSync(ApiService::shared().registerUser(u"e2e_search"_s, u"search pw 1"_s)).user);
    }

    void searchByTitleLinkAndId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("title") << u"\u3000山海笔记 "_s;
        QTest::newRow("share link") << u"https://novel.example/share?book_id=%1&from=app"_s.arg(kBookShanhai);
        QTest::newRow("book id") << kBookShanhai;
    }

    void searchByTitleLinkAndId()
    {
        QFETCH(QString, typed);
        SearchController search;
        runSync(search.searchAsync(typed));
        QVERIFY2(!search.hasError(), qPrintable(search.error()));
        QCOMPARE(search.resultCount(), 1);
        const SearchResult &hit = search.hits().first();
        QCOMPARE(hit.title, u"山海笔记"_s);
        QCOMPARE(hit.bookId, kBookShanhai);
        QCOMPARE(search.coverUrl(hit.cover.value_or(QString())),
                 QUrl(m_service.baseUrl().toString() + u"/covers/"_s + kBookShanhai + u".png"_s));
    }

    void submitEachFormat()
    {
        SearchController search;
        runSync(search.searchAsync(u"山海笔记"_s));
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        for (const QString &format : {u"txt"_s, u"epub"_s, u"pdf"_s})
            runSync(search.submitAsync(search.hits().first(), format));
        QCOMPARE(notices.count(), 3);
        for (const auto &notice : notices) {
            QVERIFY2(notice.at(0).toString().startsWith(u"已提交：\u2068山海笔记\u2069（队列位置 #"_s),
                     qPrintable(notice.at(0).toString()));
            QCOMPARE(notice.at(1).toInt(), 3000);
        }
        const TaskListResponse tasks = runSync(ApiService::shared().fetchTasks(kBookShanhai));
        QStringList formats;
        for (const DownloadTask &task : tasks.items.value_or(QList<DownloadTask>()))
            formats << task.format.value_or(QString());
        formats.sort();
        QCOMPARE(formats, (QStringList{u"epub"_s, u"pdf"_s, u"txt"_s}));
    }

    void previewAndReadWhileTheTaskRuns()
    {
        // A book without tasks yet: the preview submits the EPUB task and opens the reader on it.
        SearchController search;
        runSync(search.searchAsync(kBookSnow));
        QCOMPARE(search.resultCount(), 1);
        QSignalSpy open(&Navigator::shared(), &Navigator::openRequested);
        runSync(search.previewAsync(search.hits().first()));
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(0).toString(), u"ReaderView"_s);
        const qint64 taskId = open.at(0).at(1).toMap().value(u"taskId"_s).toLongLong();
        QVERIFY(taskId > 0);

        // A second preview reuses the task that is now queued or running.
        runSync(search.previewAsync(search.hits().first()));
        QCOMPARE(open.count(), 2);
        QCOMPARE(open.at(1).at(1).toMap().value(u"taskId"_s).toLongLong(), taskId);

        ReaderController reader;
        reader.setTaskId(taskId);
        reader.setTitle(open.at(0).at(1).toMap().value(u"title"_s).toString());
        // The reader's own empty state until the task has fetched its first chapter.
        QDeadlineTimer deadline(20000);
        for (;;) {
            runSync(reader.loadAsync());
            QVERIFY2(!reader.hasError(), qPrintable(reader.error()));
            if (reader.chapterCount() > 0 || deadline.hasExpired())
                break;
            QTest::qWait(100);
        }
        QVERIFY(reader.chapterCount() >= 1);
        QVERIFY2(reader.chapterCount() < 10, "the task had finished already: nothing read while it ran");
        QCOMPARE(reader.bookTitle(), u"书店打烊以后"_s);

        runSync(reader.openChapterAsync(0));
        QVERIFY(!reader.chapterLoading());
        QVERIFY2(!shownText(reader).startsWith(u"加载失败"_s), qPrintable(shownText(reader)));
        QVERIFY(shownText(reader).size() > 200);
        QVERIFY(!reader.currentChapterTitle().isEmpty());
        QCOMPARE(reader.counterText(), u"1 / "_s + QString::number(reader.chapterCount()));
    }
};

QTEST_GUILESS_MAIN(E2eSearchTest)
#include "tst_e2e_search.moc"
