#pragma once

#include <QString>

// Text written by others (a title, a user name) inside a sentence of ours, isolated between
// FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that its direction, right-to-left
// overrides included, stays inside it and cannot reorder the words around it. A stray POP
// DIRECTIONAL ISOLATE in the text would close the isolate early; it is dropped. (Bidi.js does
// the same for sentences built in QML.)
QString bidiIsolate(const QString &text);
