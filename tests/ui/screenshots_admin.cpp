// Pictures of the admin screen (filled in with the screen itself).
#include "shooter.h"

std::optional<TestServer::Response> adminRoute(const TestServer::Request &) { return std::nullopt; }

void shootAdminScenes(Shooter &, const QString &) {}
