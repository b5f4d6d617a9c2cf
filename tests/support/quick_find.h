#pragma once

#include <QQuickItem>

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
