#pragma once

#include <QByteArray>

namespace devservice {

struct Book;

// A PNG cover drawn from the book's title, author and genre (300 × 400 pixels).
QByteArray drawCover(const Book &book);

} // namespace devservice
