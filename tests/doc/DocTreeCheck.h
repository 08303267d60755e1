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
// path. The shape: a "doc" holding paragraphs, headings and lists; lists of
// items holding exactly one paragraph; no two adjacent lists of one kind;
// non-empty texts; marks unique, in the order bold, italic, underline, strike.
QString writerShapeError(const QJsonObject &tree);

// The corpus: trees the web editor made from public manuals (tests/data/trees), by file name.
QString corpusDir();
QStringList corpusFiles();

} // namespace DocTreeCheck
