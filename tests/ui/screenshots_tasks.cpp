// Pictures of the tasks screen (filled in with the screen itself).
#include "shooter.h"

std::optional<TestServer::Response> tasksRoute(const TestServer::Request &) { return std::nullopt; }

void shootTasksScenes(Shooter &, const QString &) {}
