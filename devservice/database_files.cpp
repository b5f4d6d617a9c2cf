/*
 * Decides whether an SQLite database and its "-wal" log may be opened, using only raw reads of
 * their headers. existingDatabaseProblem runs its checks in order: empty file, database header and
 * magic, then, for a log of at least header size, log magic, version and checksum, page-size
 * agreement and WAL mode. orphanLogProblem covers a log left beside a missing database. Each
 * refusal is a message naming the paths via shown, followed by untouched's note that nothing
 * changed.
 */
#include "database_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// The SQLite file formats (sqlite.org/fileformat2.html): the database header and the
// write-ahead log header.
constexpr qsizetype kDatabaseHeaderSize = 100;
// The magic is 16 bytes including its trailing NUL, so startsWith compares all of them.
constexpr QByteArrayView kDatabaseMagic("SQLite format 3\0", 16);
constexpr qsizetype kWalHeaderSize = 32;
constexpr quint32 kWalMagicLittle = 0x377f0682;
constexpr quint32 kWalMagicBig = 0x377f0683;
constexpr quint32 kWalVersion = 3007000;

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

QString untouched(bool both)
{
    return both ? u"（两个文件都保持原样，未作任何改动）"_s : u"（文件保持原样，未作任何改动）"_s;
}

QByteArray readHead(const QString &path, qsizetype size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(size);
}

// Callers must supply at least at + 4 bytes; each call below follows a size check.
quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// The log header's checksum: SQLite's Fletcher-like sum over its first 24 bytes, read as 32-bit
// words in the byte order the magic number names.
bool walChecksumMatches(const QByteArray &header)
{
    // Any value other than the big-endian magic selects little-endian words; the magic has already
    // been checked by the caller.
    const bool big = bigEndian32(header, 0) == kWalMagicBig;
    quint32 s0 = 0;
    quint32 s1 = 0;
    // Three rounds cover bytes 0 to 23 in word pairs; the sums wrap modulo 2^32 as unsigned
    // arithmetic does. The stored sums at 24 and 28 are always read big-endian.
    for (qsizetype i = 0; i < 24; i += 8) {
        const char *p = header.constData() + i;
        const quint32 x0 = big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        const quint32 x1 = big ? qFromBigEndian<quint32>(p + 4) : qFromLittleEndian<quint32>(p + 4);
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
    return s0 == bigEndian32(header, 24) && s1 == bigEndian32(header, 28);
}

} // namespace

QString existingDatabaseProblem(const QString &path)
{
    const QString walPath = path + u"-wal"_s;
    const QFileInfo wal(walPath);
    // A missing log counts as size 0.
    const qint64 walSize = wal.exists() ? wal.size() : 0;
    const qint64 size = QFileInfo(path).size();

    if (size == 0) {
        if (walSize > 0)
            return u"数据库 %1 是空文件（0 字节），旁边的预写日志 %2（%3 字节）无法应用到空文件；服务不会用新的空数据库代替它们"_s
                       .arg(shown(path), shown(walPath), QString::number(walSize))
                   + untouched(true);
        return u"数据库 %1 是空文件（0 字节），不是服务保存的数据；服务不会用新的空数据库代替它（只有数据库文件不存在时才会新建）"_s
                   .arg(shown(path))
               + untouched(false);
    }
    const QByteArray head = readHead(path, kDatabaseHeaderSize);
    // A file shorter than 100 bytes is refused even if it starts with the magic.
    if (head.size() < kDatabaseHeaderSize || !head.startsWith(kDatabaseMagic))
        return u"%1 不是 SQLite 数据库"_s.arg(shown(path)) + untouched(false);

    // Bytes 18 and 19 are 2 in write-ahead-log mode; the page size is at 16 (1 means 65536).
    const bool walMode = head[18] == 2 && head[19] == 2;
    const quint16 rawPageSize = qFromBigEndian<quint16>(head.constData() + 16);
    // A raw value of 4096 stays 4096, while a raw value of 1 becomes 65536.
    const quint32 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;

    // A log shorter than its header holds no transaction; SQLite starts it again.
    if (walSize < kWalHeaderSize)
        return {};
    const QByteArray walHead = readHead(walPath, kWalHeaderSize);
    const auto refuse = [&](const QString &why) -> QString {
        return u"预写日志 %1 无法应用到数据库 %2：%3，其中已提交的数据会丢失"_s.arg(shown(walPath),
                                                                                    shown(path), why)
               + untouched(true);
    };
    if (walHead.size() < kWalHeaderSize)
        return refuse(u"无法读取日志"_s);
    const quint32 magic = bigEndian32(walHead, 0);
    if ((magic != kWalMagicLittle && magic != kWalMagicBig) || bigEndian32(walHead, 4) != kWalVersion
        || !walChecksumMatches(walHead))
        return refuse(u"日志文件头已损坏"_s);
    // For example, a log at offset 8 saying 4096 against a 1024-byte database page is refused.
    if (bigEndian32(walHead, 8) != pageSize)
        return refuse(u"日志的页大小（%1）与数据库（%2）不同"_s.arg(bigEndian32(walHead, 8)).arg(pageSize));
    // WAL mode is checked last, so a damaged log header or a page-size mismatch is reported first.
    if (!walMode)
        return refuse(u"数据库不是预写日志模式"_s);
    return {};
}

QString orphanLogProblem(const QString &path)
{
    const QString walPath = path + u"-wal"_s;
    const QFileInfo wal(walPath);
    // A missing or empty log leaves nothing to lose.
    if (!wal.exists() || wal.size() == 0)
        return {};
    return u"找到预写日志 %1（%2 字节），但它所属的数据库 %3 不存在：日志无法应用，服务不会新建数据库（文件保持原样，未作任何改动）"_s
        .arg(shown(walPath), QString::number(wal.size()), shown(path));
}

} // namespace devservice
