#include "MainWindow.h"

void MainWindow::openDrive() {}
