#pragma once

class QTextEdit;
class QWidget;

// The non-modal "Find & Replace" dialog over an editor.
class FindDialog
{
public:
    FindDialog() = delete;
    static void show(QWidget *parent, QTextEdit *editor);
};
