#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Bottom notices: an operation asks for one here; the one BottomNotice of the window
// shows it. A new request replaces the notice on screen.
class Notices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int DefaultDurationMs = 4000;

    static Notices &shared();
    static Notices *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void show(const QString &text, int durationMs = DefaultDurationMs);

signals:
    void requested(const QString &text, int durationMs);

private:
    Notices() = default;
};
