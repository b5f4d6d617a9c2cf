#pragma once

// Saving a finished task's file: the name it is offered under, where it is fetched from, the
// fetch itself and the write.

#include "common/errors.h"
#include "net/models.h"

#include <QFuture>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QTemporaryFile;

// The longest name sanitizeFilename gives, in UTF-8 bytes; with the extension added the name
// stays well inside the 255 bytes file systems allow.
inline constexpr qsizetype MaximumNameBytes = 200;

// A title made safe as a file name; never empty. Path separators and the characters Windows
// refuses become "_", as do control and bidi-control characters; leading dots and blanks,
// and trailing ones (which Windows drops), go; a Windows device name gets a "_" in front; a
// long name is cut to MaximumNameBytes at a character boundary, keeping a short extension.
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

class QNetworkReply;

// The largest file a save accepts; a larger body is refused as soon as it is seen.
inline constexpr qint64 MaximumDownloadBytes = qint64(1) << 30;

// Fetches `url` with a plain GET on a connection of its own, without cookies or any header of
// the service client, into a temporary file (the bytes go to disk as they arrive, through a
// small read buffer, so memory stays flat whatever the speed). A status other than 200 fails
// with "Exception: 下载失败 (status)"; a transport failure with its text; a body beyond
// `maximumBytes` or cut before its declared length with a SaveError saying so. The request
// fails after `inactivityMs` without a byte; a slow but moving transfer goes on. `started`
// is told the reply, so that the caller can abort it (which ends here with the reply's
// cancel error).
QCoro::Task<std::unique_ptr<QTemporaryFile>>
fetchToTemporaryFile(QUrl url, int inactivityMs, std::function<void(QNetworkReply *)> started = {},
                     qint64 maximumBytes = MaximumDownloadBytes);

// Writes everything `source` holds to `path` through QSaveFile: an existing file is replaced
// only when every byte is written, and a failed write leaves no new file behind.
void writeFileAtomically(QIODevice &source, const QString &path);
// The same on a worker thread: the future gives the failure's text, or a null string when the
// file was written. `source` must stay alive and unused until the future ends.
QFuture<QString> writeFileInBackground(QIODevice *source, const QString &path);
