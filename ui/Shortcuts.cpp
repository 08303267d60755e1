#include "Shortcuts.h"

#include "FindDialog.h"
#include "MainWindow.h"

#include <QComboBox>
#include <QMetaObject>
#include <QKeySequence>
#include <QShortcut>
#include <QToolButton>

namespace {

void addShortcut(MainWindow *w, const QKeySequence &keys, const std::function<void()> &action)
{
    auto *shortcut = new QShortcut(keys, w);
    QObject::connect(shortcut, &QShortcut::activated, w, action);
}

// Clicks the ribbon button with this object name, so the key does whatever
// the button does, keyboard focus afterwards included.
std::function<void()> press(MainWindow *w, const char *button)
{
    return [w, button] {
        if (auto *b = w->findChild<QToolButton *>(QLatin1String(button)))
            b->click();
    };
}

} // namespace

void Shortcuts::install(MainWindow *w)
{
    const struct
    {
        QKeySequence keys;
        const char *button;
    } kButtons[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_B), "toggleBold"},
        {QKeySequence(Qt::CTRL | Qt::Key_I), "toggleItalic"},
        {QKeySequence(Qt::CTRL | Qt::Key_U), "toggleUnderline"},
        {QKeySequence(Qt::CTRL | Qt::Key_K), "insertLink"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_7), "makeNumberedList"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8), "makeBulletList"},
        {QKeySequence(Qt::CTRL | Qt::Key_L), "alignLeft"},
        {QKeySequence(Qt::CTRL | Qt::Key_E), "alignCenter"},
        {QKeySequence(Qt::CTRL | Qt::Key_R), "alignRight"},
        {QKeySequence(Qt::CTRL | Qt::Key_J), "alignJustify"},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), "zoomInView"},
        // Where + needs Shift, the same key unshifted.
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), "zoomInView"},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), "zoomOutView"},
    };
    for (const auto &b : kButtons)
        addShortcut(w, b.keys, press(w, b.button));

    // Ctrl+0 to Ctrl+3 choose "Normal text" and "Heading 1" to "Heading 3" as
    // a choice in the style box does.
    for (int level = 0; level <= 3; ++level) {
        addShortcut(w, QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + level)), [w, level] {
            w->headingBox->setCurrentIndex(level);
            emit w->headingBox->activated(level);
        });
    }

    addShortcut(w, QKeySequence(Qt::CTRL | Qt::Key_H), [w] { FindDialog::show(w, w->editor); });
    addShortcut(w, QKeySequence(Qt::CTRL | Qt::Key_N), [w] { QMetaObject::invokeMethod(w, "newDoc"); });
}
