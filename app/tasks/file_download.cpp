#include "tasks/file_download.h"

#include "net/api_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryFile>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

QString sanitizeFilename(const QString &name)
{
    QString text = name.trimmed();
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
    return text.isEmpty() ? u"book"_s : text;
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

QCoro::Task<std::unique_ptr<QTemporaryFile>> fetchToTemporaryFile(QUrl url, int inactivityMs)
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
    std::optional<int> refusedStatus;
    QString writeFailure;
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
        const QByteArray chunk = reply->readAll();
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
    if (reply->error() != QNetworkReply::NoError)
        throw TransportError(transportText(*reply));
    const QByteArray rest = reply->readAll();
    if (file->write(rest) != rest.size() || !file->flush())
        throw SaveError(u"无法写入临时文件：%1"_s.arg(file->errorString()));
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
