#include "FindDialog.h"

void FindDialog::show(QWidget *, QTextEdit *) {}
