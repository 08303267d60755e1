#include "MainWindow.h"

void MainWindow::exportAs(const QString &) {}
void MainWindow::showHistory() {}
void MainWindow::editHeaderFooter() {}
void MainWindow::showWordCountStatus() {}
void MainWindow::insertTableOfContents() {}
void MainWindow::insertFootnote() {}
