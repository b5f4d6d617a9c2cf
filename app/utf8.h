#pragma once

#include <QByteArrayView>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncation.
bool isValidUtf8(QByteArrayView bytes) noexcept;
