#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class QTextDocument;

// A flat view of a document tree that the exporters and importers share:
// one Block per printed paragraph, list item or heading.
namespace DocModel {

struct Run
{
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool code = false;
    // The formatting extensions' marks, as CSS values ("" for none).
    QString color;
    QString fontFamily;
    QString fontSize;   // "14pt", "18px"
    bool highlight = false;
    QString highlightColor; // "" for the default
    bool subscript = false;
    bool superscript = false;
    bool sameMarks(const Run &o) const
    {
        return bold == o.bold && italic == o.italic && underline == o.underline && strike == o.strike && code == o.code
               && color == o.color && fontFamily == o.fontFamily && fontSize == o.fontSize && highlight == o.highlight
               && highlightColor == o.highlightColor && subscript == o.subscript && superscript == o.superscript;
    }
    // The size in points, 0 when none or not one of pt or px.
    double points() const;
};

struct Block
{
    enum Kind { Paragraph, Heading, Bullet, Ordered, Code, Quote };
    Kind kind = Paragraph;
    int level = 0;   // headings: 1..6
    int list = -1;   // list items: which list they belong to (numbering restarts per list)
    int number = 0;  // ordered items: 1-based position in their list
    int depth = 0;   // levels of lists and quotes it stands inside, beyond what its kind shows
    QString align;   // "center", "right", "justify" or "" (left)
    QList<Run> runs;
    QString text() const;
};

// Reads a tree as the editor does: unknown kinds are paragraphs, every
// paragraph of a list item, a quote or a nested list is a block of its own,
// a hard break or a newline starts a new block.
QList<Block> fromTree(const QJsonObject &tree);
// Writes the tree the editor writes: consecutive items of one kind form one
// list, equal runs are joined, marks stand in the order bold, italic, underline, strike.
QJsonObject toTree(const QList<Block> &blocks);
// Our own reading of a rich-text document; the importers prefer the doc/ library's.
QList<Block> fromTextDocument(QTextDocument *doc);

} // namespace DocModel
