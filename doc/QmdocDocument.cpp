#include "QmdocDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextList>

#include <algorithm>

// The same condition as the loader's linear lists: the register of a list's
// blocks is only reachable through Qt's private classes, whose layout holds
// for the exact release whose headers were found.
#if defined(QM_QT_GUI_PRIVATE) && QT_VERSION == QT_VERSION_CHECK(6, 4, 2) && __has_include(<QtGui/private/qtextobject_p.h>)
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextobject_p.h>
#define QM_LISTS_IN_PLACE 1
#endif

namespace {

#ifdef QM_LISTS_IN_PLACE
// A list that keeps its register of blocks (document order, as Qt's does)
// without marking all of them for layout on every change. A block's layout
// does not depend on its number: only the markers drawn below a change do.
class InPlaceList : public QTextList
{
public:
    explicit InPlaceList(QTextDocument *doc) : QTextList(doc) {}

protected:
    void blockInserted(const QTextBlock &block) override
    {
        auto *d = static_cast<QTextBlockGroupPrivate *>(QObjectPrivate::get(this));
        const auto at = std::lower_bound(d->blocks.begin(), d->blocks.end(), block);
        const bool last = at == d->blocks.end();
        d->blocks.insert(at, block);
        if (!last)
            renumbered();
    }

    void blockRemoved(const QTextBlock &block) override
    {
        auto *d = static_cast<QTextBlockGroupPrivate *>(QObjectPrivate::get(this));
        const qsizetype at = d->blocks.indexOf(block);
        if (at < 0)
            return;
        d->blocks.remove(at);
        if (d->blocks.isEmpty()) {
            // As Qt's lists do: a list without blocks goes away.
            QTextDocumentPrivate::get(document())->deleteObject(this);
            return;
        }
        if (at < d->blocks.size())
            renumbered();
    }

private:
    // The items after the change show other numbers now: the view draws
    // them again (bullets look the same whatever their place).
    void renumbered()
    {
        const int style = format().style();
        if (style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
            || style == QTextListFormat::ListSquare)
            return;
        if (QAbstractTextDocumentLayout *layout = document()->documentLayout())
            emit layout->update();
    }
};
#endif

} // namespace

namespace Qmdoc {

EditorDocument::EditorDocument(QObject *parent) : QTextDocument(parent) {}

bool EditorDocument::listsInPlace()
{
#ifdef QM_LISTS_IN_PLACE
    // The library that runs must be the one whose headers were compiled in.
    static const bool same = qstrcmp(qVersion(), QT_VERSION_STR) == 0;
    return same;
#else
    return false;
#endif
}

QTextObject *EditorDocument::createObject(const QTextFormat &format)
{
#ifdef QM_LISTS_IN_PLACE
    if (format.isListFormat() && listsInPlace())
        return new InPlaceList(this);
#endif
    return QTextDocument::createObject(format);
}

} // namespace Qmdoc
