#include "tasks_timer.h"

#include <QTimer>

QTimer *TimerHelper::s_timer = nullptr;

void TimerHelper::start(std::function<void()> action, std::chrono::milliseconds interval)
{
    stop();
    s_timer = new QTimer;
    s_timer->setInterval(interval);
    QObject::connect(s_timer, &QTimer::timeout, s_timer, std::move(action));
    s_timer->start();
}

void TimerHelper::stop()
{
    if (!s_timer)
        return;
    // stop() may run inside the timer's own action: the timer goes once that has returned.
    s_timer->stop();
    s_timer->deleteLater();
    s_timer = nullptr;
}

bool TimerHelper::isRunning() { return s_timer != nullptr; }
