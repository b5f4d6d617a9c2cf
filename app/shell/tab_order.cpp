/*
 * Moves a QML item just before or after a sibling with stackBefore or stackAfter; nothing happens
 * unless the two items differ and share a non-null parent.
 */
#include "shell/tab_order.h"

#include <QQuickItem>

void TabOrder::placeBefore(QQuickItem *item, QQuickItem *other)
{
    if (item && other && item != other && item->parentItem() && item->parentItem() == other->parentItem())
        item->stackBefore(other);
}

void TabOrder::placeAfter(QQuickItem *item, QQuickItem *other)
{
    if (item && other && item != other && item->parentItem() && item->parentItem() == other->parentItem())
        item->stackAfter(other);
}
