#pragma once

#include <QString>

namespace devservice {

// The family used for Chinese text in covers and PDF files: a known CJK family when one is
// installed, otherwise any family that supports Simplified Chinese. Needs a QGuiApplication.
QString cjkFontFamily();

} // namespace devservice
