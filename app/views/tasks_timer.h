#pragma once

#include <chrono>
#include <functional>

class QTimer;

// The one process-wide repeating timer of the task list. Starting it again replaces the
// running timer, so there is never more than one.
class TimerHelper {
public:
    static constexpr std::chrono::milliseconds Interval{5000};

    // Runs `action` every `interval`, the first time one interval after the start; the action
    // is not waited for.
    static void start(std::function<void()> action, std::chrono::milliseconds interval = Interval);
    static void stop();
    static bool isRunning();

private:
    static QTimer *s_timer;
};
