#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The first item named `name` below `item` in the visual tree. Delegates of a Repeater
// have no object parent, so findChild alone does not reach them.
inline QQuickItem *findItemByName(QQuickItem *item, const QString &name)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItemByName(child, name))
            return found;
    }
    return nullptr;
}

// By object name below `under` (the window's items when null): the object tree first, then
// the visual tree.
inline QQuickItem *findNamed(QQuickWindow *window, const QString &name, QObject *under = nullptr)
{
    QObject *root = under ? under : window;
    if (auto *found = root->findChild<QQuickItem *>(name))
        return found;
    auto *start = qobject_cast<QQuickItem *>(root);
    return findItemByName(start ? start : window->contentItem(), name);
}

// Clicks the centre of a visible item, as a person would; fails the calling test otherwise.
inline void clickItem(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY2(item->isVisible(), qPrintable(item->objectName()));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// Waits for the window's page stack to hold `depth` pages with no transition running.
inline bool settlePageStack(QQuickWindow *window, int depth)
{
    QObject *stack = window->findChild<QObject *>(QStringLiteral("pageStack"));
    return stack && QTest::qWaitFor([&] {
               return stack->property("depth").toInt() == depth && !stack->property("busy").toBool();
           });
}
