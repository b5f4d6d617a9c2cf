#include "tasks/file_download.h"

#include "net/api_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

namespace {

// Characters no file name should carry: C0 and C1 controls (NUL included) and the bidi
// controls that make a name read differently from what it is.
bool isControlOrBidi(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f
           || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Windows' reserved device names, also with an extension ("con.txt").
bool isDeviceName(const QString &name)
{
    const QString base = name.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList devices{u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s};
    if (devices.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith("COM"_L1) || base.startsWith("LPT"_L1)) && base[3] >= u'1'
           && base[3] <= u'9';
}

// Cuts `text` to at most `bytes` UTF-8 bytes, at a character boundary.
QString cutToUtf8Bytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = QStringView(text).mid(end, units).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += units;
    }
    return text.left(end);
}

void chopTrailingDotsAndSpaces(QString &text)
{
    while (!text.isEmpty() && (text.back() == u'.' || text.back().isSpace()))
        text.chop(1);
}

} // namespace

QString sanitizeFilename(const QString &name)
{
    QString text;
    text.reserve(name.size());
    for (const char32_t c : QStringView(name).toUcs4())
        text += isControlOrBidi(c) ? QString(u'_') : QString::fromUcs4(&c, 1);
    text = text.trimmed();
    text.replace(u'\\', u'/');
    if (const qsizetype slash = text.lastIndexOf(u'/'); slash >= 0)
        text = text.mid(slash + 1);
    for (QChar &c : text) {
        if (QStringView(u"\\/:*?\"<>|").contains(c))
            c = u'_';
    }
    text.replace(u".."_s, u"_"_s);
    qsizetype lead = 0;
    while (lead < text.size() && (text[lead] == u'.' || text[lead].isSpace()))
        ++lead;
    text.remove(0, lead);
    // Windows drops trailing dots and spaces, so a name ending in them names another file.
    chopTrailingDotsAndSpaces(text);
    if (text.toUtf8().size() > MaximumNameBytes) {
        // Keep a short extension of the title itself ("setup.exe") and cut the stem.
        const qsizetype dot = text.lastIndexOf(u'.');
        const QString ext = dot > 0 && text.size() - dot <= 16 ? text.mid(dot) : QString();
        const QString stem = ext.isEmpty() ? text : text.left(dot);
        text = cutToUtf8Bytes(stem, MaximumNameBytes - ext.toUtf8().size());
        chopTrailingDotsAndSpaces(text);
        text += ext;
    }
    if (text.isEmpty())
        return u"book"_s;
    if (isDeviceName(text))
        text.prepend(u'_');
    return text;
}

QString extensionFor(const std::optional<QString> &format)
{
    const QString lower = format.value_or(QString()).toLower();
    if (lower == "epub"_L1 || lower == "pdf"_L1)
        return lower;
    return u"txt"_s;
}

QString SaveDialogOptions::nameFilter() const { return filterLabel + u" (*."_s + extension + u')'; }

SaveDialogOptions saveDialogOptions(const DownloadTask &task)
{
    SaveDialogOptions options;
    options.extension = extensionFor(task.format);
    const QString title = task.title ? *task.title : u"book_"_s + QString::number(task.id);
    options.suggestedName = sanitizeFilename(title) + u'.' + options.extension;
    options.filterLabel = task.format.value_or(u"file"_s);
    options.mimeType = options.extension == "pdf"_L1 ? u"application/pdf"_s : u"application/octet-stream"_s;
    return options;
}

QCoro::Task<std::unique_ptr<QTemporaryFile>>
fetchToTemporaryFile(QUrl url, int inactivityMs, std::function<void(QNetworkReply *)> started,
                     qint64 maximumBytes)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        throw SaveError(u"无法创建临时文件：%1"_s.arg(file->errorString()));

    // A manager of its own: nothing of the service client's session (cookies, connections)
    // is shared, and the connection goes with the manager when this request ends. The reply
    // resumes this coroutine from inside its own signal, so both go later, not here.
    struct DeleteLater {
        void operator()(QObject *o) const { o->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    manager->setCookieJar(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Counts from the last byte received, so only a stalled transfer ends here.
    request.setTransferTimeout(inactivityMs);

    QNetworkReply *reply = manager->get(request); // a child of the manager
    // The reply holds at most this much before the bytes are written out; at full speed the
    // transfer waits for the disk rather than growing in memory.
    reply->setReadBufferSize(256 * 1024);
    if (started)
        started(reply);
    std::optional<int> refusedStatus;
    QString writeFailure;
    const QString tooLarge = u"文件过大（超过 %1 MiB），已停止接收"_s.arg(maximumBytes / (1024 * 1024));
    auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
    auto stop = [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
        if (refusedStatus || !writeFailure.isEmpty())
            return;
        if (const QVariant code = status(); code.isValid() && code.toInt() != 200) {
            // The body of a refusal is of no use: stop receiving it.
            refusedStatus = code.toInt();
            stop();
            return;
        }
        if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            length.isValid() && length.toLongLong() > maximumBytes) {
            writeFailure = tooLarge;
            stop();
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (file->size() + chunk.size() > maximumBytes) {
            writeFailure = tooLarge;
            stop();
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            writeFailure = u"无法写入临时文件：%1"_s.arg(file->errorString());
            stop();
        }
    });

    co_await reply;
    QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);

    if (!refusedStatus && writeFailure.isEmpty()) {
        if (const QVariant code = status(); code.isValid() && code.toInt() != 200)
            refusedStatus = code.toInt();
    }
    if (refusedStatus)
        throw SaveError(u"Exception: 下载失败 (%1)"_s.arg(*refusedStatus));
    if (!writeFailure.isEmpty())
        throw SaveError(writeFailure);
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray rest = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    if (file->size() + rest.size() > maximumBytes)
        throw SaveError(tooLarge);
    if (file->write(rest) != rest.size() || !file->flush())
        throw SaveError(u"无法写入临时文件：%1"_s.arg(file->errorString()));
    // A connection closed before the declared length is a cut file, whatever the transport
    // made of it.
    const bool cut = declared.isValid() && file->size() < declared.toLongLong();
    if (cut && reply->error() != QNetworkReply::OperationCanceledError)
        throw SaveError(u"文件不完整（服务器提前断开）"_s);
    if (reply->error() != QNetworkReply::NoError)
        throw TransportError(transportText(*reply));
    file->seek(0);
    co_return file;
}

void writeFileAtomically(QIODevice &source, const QString &path)
{
    QSaveFile out(path);
    auto fail = [&] { return SaveError(u"无法写入文件：%1"_s.arg(out.errorString())); };
    if (!out.open(QIODevice::WriteOnly))
        throw fail();
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            throw SaveError(u"无法读取已下载的内容：%1"_s.arg(source.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            throw fail();
    }
    if (!out.commit())
        throw fail();
}

QFuture<QString> writeFileInBackground(QIODevice *source, const QString &path)
{
    // The failure travels back as a text: exceptions do not cross the future.
    return QtConcurrent::run([source, path]() -> QString {
        try {
            writeFileAtomically(*source, path);
            return {};
        } catch (const SaveError &e) {
            return e.text();
        }
    });
}
