#pragma once

#include <QString>

namespace devservice {

// Looks at the files of the SQLite database `path` (and its write-ahead log `path`-wal) before
// SQLite opens them, because SQLite itself would quietly start afresh: an empty file is an empty
// database to it, and a log it cannot apply is discarded (deleted at the next close). Returns
// why the files must not be opened, naming them, or an empty text when SQLite may open them.
// Reads only; nothing is changed.
QString existingDatabaseProblem(const QString &path);

// The database file is missing: a write-ahead log left beside it belongs to data that is gone
// and must not be applied to a new database. Empty text when there is none.
QString orphanLogProblem(const QString &path);

} // namespace devservice
