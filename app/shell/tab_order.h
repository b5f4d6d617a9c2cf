#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Tab goes through an item's children in the order of its child list. QML cannot reorder that
// list, so screens whose reading order differs from their creation order (a page's top bar
// made after its content, a list's footer made before its rows) reorder it here. Drawing is
// unchanged where the items do not overlap or set their own z.
class TabOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Moves `item` just before (after) its sibling `other`; nothing when they are not siblings.
    Q_INVOKABLE static void placeBefore(QQuickItem *item, QQuickItem *other);
    Q_INVOKABLE static void placeAfter(QQuickItem *item, QQuickItem *other);
};
