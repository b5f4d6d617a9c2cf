#pragma once

#include <QString>

namespace devservice {

// One line on standard output, flushed at once so that a parent process sees it immediately.
// Never pass passwords, cookie values or session tokens here.
void logLine(const QString &line);

} // namespace devservice
