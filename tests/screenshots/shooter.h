#pragma once
// The camera of tarvo_screenshots: finds items by object name, drives the window with
// simulated clicks and key presses, and saves pictures. Each screen's scenes live in a
// file of their own (screenshots_<screen>.cpp) and use only this.

#include "quick_find.h"
#include "test_server.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

// Types ASCII text into the focused item (QTest has keyClicks only for widgets).
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

class Shooter {
public:
    Shooter(QQuickWindow *window, QString dir) : m_window(window), m_dir(std::move(dir)) {}

    // By object name, in the object tree and then in the visual tree (delegates of a
    // Repeater have no object parent).
    QQuickItem *find(const QString &name, QObject *under = nullptr) const
    {
        return findNamed(m_window, name, under);
    }

    bool click(QQuickItem *item)
    {
        if (!item || !item->isVisible()) {
            std::fprintf(stderr, "screenshots: cannot click %s\n",
                         item ? qPrintable(item->objectName()) : "(missing item)");
            m_failed = true;
            return false;
        }
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }

    void type(QQuickItem *field, const QString &text)
    {
        if (click(field))
            typeText(m_window, text);
    }

    void settle(int ms = 450) { QTest::qWait(ms); }

    void shoot(const QString &name)
    {
        const QString path = QDir(m_dir).filePath(name + u".png"_s);
        if (!m_window->grabWindow().save(path)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
            m_failed = true;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }

    bool failed() const { return m_failed; }

private:
    QQuickWindow *m_window;
    QString m_dir;
    bool m_failed = false;
};

// Each screen's scenes: a route answering the requests its pictures need (std::nullopt for
// requests it does not know), and the pictures themselves, taken while signed in as an
// administrator. Defined in screenshots_<screen>.cpp.
std::optional<TestServer::Response> searchRoute(const TestServer::Request &request);
void shootSearchScenes(Shooter &s, const QString &theme);
std::optional<TestServer::Response> tasksRoute(const TestServer::Request &request);
void shootTasksScenes(Shooter &s, const QString &theme);
std::optional<TestServer::Response> adminRoute(const TestServer::Request &request);
void shootAdminScenes(Shooter &s, const QString &theme);
// The wide window, the grids and the focus rings; defined in screenshots_wide.cpp.
void shootWideScenes(Shooter &s, const QString &theme);
// The reader beyond its first look (screenshots_reader.cpp); its route is asked first.
std::optional<TestServer::Response> readerRoute(const TestServer::Request &request);
void shootReaderScenes(Shooter &s, const QString &theme);
