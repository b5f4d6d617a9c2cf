#pragma once

#include <QObject>

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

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

    // How long the notice of a submission stays.
    static constexpr int SubmittedDurationMs = 3000;

    // How long a notice with an action stays: long enough to read it and reach the button.
    static constexpr int ActionDurationMs = 10'000;

    Q_INVOKABLE void show(const QString &text, int durationMs = DefaultDurationMs);
    // The notice of a successful submission (submittedText), for SubmittedDurationMs.
    void showSubmitted(const QString &title, std::optional<qint64> position);
    // The notice of a saved file, with "打开文件夹", which shows the file in the file manager.
    void showSaved(const QString &text, const QString &path);
    // The notice's action was clicked: the folder of the last saved file is shown.
    Q_INVOKABLE void triggerAction();
    // The notice of a successful submission: "已提交：《title》" with the queue position when
    // it is a sane one.
    static QString submittedText(const QString &title, std::optional<qint64> position);

signals:
    // actionText: the label of the notice's button, empty for none.
    void requested(const QString &text, int durationMs, const QString &actionText);

private:
    Notices() = default;
    QString m_actionPath;
};
