#pragma once

class QTextEdit;
class QWidget;

// The non-modal "Find & Replace" dialog over an editor.
class FindDialog
{
public:
    FindDialog() = delete;
    // Builds a fresh dialog over parent, shows it and returns at once. The
    // dialog belongs to parent and deletes itself when closed; editor must
    // outlive it (both belong to the main window).
    static void show(QWidget *parent, QTextEdit *editor);
};
