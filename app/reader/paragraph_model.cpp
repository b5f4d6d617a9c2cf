#include "reader/paragraph_model.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <climits>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QStringView line)
{
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); });
}

// Where to cut a paragraph without a layout: after the last sentence end or space in the
// second half of the window, never inside a surrogate pair.
qsizetype plainCut(QStringView text, qsizetype window)
{
    qsizetype cut = window;
    for (qsizetype i = window; i > window / 2; --i) {
        const QChar c = text.at(i - 1);
        if (c == u'。' || c == u'！' || c == u'？' || c == u'.' || c == u'!' || c == u'?' || c.isSpace()) {
            cut = i;
            break;
        }
    }
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}

// What a short paragraph costs a slice, against the characters laid out for a long one.
constexpr qsizetype ShortRowWork = 8;

} // namespace

ParagraphModel::ParagraphModel(QObject *parent) : QAbstractListModel(parent)
{
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, [this] { advance(LaterSlice, true); });
}

void ParagraphModel::setText(const QString &text)
{
    beginResetModel();
    // Chapter replies are far below this; a text beyond what a row's range can address is cut.
    m_text = text.size() > INT_MAX ? text.left(INT_MAX) : text;
    rebuild();
    endResetModel();
}

bool ParagraphModel::setTextLayout(const QFont &font, qreal width)
{
    if (font == m_font && qFuzzyCompare(width + 1, m_width + 1))
        return false;
    m_font = font;
    m_width = width;
    // Only the cuts of long paragraphs depend on the layout.
    if (!m_hasLong)
        return false;
    beginResetModel();
    rebuild();
    endResetModel();
    return true;
}

void ParagraphModel::setPixelSize(int size)
{
    if (m_font.pixelSize() == size)
        return;
    m_font.setPixelSize(size);
    if (!m_hasLong || m_width <= 0)
        return;
    beginResetModel();
    rebuild();
    endResetModel();
}

void ParagraphModel::rebuild()
{
    m_rows.clear();
    // At most one row per line that holds a character besides its line feed (outsized
    // paragraphs aside): no regrowth on the way for the common shapes.
    m_rows.reserve(std::min(m_text.count(u'\n') + 1, m_text.size() / 2 + 1));
    m_hasLong = false;
    m_nextLine = 0;
    m_longLength = 0;
    m_gap = false;
    m_done = false;
    m_layoutLeft = LayoutBudget;
    advance(FirstSlice, false);
}

void ParagraphModel::advance(qsizetype work, bool notify)
{
    const qsizetype before = m_rows.size();
    const qsizetype size = m_text.size();
    while (!m_done && work > 0) {
        if (m_longLength > 0) {
            work -= std::max<qsizetype>(ShortRowWork, cutNextPiece());
            continue;
        }
        if (m_nextLine > size) {
            m_done = true;
            break;
        }
        const qsizetype lineStart = m_nextLine;
        qsizetype lineEnd = m_text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = size;
        m_nextLine = lineEnd + 1;
        qsizetype end = lineEnd;
        if (end > lineStart && m_text.at(end - 1) == u'\r')
            --end;
        const QStringView line = QStringView(m_text).sliced(lineStart, end - lineStart);
        work -= 1 + line.size() / ShortRowWork;
        if (isBlank(line)) {
            // The first paragraph needs no gap above it.
            m_gap = !m_rows.isEmpty();
        } else if (line.size() > MaximumPieceLength) {
            m_hasLong = true;
            m_longStart = lineStart;
            m_longLength = line.size();
        } else {
            m_rows.append(Row{qint32(lineStart), quint32(line.size()), m_gap});
            m_gap = false;
        }
    }
    if (notify && m_rows.size() > before) {
        // The rows were added already; views learn of them in one go.
        const QList<Row> added = m_rows.mid(before);
        m_rows.resize(before);
        beginInsertRows({}, int(before), int(before + added.size() - 1));
        m_rows.append(added);
        endInsertRows();
    }
    if (m_done)
        m_slices.stop();
    else
        m_slices.start();
}

qsizetype ParagraphModel::cutNextPiece()
{
    const QStringView rest = QStringView(m_text).sliced(m_longStart, m_longLength);
    qsizetype cut = rest.size();
    qsizetype laidOut = 0;
    if (rest.size() > MaximumPieceLength) {
        cut = 0;
        if (m_width > 0 && m_layoutLeft > 0) {
            // The lines of a window of the paragraph are those of the whole paragraph, except
            // the window's last line, which the window's end may have cut short: the piece
            // ends where that line starts, so the next piece starts on a line of its own, as
            // it would have inside the whole paragraph. Laid out as the view's text items lay
            // out: wrapping at word boundaries or anywhere, with design metrics.
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setUseDesignMetrics(true);
            QTextLayout layout(rest.left(MaximumPieceLength).toString(), m_font);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(m_width);
                cut = line.textStart();
            }
            layout.endLayout();
            laidOut = MaximumPieceLength;
            m_layoutLeft -= laidOut;
        }
        if (cut <= 0)
            cut = plainCut(rest, MaximumPieceLength);
    }
    m_rows.append(Row{qint32(m_longStart), quint32(cut), m_gap});
    m_gap = false;
    m_longStart += cut;
    m_longLength -= cut;
    return laidOut;
}

void ParagraphModel::finish()
{
    if (!m_done)
        advance(std::numeric_limits<qsizetype>::max(), true);
}

qsizetype ParagraphModel::frontier() const
{
    if (m_done)
        return m_text.size();
    return m_longLength > 0 ? m_longStart : std::min(m_nextLine, m_text.size());
}

int ParagraphModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ParagraphModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return m_text.sliced(row.start, row.length);
    case GapBeforeRole: return bool(row.gap);
    default: return {};
    }
}

QHash<int, QByteArray> ParagraphModel::roleNames() const
{
    return {{Qt::DisplayRole, "display"}, {GapBeforeRole, "gapBefore"}};
}

QStringList ParagraphModel::stringList()
{
    finish();
    QStringList list;
    list.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        list.append(m_text.sliced(row.start, row.length));
    return list;
}

qreal ParagraphModel::textOffset(int row, qreal fraction) const
{
    if (m_rows.isEmpty() || row < 0)
        return 0;
    if (row >= m_rows.size())
        return qreal(frontier());
    const Row &r = m_rows.at(row);
    return r.start + std::clamp(fraction, 0.0, 1.0) * r.length;
}

qreal ParagraphModel::rowPosition(qreal offset)
{
    if (!(offset > 0))
        return 0;
    while (!m_done && qreal(frontier()) <= offset)
        advance(LaterSlice, true);
    if (m_rows.isEmpty())
        return 0;
    // The last row starting at or before the offset.
    const auto after = std::upper_bound(m_rows.cbegin(), m_rows.cend(), offset,
                                        [](qreal value, const Row &r) { return value < qreal(r.start); });
    if (after == m_rows.cbegin())
        return 0;
    const auto row = after - 1;
    const qreal into = row->length > 0 ? std::min(0.999, (offset - row->start) / row->length) : 0;
    return qreal(row - m_rows.cbegin()) + std::max(0.0, into);
}
