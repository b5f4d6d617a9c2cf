#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class PreferenceStore;

// Remembers the window's size, position and maximised state in the profile's preferences
// and brings them back at the next start, on a screen that still exists. The window shows
// itself through `restoreAndShow`; until something was saved it keeps the size it was given.
class WindowGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    static inline const QString GeometryKey = QStringLiteral("tarvo_window/geometry");
    static inline const QString MaximizedKey = QStringLiteral("tarvo_window/maximized");
    // Room for the title bar and borders while the window manager has not said how much it
    // needs (before the window is first shown).
    static constexpr QMargins AssumedFrame{8, 32, 8, 8};

    explicit WindowGeometry(QObject *parent = nullptr);

    // Where a window saved at `saved` (its inner geometry, without the frame) may open, given
    // the available areas of the screens there are now, the primary first. It stays where it
    // was when its frame lies wholly on one screen; otherwise it moves onto the screen it
    // overlaps most (the primary when it overlaps none, as after unplugging its monitor),
    // shrunk to fit that screen, frame included. Without screens nothing changes.
    static QRect clampToScreens(const QRect &saved, const QList<QRect> &screens,
                                const QMargins &frame = AssumedFrame);

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

    // Tests: another store than the profile's.
    void setStore(PreferenceStore *store) { m_store = store; }

    // Puts the window where it was last time (clamped to the screens) and shows it,
    // maximised if it was; from then on every change is saved (a moment after it settles).
    Q_INVOKABLE void restoreAndShow();
    // Writes what changed since the last save now (it is written a moment after each change
    // anyway): the size and position of the window when it was last normal, and whether it
    // is maximised.
    Q_INVOKABLE void save();

signals:
    void windowChanged();

private:
    PreferenceStore &store() const;
    void scheduleSave();

    QPointer<QQuickWindow> m_window;
    PreferenceStore *m_store = nullptr;
    QTimer m_saveTimer;
    bool m_tracking = false;
    bool m_dirty = false;
    QRect m_normal;
    bool m_maximized = false;
};
