// The reader's screen on the offscreen platform, in the whole window: a paragraph too long
// for one text item reads as one paragraph, the layout at a narrow, a medium and a wide window
// (measure of the text, the list beside the text, nothing overlapping) and the wide reader's
// keys.

#include "memory_secret_store.h"
#include "quick_find.h"
#include "test_server.h"

#include "reader/reader_controller.h"
#include "state/app_state.h"
#include "state/navigator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TarvoPlugin)

using namespace Qt::StringLiterals;
using Response = TestServer::Response;

namespace {

// One paragraph of 9,000 characters: Chinese sentences with Latin words and digits, so that
// lines break at word boundaries as well as between characters.
QString longParagraph()
{
    const QString sentence =
        u"山路在雾里拐了一个弯，驿站 lantern 的灯火便看不见了 3000 里，只剩石阶和潮声。"_s;
    QString text = u"　　"_s;
    while (text.size() < 9000)
        text += sentence;
    return text.left(9000);
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class ReaderViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    TestServer m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_page = nullptr;
    ReaderController *m_reader = nullptr;
    int m_listLoads = 0;

    QQuickItem *find(const QString &name) const { return findNamed(m_window, name, m_page); }

    Response serve(const TestServer::Request &request)
    {
        const QByteArray path = request.target;
        if (path == "/api/site")
            return Response::json(200, R"({"site_title":"书站"})");
        if (path == "/api/me")
            return Response::json(200, R"({"user":{"username":"reader"}})");
        if (path.startsWith("/api/tasks"))
            return Response::json(200, R"({"items":[{"id":31,"state":"done","book_id":"b31"}]})");
        if (path == "/api/book/31/meta")
            return Response::json(200, R"({"title":"山海笔记"})");
        if (path == "/api/book/31/chapters") {
            ++m_listLoads;
            QJsonArray items;
            for (int i = 0; i < 30; ++i)
                items.append(QJsonObject{{u"title"_s, u"第%1章 山路"_s.arg(i + 1)}});
            return Response::json(200, QJsonDocument(items).toJson(QJsonDocument::Compact));
        }
        if (path.startsWith("/api/book/31/chapter/")) {
            Response r;
            r.body = (u"　　短的第一段。\n\n"_s + longParagraph() + u"\n　　最后一段。"_s).toUtf8();
            r.headerLines = {"Content-Type: text/plain; charset=utf-8"};
            return r;
        }
        return Response::json(404, R"({"error":"未找到"})");
    }

    // Lines of `text` in a text item like the reader's, `width` wide at `size`.
    int linesOf(const QString &text, qreal width, qreal size)
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Tarvo\nMText { property real size; font.pixelSize: size; "
                          "wrapMode: Text.Wrap; lineHeightMode: Text.ProportionalHeight; lineHeight: 1.9 }",
                          QUrl(u"probe.qml"_s));
        std::unique_ptr<QObject> item(component.createWithInitialProperties(
            {{u"width"_s, width}, {u"text"_s, text}, {u"size"_s, size}}));
        return item ? item->property("lineCount").toInt() : -1;
    }

    void resizeWindow(int width)
    {
        m_window->resize(width, 900);
        QTRY_COMPARE(m_window->width(), width);
        QTest::qWait(50);
    }

    // The open chapter's text items on screen.
    QList<QQuickItem *> shownParagraphs() const
    {
        QList<QQuickItem *> items;
        QQuickItem *view = findNamed(m_window, u"chapterText"_s, m_page);
        for (QQuickItem *item : view->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (item->isVisible() && item->property("display").isValid())
                items << item;
        }
        return items;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_server.setHandler([this](const TestServer::Request &r) { return serve(r); });
        qputenv("TARVO_BASE_URL", m_server.baseUrl().toUtf8());
        QQuickStyle::setStyle(u"Material"_s);
        AppState::shared().setStores(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(std::make_shared<MemorySecretStore::Shared>()));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(u"qrc:/qt/qml"_s);
        m_engine->load(QUrl(u"qrc:/qt/qml/Tarvo/Main.qml"_s));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().at(0));
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *app = m_window->property("app").value<QObject *>();
        QTRY_VERIFY_WITH_TIMEOUT(app->property("ready").toBool(), 15000);
        resizeWindow(420);

        Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, 31}, {u"title"_s, u"山海笔记"_s}});
        QVERIFY(settlePageStack(m_window, 2));
        m_page = findNamed(m_window, u"readerView"_s);
        QVERIFY(m_page);
        m_reader = qobject_cast<ReaderController *>(m_page->property("controller").value<QObject *>());
        QVERIFY(m_reader);
        QTRY_VERIFY(find(u"chapterList"_s)->isVisible());
        m_reader->openChapter(0);
        QTRY_VERIFY(find(u"chapterText"_s)->isVisible());
        QTRY_VERIFY(!m_reader->chapterLoading());
    }

    void cleanupTestCase() { m_engine.reset(); }

    // The long paragraph is cut into pieces where the view's lines end: laid out piece by
    // piece it takes exactly the lines it takes as one text item, so no piece ends in a short
    // line of its own. Blank lines become one gap above the next paragraph.
    void longParagraphReadsAsOne_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("steps"); // text size steps up from 17
        QTest::newRow("420, size 17") << 420 << 0;
        QTest::newRow("420, size 26") << 420 << 9;
        QTest::newRow("1400, size 20") << 1400 << 3;
    }

    void longParagraphReadsAsOne()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, steps);
        resizeWindow(windowWidth);
        while (m_reader->fontSize() > ReaderController::DefaultFontSize)
            m_reader->decreaseFont();
        for (int i = 0; i < steps; ++i)
            m_reader->increaseFont();
        QTest::qWait(100);
        ParagraphModel *model = m_reader->paragraphs();
        const QStringList rows = model->stringList();
        QVERIFY2(rows.size() >= 5, qPrintable(QString::number(rows.size())));
        QCOMPARE(rows.first(), u"　　短的第一段。"_s);
        QCOMPARE(rows.last(), u"　　最后一段。"_s);
        QVERIFY(model->data(model->index(1), ParagraphModel::GapBeforeRole).toBool());
        QVERIFY(!model->data(model->index(2), ParagraphModel::GapBeforeRole).toBool());
        const QStringList pieces = rows.mid(1, rows.size() - 2);
        QCOMPARE(pieces.join(QString()), longParagraph());

        QList<QQuickItem *> shown = shownParagraphs();
        QVERIFY(!shown.isEmpty());
        const qreal width = shown.first()->width();
        const qreal size = m_reader->fontSize();
        QCOMPARE(shown.first()->property("font").value<QFont>().pixelSize(), int(size));
        int pieceLines = 0;
        for (const QString &piece : pieces)
            pieceLines += linesOf(piece, width, size);
        QCOMPARE(pieceLines, linesOf(longParagraph(), width, size));
        // What is on screen is laid out like that too.
        for (QQuickItem *item : shown) {
            const QString text = item->property("display").toString();
            QCOMPARE(item->property("lineCount").toInt(), linesOf(text, width, size));
        }
    }

    // Narrow and medium windows read in one column with margins of 20; a wide one keeps the
    // text to about 40 characters a line, centred, with the list beside it. Nothing overlaps.
    void layoutByWindowWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("listBeside");
        QTest::addColumn<bool>("bounded");
        QTest::newRow("420") << 420 << false << false;
        QTest::newRow("800") << 800 << false << false;
        QTest::newRow("1000") << 1000 << false << true;
        QTest::newRow("1400") << 1400 << true << true;
    }

    void layoutByWindowWidth()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, listBeside);
        QFETCH(bool, bounded);
        resizeWindow(windowWidth);
        while (m_reader->fontSize() > ReaderController::DefaultFontSize)
            m_reader->decreaseFont();
        QTest::qWait(100);
        QVERIFY(m_reader->reading());

        QQuickItem *reading = find(u"chapterReading"_s);
        QQuickItem *list = find(u"chapterList"_s);
        QQuickItem *text = find(u"chapterText"_s);
        QVERIFY(reading->isVisible());
        QCOMPARE(list->isVisible(), listBeside);
        QCOMPARE(find(u"contentsButton"_s)->isVisible(), !listBeside);
        const QRectF page = sceneRect(m_page);
        const QRectF readingRect = sceneRect(reading);
        QVERIFY(page.contains(readingRect));
        if (listBeside) {
            const QRectF listRect = sceneRect(list);
            QVERIFY(page.contains(listRect));
            QVERIFY2(listRect.right() <= readingRect.left(), "the list and the text overlap");
            QVERIFY(listRect.width() >= 280);
            QCOMPARE(listRect.height(), readingRect.height());
        } else {
            QCOMPARE(readingRect, sceneRect(reading->parentItem())); // the page's whole body
        }

        const QList<QQuickItem *> shown = shownParagraphs();
        QVERIFY(!shown.isEmpty());
        const qreal size = m_reader->fontSize();
        for (QQuickItem *item : shown) {
            const QRectF r = sceneRect(item);
            const qreal left = r.left() - readingRect.left();
            const qreal right = readingRect.right() - r.right();
            if (bounded) {
                QVERIFY2(r.width() >= 38 * size && r.width() <= 42 * size,
                         qPrintable(QString::number(r.width())));
                QVERIFY2(qAbs(left - right) <= 1, qPrintable(u"%1 %2"_s.arg(left).arg(right))); // centred
            } else {
                QCOMPARE(left, 20.0);
                QCOMPARE(r.width(), text->width() - 40);
            }
            // The lines themselves keep to the column.
            QVERIFY(item->property("contentWidth").toReal() <= r.width() + 0.5);
        }

        // The bar's controls each have their own place.
        QList<QRectF> controls;
        for (const char *name : {"previousButton", "chapterCounter", "nextButton", "contentsButton",
                                 "refreshChapterButton", "smallerButton", "largerButton"}) {
            QQuickItem *item = find(QString::fromLatin1(name));
            QVERIFY(item);
            if (item->isVisible())
                controls << sceneRect(item);
        }
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QVERIFY(readingRect.contains(controls[i]));
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!controls[i].intersects(controls[j]), "two controls of the bar overlap");
        }
    }

    // The place in the text is a character offset: a new text size cuts the long paragraph
    // anew, and the reader stays where they were; "继续阅读" brings them back there.
    void placeSurvivesNewCuts()
    {
        resizeWindow(420);
        while (m_reader->fontSize() > ReaderController::DefaultFontSize)
            m_reader->decreaseFont();
        QTest::qWait(100);
        QQuickItem *view = find(u"chapterText"_s);
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(m_window, Qt::Key_PageDown);
            QTest::qWait(20);
        }
        const qreal saved = m_reader->savedOffset();
        QVERIFY2(saved > 2000, qPrintable(QString::number(saved))); // well into the long paragraph
        const auto shownOffset = [view] {
            QVariant offset;
            QMetaObject::invokeMethod(view, "readingOffset", Q_RETURN_ARG(QVariant, offset));
            return offset.toReal();
        };
        QVERIFY(qAbs(shownOffset() - saved) < 1);

        const int rowsBefore = m_reader->paragraphs()->rowCount();
        m_reader->increaseFont();
        m_reader->increaseFont();
        QTest::qWait(200);
        QVERIFY(m_reader->paragraphs()->rowCount() != rowsBefore || m_reader->paragraphs()->finished());
        // Within a line or so of where the reader was.
        QVERIFY2(qAbs(shownOffset() - saved) < 40, qPrintable(u"%1 %2"_s.arg(shownOffset()).arg(saved)));

        m_reader->showList();
        QTRY_VERIFY(find(u"continueReading"_s)->isVisible());
        m_reader->continueReading();
        QTRY_VERIFY(!m_reader->chapterLoading());
        QTRY_VERIFY2(qAbs(shownOffset() - saved) < 40, qPrintable(u"%1 %2"_s.arg(shownOffset()).arg(saved)));
        while (m_reader->fontSize() > ReaderController::DefaultFontSize)
            m_reader->decreaseFont();
    }

    // With the list beside the text there is no list state to go back to: Esc closes the
    // reader, and F5 reloads the list while a chapter stays open.
    void wideKeys()
    {
        resizeWindow(1400);
        QVERIFY(m_reader->reading());
        QTRY_VERIFY(find(u"reloadButton"_s)->isVisible());
        const int loads = m_listLoads;
        QTest::keyClick(m_window, Qt::Key_F5);
        QTRY_COMPARE(m_listLoads, loads + 1);
        QTRY_VERIFY(!m_reader->loading());
        QVERIFY(m_reader->reading());
        QVERIFY(find(u"chapterReading"_s)->isVisible());

        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(settlePageStack(m_window, 1));
        m_page = nullptr;
    }

    // A task ID beyond 2^53 (no JS number holds it) reaches the reader unchanged: the page
    // takes it as text.
    void largeTaskIdReachesTheReader()
    {
        Navigator::shared().open(u"ReaderView"_s, {{u"taskId"_s, u"9007199254740993"_s}});
        QVERIFY(settlePageStack(m_window, 2));
        QQuickItem *page = findNamed(m_window, u"readerView"_s);
        QVERIFY(page);
        auto *reader = qobject_cast<ReaderController *>(page->property("controller").value<QObject *>());
        QVERIFY(reader);
        QCOMPARE(reader->taskId(), Q_INT64_C(9007199254740993));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(settlePageStack(m_window, 1));
    }
};

QTEST_MAIN(ReaderViewTest)
#include "tst_readerview.moc"
