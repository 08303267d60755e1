#include "MainWindow.h"

#include <QTabWidget>

QWidget *MainWindow::buildRibbon() { return new QTabWidget; }
void MainWindow::applyHeading(int) {}
