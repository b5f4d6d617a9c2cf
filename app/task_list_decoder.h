#pragma once

// The task list is the largest reply the client reads, and it is read again on every refresh,
// so it has a reader of its own that goes from the body bytes straight to the records with no
// JSON document in between.
//
// The general path (ApiService::decode with TaskListResponse::fromJson) stays the definition
// of the outcome. The reader settles only what it fully understands: well-formed JSON whose
// fields all have their expected types and whose kept numbers are plain integers. Everything
// else (any syntax error, a mistyped field, an unusual number, a byte order mark, ...) is left
// to the general path, so the two give the same records or the same failure for every input.

#include "api_service.h"
#include "models.h"

#include <QByteArrayView>
#include <optional>

// The task list in the bytes of a successful reply, or nothing when the reader leaves these
// bytes to the general path. A value is always exactly the record the general path builds.
std::optional<TaskListResponse> readTaskList(QByteArrayView body);

// The task list of any reply, with the outcome of
// ApiService::decode(reply, &TaskListResponse::fromJson): the reader for 2xx replies it
// settles, the general path for the rest.
TaskListResponse decodeTaskList(const HttpReply &reply);
