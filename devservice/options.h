#pragma once

#include <QString>
#include <QStringList>

namespace devservice {

struct Options {
    int port = 8787; // 0: any free port
    QString adminName; // empty: no administrator is set up at start
    QString dataDir; // empty: state in memory only
    int chapterMs = 300; // time to fetch one chapter
    int workers = 3; // tasks running at once
    qint64 hourMs = 3600000; // length of one hour of download_ttl_hours
    bool verbose = false;
};

// Parses the command line; on failure returns false with a Chinese message in *error.
bool parseOptions(const QStringList &arguments, Options *options, QString *error);
QString usageText();

} // namespace devservice
