#pragma once

// Saving a finished task's file: the name it is offered under, where it is fetched from, the
// fetch itself and the write.

#include "common/errors.h"
#include "net/models.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QIODevice;
class QTemporaryFile;

// A title made safe as a file name; never empty.
QString sanitizeFilename(const QString &name);
// "epub", "pdf" or "txt" for a task format, compared without regard to case.
QString extensionFor(const std::optional<QString> &format);

// What the save dialog is opened with.
struct SaveDialogOptions {
    QString suggestedName;
    QString filterLabel; // the task's format as received, or "file"
    QString extension;
    QString mimeType;
    // The dialog's one name filter, e.g. "EPUB (*.epub)".
    QString nameFilter() const;
    bool operator==(const SaveDialogOptions &) const = default;
};
SaveDialogOptions saveDialogOptions(const DownloadTask &task);

// A failure of the save itself (refused status, unwritable file); its text is shown as it is.
class SaveError : public TarvoError {
public:
    using TarvoError::TarvoError;
};


// Fetches `url` with a plain GET on a connection of its own, without cookies or any header of
// the service client, into a temporary file (the bytes go to disk as they arrive). A status
// other than 200 fails with "Exception: 下载失败 (status)"; a transport failure with its
// text. The request fails after `inactivityMs` without a byte; a slow but moving transfer
// goes on.
QCoro::Task<std::unique_ptr<QTemporaryFile>> fetchToTemporaryFile(QUrl url, int inactivityMs);

// Writes everything `source` holds to `path` through QSaveFile: an existing file is replaced
// only when every byte is written, and a failed write leaves no new file behind.
void writeFileAtomically(QIODevice &source, const QString &path);
