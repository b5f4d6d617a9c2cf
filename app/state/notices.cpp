/*
 * Each show call emits requested with the text, a duration and an optional button label. showSaved
 * also remembers a path, which triggerAction later reveals.
 */
#include "state/notices.h"

#include "common/bidi.h"
#include "common/file_reveal.h"

using namespace Qt::StringLiterals;

#include <QQmlEngine>

Notices &Notices::shared()
{
    static auto *instance = new Notices;
    return *instance;
}

Notices *Notices::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void Notices::show(const QString &text, int durationMs)
{
    // Cleared so that a plain notice replacing a saved-file notice leaves no stale action for
    // triggerAction.
    m_actionPath.clear();
    emit requested(text, durationMs > 0 ? durationMs : DefaultDurationMs, QString());
}

void Notices::showSubmitted(const QString &title, std::optional<qint64> position)
{
    show(submittedText(title, position), SubmittedDurationMs);
}

void Notices::showSaved(const QString &text, const QString &path)
{
    m_actionPath = path;
    emit requested(text, ActionDurationMs, u"打开文件夹"_s);
}

void Notices::triggerAction()
{
    if (m_actionPath.isEmpty())
        return;
    revealFile(m_actionPath);
}

QString Notices::submittedText(const QString &title, std::optional<qint64> position)
{
    QString text = u"已提交："_s + bidiIsolate(title);
    // Positions that are missing, zero, negative or above 100 million are left out of the text.
    if (position && *position >= 1 && *position <= 100'000'000)
        text += u"（队列位置 #"_s + QString::number(*position) + u"）"_s;
    return text;
}
