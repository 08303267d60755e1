#pragma once

#include <QTextDocument>

namespace Qmdoc {

// The editor's document. Its lists renumber in place: when a block joins or
// leaves a list, Qt's own lists report every block of the list as changed
// (a 10,000-item list: every layout, save cache and view hears of 10,000
// changed blocks on each Enter). Here only the block itself is reported;
// the numbers drawn below it follow at the next paint, which the list asks
// for. Needs Qt's private text classes (the exact Qt release built against);
// without them its lists are Qt's own.
class EditorDocument : public QTextDocument
{
public:
    explicit EditorDocument(QObject *parent = nullptr);

    // Whether lists here renumber in place (else they are Qt's own).
    static bool listsInPlace();

protected:
    QTextObject *createObject(const QTextFormat &format) override;
};

} // namespace Qmdoc
