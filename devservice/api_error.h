#pragma once

#include <QString>

namespace devservice {

// A refused request: thrown by handlers and turned into a JSON {"error": message} reply.
struct ApiError {
    int status;
    QString message;
};

} // namespace devservice
