#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

// The root component's state: `ready` turns true once the start-up sequence has run, and the
// window then shows the root view instead of the splash. The sequence starts by itself when
// the component is complete.
class TarvoApp : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit TarvoApp(QObject *parent = nullptr);

    bool ready() const { return m_ready; }

    // Restores the session, then loads the site configuration; never fails.
    QCoro::Task<> bootstrap();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void readyChanged();

private:
    bool m_ready = false;
    bool m_started = false;
};
