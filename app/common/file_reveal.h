#pragma once

#include <QString>

// Shows a saved file in the platform's file manager: selected in its folder where the
// platform allows it (Explorer on Windows, a file manager that speaks org.freedesktop.
// FileManager1 on Linux), otherwise the folder is opened. Returns at once; a failure is logged.
void revealFile(const QString &path);
