#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

class AppState;
class QQmlEngine;
class QJSEngine;

// Loads the public site configuration into AppState: at start-up, when an administrator has
// saved the settings, on request (F5, a click on the failed site line), and again by itself
// when the service answers any request after the last load could not reach it.
class SiteInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)

public:
    static SiteInfo &shared();
    static SiteInfo *create(QQmlEngine *, QJSEngine *);
    // Tests: a loader of its own state instance.
    explicit SiteInfo(AppState &state, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    // The last load failed (the configuration shown, if any, is an older one).
    bool failed() const { return m_failed; }

    // Fetches the configuration and stores it; never fails (a failure sets `failed`). A load
    // asked for while one runs is made once that one ends, so the newest settings win.
    QCoro::Task<> load();
    Q_INVOKABLE void reload();

signals:
    void statusChanged();

private:
    void onRequestSucceeded();

    AppState &m_state;
    bool m_loading = false;
    bool m_failed = false;
    bool m_again = false;
    bool m_unreachable = false; // the last load failed without an answer
};
