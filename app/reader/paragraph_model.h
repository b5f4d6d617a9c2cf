#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The open chapter's text as the rows the reading view lays out one at a time, so that only
// what is on screen is laid out.
//
// A row is a paragraph (a line of the text). Empty and blank lines are not rows: a run of them
// becomes a gap above the next paragraph. A paragraph too long to lay out in one go is cut
// where a line of the view ends (the view tells the font and the width), so the pieces read
// as the paragraph they are, with no break of their own. Rows are kept as ranges of the one
// text, so memory follows the text's size whatever its shape.
//
// Finding those line ends means laying the paragraph out, which takes long for a big one: the
// rows are made in slices, the first ones at once and the rest from the event loop, so the
// first screen is drawn without waiting for the whole text. Asking for a place further on
// makes the rows up to it at once.
//
// Positions in the text are character offsets, which stay valid when the rows are cut anew.
class ParagraphModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { GapBeforeRole = Qt::UserRole + 1 };

    // Longer paragraphs are laid out in pieces of about this many characters.
    static constexpr qsizetype MaximumPieceLength = 3000;
    // Of one text, at most this many characters are laid out to find where lines end; the
    // rest of an outsized paragraph is cut without a layout (after a sentence end or a space).
    static constexpr qsizetype LayoutBudget = 1'000'000;
    // The work of one slice, in characters laid out (a short paragraph counts for far less):
    // the first slice, made at once, and each later one.
    static constexpr qsizetype FirstSlice = 9000;
    static constexpr qsizetype LaterSlice = 6000;

    explicit ParagraphModel(QObject *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The font and the line width of the view's text; a width of 0 (no view) cuts long
    // paragraphs without a layout. True when the rows were cut anew (the model was reset).
    Q_INVOKABLE bool setTextLayout(const QFont &font, qreal width);
    // A new text size, before the view's text items take it: the rows are cut for it at once.
    void setPixelSize(int size);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // All rows made: the rest of the slices at once.
    void finish();
    bool finished() const { return m_done; }
    // The rows' texts, in order (all of them: finishes first).
    QStringList stringList();

    // The character offset of a point `fraction` (0..1) of the way through `row`, and back: the
    // row holding an offset plus the part of it before the offset (the rows up to it are
    // made first).
    Q_INVOKABLE qreal textOffset(int row, qreal fraction) const;
    Q_INVOKABLE qreal rowPosition(qreal offset);

private:
    struct Row {
        qint32 start;
        quint32 length : 31;
        quint32 gap : 1;
    };

    // Starts the rows over; the first slice is made at once.
    void rebuild();
    // Makes rows for about `work` characters' worth of work; announces them when `notify`.
    void advance(qsizetype work, bool notify);
    // The next piece of the outsized paragraph under way; the characters laid out for it.
    qsizetype cutNextPiece();
    // Where the rows made so far end in the text.
    qsizetype frontier() const;

    QString m_text;
    QList<Row> m_rows;
    QFont m_font;
    qreal m_width = 0;
    bool m_hasLong = false;

    // The slices' progress: the next line to look at, the rest of an outsized paragraph, a
    // gap waiting for the next paragraph, the layout budget left.
    qsizetype m_nextLine = 0;
    qsizetype m_longStart = 0;
    qsizetype m_longLength = 0;
    bool m_gap = false;
    bool m_done = true;
    qsizetype m_layoutLeft = LayoutBudget;
    QTimer m_slices;
};
