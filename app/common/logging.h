#pragma once

#include <QLoggingCategory>

// One category per subsystem. Messages go out at debug level, which is off unless switched on
// (QT_LOGGING_RULES="tarvo.*.debug=true"), so a normal run prints nothing. Never log a cookie,
// a password, a token or a request or reply body.
Q_DECLARE_LOGGING_CATEGORY(lcHttp) // the service client: method, path, status
Q_DECLARE_LOGGING_CATEGORY(lcState) // session restore and persistence
Q_DECLARE_LOGGING_CATEGORY(lcUi) // screens: failures shown or deliberately ignored
