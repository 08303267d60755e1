#pragma once

// Internal to qm_doc: how the formatting extensions' marks and attributes
// (text style, highlight, sub/superscript, alignment) become the editor's
// formats and back.

#include "QmdocVocabulary.h"

#include <QCborMap>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextCharFormat>

namespace Qmdoc::detail {

// The formatting marks of one text node as read from a tree.
struct StyleMarks
{
    QCborMap textStyle; // the mark's attributes
    QCborMap highlight;
    bool hasTextStyle = false;
    bool hasHighlight = false;
    bool subscript = false;
    bool superscript = false;

    bool any() const { return hasTextStyle || hasHighlight || subscript || superscript; }
    // Takes the mark when it is one of these (true), within the vocabulary.
    bool take(const QString &type, const QCborMap &mark, Vocabulary vocabulary);
    friend bool operator==(const StyleMarks &a, const StyleMarks &b);
    friend bool operator!=(const StyleMarks &a, const StyleMarks &b) { return !(a == b); }
};

// Adds the marks' look and what a save needs of them to f.
void applyStyleMarks(QTextCharFormat &f, const StyleMarks &marks);

// The formatting marks a run's format stands for, in the order written
// (textStyle, highlight, subscript, superscript), within the vocabulary.
QJsonArray styleMarksOf(const QTextCharFormat &f, Vocabulary vocabulary);

// A paragraph's or heading's alignment: 0 none (left), else one of these.
enum Align { AlignNone = 0, AlignCenter, AlignRight, AlignJustify };
int alignOf(const QTextFormat &blockFormat);
int alignFromName(const QString &name);
const QString &alignName(int align);
Qt::Alignment qtAlignment(int align);

// The format of a code line's text (the code font alone).
const QTextCharFormat &codeLineFormat();

// The colour a link's run shows unless it has a colour of its own.
QColor linkLookColor();

// Link attributes the web editor's link mark has besides "href", and the
// numbered list's; others are not written.
bool isLinkAttribute(const QString &key);
bool isOrderedListAttribute(const QString &key);
// An attribute value as a tree may hold it (a string, number, boolean or
// null); objects and arrays are never attributes of these nodes.
bool isScalar(const QJsonValue &v);

// A CSS colour as the web editor writes one (#rgb, #rrggbb, #rrggbbaa,
// rgb()/rgba(), a colour name); invalid for anything else.
QColor cssColor(const QString &text);

} // namespace Qmdoc::detail
