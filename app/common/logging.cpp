/*
 * Defines the declared categories; QtInfoMsg leaves their debug messages off by default.
 */
#include "common/logging.h"

Q_LOGGING_CATEGORY(lcHttp, "tarvo.http", QtInfoMsg)
Q_LOGGING_CATEGORY(lcState, "tarvo.state", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "tarvo.ui", QtInfoMsg)
