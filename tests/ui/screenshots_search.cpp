// Pictures of the search screen (filled in with the screen itself).
#include "shooter.h"

std::optional<TestServer::Response> searchRoute(const TestServer::Request &) { return std::nullopt; }

void shootSearchScenes(Shooter &, const QString &) {}
