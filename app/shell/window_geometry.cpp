/*
 * Saves and restores a window's geometry through a preference store. restoreAndShow reads the
 * saved rectangle and maximised flag, fits the rectangle onto the current screens, shows the
 * window and then starts tracking. After that, each move, resize or visibility change reaches
 * scheduleSave, which takes a snapshot and restarts a single-shot timer. The timeout, an explicit
 * call or application quit runs save, which writes only when a snapshot was taken since the last
 * write.
 */
#include "shell/window_geometry.h"

#include "common/errors.h"
#include "common/logging.h"
#include "state/app_state.h"
#include "state/stores.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

namespace {

// The 64-bit product keeps a large width times height from overflowing int; an invalid rectangle,
// such as an empty intersection, counts as 0.
qint64 area(const QRect &r) { return r.isValid() ? qint64(r.width()) * r.height() : 0; }

} // namespace

WindowGeometry::WindowGeometry(QObject *parent) : QObject(parent)
{
    m_saveTimer.setSingleShot(true);
    // Each change restarts the timer, so a drag or resize writes once, 400 ms after the last
    // change.
    m_saveTimer.setInterval(400);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowGeometry::save);
    // The last change may still be waiting when the application ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowGeometry::save);
}

QRect WindowGeometry::clampToScreens(const QRect &saved, const QList<QRect> &screens, const QMargins &frame)
{
    if (screens.isEmpty() || !saved.isValid())
        return saved;
    // Checked with the frame added, so the title bar and borders must fit on the screen too.
    const QRect outer = saved.marginsAdded(frame);
    for (const QRect &screen : screens) {
        if (screen.contains(outer))
            return saved;
    }
    QRect target = screens.first();
    // Starting at 0 with a strict comparison keeps the first screen as the target when none
    // overlaps; restoreAndShow puts the primary screen first.
    qint64 best = 0;
    for (const QRect &screen : screens) {
        if (const qint64 overlap = area(screen.intersected(outer)); overlap > best) {
            best = overlap;
            target = screen;
        }
    }
    const QRect room = target.marginsRemoved(frame);
    const QSize size = saved.size().boundedTo(room.size());
    // The upper bound is the last left edge at which the width still fits: room 0..1919 and width
    // 800 give x at most 1120.
    const int x = std::clamp(saved.x(), room.left(), room.right() - size.width() + 1);
    const int y = std::clamp(saved.y(), room.top(), room.bottom() - size.height() + 1);
    return {QPoint(x, y), size};
}

void WindowGeometry::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    // The old window's connections go first, so its later moves are no longer saved.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        for (auto signal :
             {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
            connect(m_window, signal, this, &WindowGeometry::scheduleSave);
        connect(m_window, &QWindow::visibilityChanged, this, &WindowGeometry::scheduleSave);
    }
    emit windowChanged();
}

PreferenceStore &WindowGeometry::store() const
{
    return m_store ? *m_store : AppState::shared().preferences();
}

void WindowGeometry::restoreAndShow()
{
    if (!m_window)
        return;
    bool maximized = false;
    try {
        const QVariant saved = store().readValue(GeometryKey);
        if (saved.canConvert<QRect>() && saved.toRect().isValid()) {
            QList<QRect> screens;
            if (QScreen *primary = QGuiApplication::primaryScreen())
                screens << primary->availableGeometry();
            for (QScreen *screen : QGuiApplication::screens()) {
                if (screen != QGuiApplication::primaryScreen())
                    screens << screen->availableGeometry();
            }
            QRect rect = clampToScreens(saved.toRect(), screens);
            // Never below the window's minimum size, even if that reaches past the screen again.
            rect.setSize(rect.size().expandedTo(m_window->minimumSize()));
            m_window->setGeometry(rect);
        }
        maximized = store().readValue(MaximizedKey).toBool();
    } catch (const std::exception &e) {
        // Unreadable preferences cost the remembered geometry only: the first-start size is used.
        qCDebug(lcUi) << "window geometry not restored:" << errorText(e);
    }
    if (maximized)
        m_window->showMaximized();
    else
        m_window->show();
    // Changes signalled before this point, by setGeometry and show, are ignored by scheduleSave.
    m_tracking = true;
}

void WindowGeometry::scheduleSave()
{
    if (!m_tracking || !m_window)
        return;
    // Taken now: by the time the timer fires a closing window may already be hidden.
    switch (m_window->visibility()) {
    case QWindow::Windowed:
        m_normal = m_window->geometry();
        m_maximized = false;
        break;
    // m_normal keeps the last windowed geometry, which is written as the size to restore to.
    case QWindow::Maximized: m_maximized = true; break;
    default:
        // Minimised, full screen or hidden: nothing worth bringing back next time.
        return;
    }
    m_dirty = true;
    m_saveTimer.start();
}

void WindowGeometry::save()
{
    m_saveTimer.stop();
    if (!m_dirty)
        return;
    m_dirty = false;
    try {
        // A maximised window keeps the last normal geometry, for when it is restored.
        if (m_normal.isValid())
            store().writeValue(GeometryKey, m_normal);
        store().writeValue(MaximizedKey, m_maximized);
    } catch (const std::exception &e) {
        // The window works as before; only the next start opens it at the first-start size.
        qCDebug(lcUi) << "window geometry not saved:" << errorText(e);
    }
}
