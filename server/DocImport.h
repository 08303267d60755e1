#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Turns a stored file into a document tree. Pure functions: safe on any thread.
// Nothing outside the file is ever read: HTML and Markdown resources (style
// sheets, images) are not fetched. Pictures inside the file (a Word package's
// media, data: URIs) are returned for the picture store with the tree that
// names them.
namespace DocImport {

// How large an imported document may become. The defaults are those of the
// service's document update, so that every imported document can be saved
// back by the client, which sends indented JSON.
struct Limits
{
    qint64 bodyBytes = 20 * 1024 * 1024; // {"title": ..., "content": tree}, indented
    int titleChars = 500;                // room kept in bodyBytes for the title
    int metaChars = 2000;                // header and footer are cut to this
    // Pictures the file holds go to this account's picture store (their ids
    // derive from it), each at most pictureBytes, checked as an upload is.
    qint64 owner = 0;
    qint64 pictureBytes = 10 * 1024 * 1024;
};

// A picture of the file, accepted by the picture store's checks; the tree
// names it by "/api/images/<id>".
struct Picture
{
    QString id;
    QByteArray mime;
    QByteArray data;
};

struct Result
{
    // Failed: the import job itself broke (the service answers 500).
    enum Status { Ok, Unsupported, Unreadable, TooLarge, Failed };
    Status status = Unreadable;
    QString error; // a sentence for the user when status is not Ok
    QJsonObject tree;
    QString header; // plain text, one line, as the document's header and footer are kept
    QString footer;
    // To be stored in the owner's picture store before the tree is; each once.
    QList<Picture> pictures;
    // The HTTP status that refuses this result: 415, 422, 413 or 500; 0 when Ok.
    int httpStatus() const;
};

// By the file name's suffix: .docx, .md, .markdown, .html, .htm, .txt.
bool canImport(const QString &fileName);
// One member of a zip archive, empty if missing or unreasonably large.
QByteArray zipEntry(const QByteArray &zipData, const QString &name);
// Stops reading as soon as what it builds is known to exceed the limits.
Result importFile(const QString &fileName, const QByteArray &data, const Limits &limits = Limits());
// The tree alone, within the default limits.
std::optional<QJsonObject> fromFile(const QString &fileName, const QByteArray &data, QString *error);

} // namespace DocImport
