#include "MainWindow.h"

#include "ApiClient.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quillmark Documents"));
    resize(1180, 760);
    api = new ApiClient(this);
}

MainWindow::~MainWindow() = default;
bool MainWindow::settleUnsavedEdits() { return true; }
void MainWindow::flushSave(std::function<void(bool)> done) { done(true); }
void MainWindow::closeEvent(QCloseEvent *event) { event->accept(); }
void MainWindow::refreshList(bool) {}
void MainWindow::openDoc(const QString &) {}
void MainWindow::newDoc() {}
void MainWindow::save() {}
void MainWindow::markDirty() {}
void MainWindow::onListRow(int) {}
void MainWindow::loadMe() {}
