#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Helpers shared by the document-tree tests.
namespace DocTreeCheck {

// Joins adjacent text nodes with equal marks everywhere in the tree; a missing
// "marks" equals an empty one. Trees that differ only in how runs are cut
// compare equal afterwards.
QJsonObject joinRuns(const QJsonObject &node);

// Empty when the tree has the writer's shape; otherwise what is wrong, with a
// path. The shape: a "doc" holding paragraphs, headings, lists, code blocks,
// quotes and rules; list items starting with a paragraph, then blocks; no two
// adjacent lists of one kind; code blocks of one unmarked text or none;
// non-empty texts without U+2028 (hard breaks instead); marks unique, in the
// order bold, italic, underline, strike, link (http, https, mailto or
// relative), textStyle, highlight, subscript, superscript, or "code" alone;
// paragraphs and headings aligned only by "textAlign" (not left); every
// attribute one the node's or mark's schema has; tables whose cells fill a
// rectangle; images with the image extension's attributes.
QString writerShapeError(const QJsonObject &tree);

// The corpus: trees the web editor made from public manuals (tests/data/trees), by file name.
QString corpusDir();
QStringList corpusFiles();

} // namespace DocTreeCheck
