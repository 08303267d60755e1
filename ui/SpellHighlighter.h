#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QSyntaxHighlighter>

#include <utility>

class QAction;
class QTextBlock;
class QTextEdit;

// The red wavy underlines of misspelt words in an editor. They are layout
// formats of the blocks (what QSyntaxHighlighter sets), never the document's
// formats: no undo step, no edit, nothing saved, exported or printed.
//
// The blocks a small change touched are checked at once; anything else (a
// load, a long paste, another language, a word added to the dictionary) is
// checked in idle steps of at most about 4 ms, starting with the blocks on
// screen, and pausing while the user types. The word being typed is not
// flagged until the cursor leaves it. Code, links, addresses and words with
// digits are never flagged.
//
// Owned by its editor; positions only are kept between events (a cursor kept
// on the document would be moved by every edit from inside it).
class SpellHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit SpellHighlighter(QTextEdit *editor);

    bool isEnabled() const { return enabled; }
    void setEnabled(bool on);
    // A language of SpellChecker::languages().
    QString language() const { return lang; }
    void setLanguage(const QString &language);

    // The actions of the context menu on the flagged word at position:
    // up to five suggestions (each replacing the word, one undo step), then
    // "Add to Dictionary" and "Ignore All". None when no word is flagged there.
    QList<QAction *> contextActions(int position, QObject *parent);

    // Whether some blocks still wait for their check.
    bool isChecking() const { return restartQueued || !todo.isEmpty() || sweepTimer.isActive(); }

    // The ranges (start, length) of block's words that are checked at all.
    static QList<std::pair<int, int>> checkedWords(const QTextBlock &block);

Q_SIGNALS:
    void languageChanged(const QString &language);

protected:
    void highlightBlock(const QString &text) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void onContentsChange(int from, int removed, int added);
    void onCursorMoved();
    void checkBlockNow(const QTextBlock &block);
    void restartSweep();
    void sweepStep();
    void clearAll();

    QTextEdit *editor;
    bool enabled = false;
    QString lang;
    // The document range of the change being reported, checked at once; -1: none.
    int changeFrom = -1;
    int changeEnd = -1;
    // A block is being checked on purpose (an idle step, the cursor leaving a word).
    bool checkingNow = false;
    // The cursor position in the word being typed, or -1.
    int typingAt = -1;
    // Document ranges still to check, in order.
    QList<std::pair<int, int>> todo;
    QBasicTimer sweepTimer;
    QElapsedTimer lastEdit; // the steps pause while the user types
    bool restartQueued = false;
};
