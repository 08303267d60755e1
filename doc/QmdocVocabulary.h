#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>
#include <QTextFormat>

// Which of the web editor's optional extensions a document service reads.
// A tree written for a service holds the nodes, marks and attributes of its
// extensions only: its web editor would refuse a tree with others.
namespace Qmdoc {

enum class Extension : unsigned {
    Table = 0x1,
    Image = 0x2,
    TextStyle = 0x4,   // "textStyle" mark: color, fontFamily, fontSize (and backgroundColor, lineHeight kept)
    TextAlign = 0x8,   // "textAlign" attribute of paragraphs and headings
    Highlight = 0x10,  // "highlight" mark with its color
    Subscript = 0x20,  // "subscript" mark
    Superscript = 0x40 // "superscript" mark
};
Q_DECLARE_FLAGS(Vocabulary, Extension)
Q_DECLARE_OPERATORS_FOR_FLAGS(Vocabulary)

// Every extension: what the conversions use unless told otherwise.
constexpr Vocabulary fullVocabulary()
{
    return Vocabulary(Extension::Table) | Extension::Image | Extension::TextStyle | Extension::TextAlign
           | Extension::Highlight | Extension::Subscript | Extension::Superscript;
}

// The names a service gives its vocabulary ("table", "image", "textStyle",
// "textAlign", "highlight", "subscript", "superscript"); unknown names are
// skipped.
Vocabulary vocabularyFromNames(const QStringList &names);
QStringList vocabularyNames(Vocabulary vocabulary);

// Character format properties by which the editor's document carries the
// formatting extensions' attributes beyond what Qt's formats show.
enum StyleProperty {
    // The "textStyle" mark's attributes as the tree held them (compact
    // JSON): values the editor shows (color, fontFamily, fontSize) are saved
    // as read while the run still looks the same; the others
    // (backgroundColor, lineHeight) are written back unchanged.
    TextStyleAttrs = QTextFormat::UserProperty + 0x5200,
    // The "highlight" mark's attributes as read ("{}" for one without a
    // colour), saved as read while the run's background is still theirs.
    HighlightAttrs,
    // The run carried both a subscript and a superscript mark (the editor
    // shows one of them).
    BothScripts,
    // The run's size and weight are the look of a heading of this level,
    // not marks: they are never saved.
    HeadingLook,
    // The run's colour is only the look of its link.
    LinkLookColor,
};

} // namespace Qmdoc
