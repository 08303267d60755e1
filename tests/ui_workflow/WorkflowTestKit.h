#pragma once

#include "FakeDocService.h"
#include "MainWindow.h"
#include "ModalAnswerer.h"
#include "Qmdoc.h"
#include "WidgetTestKit.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace WorkflowTestKit {

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;
using QmTest::buttonByText;

inline const QString kEditing = QStringLiteral("Editing\u2026");
inline const QString kSaving = QStringLiteral("Saving\u2026");
inline const QString kAllSaved = QStringLiteral("All changes saved");
inline const QString kSaveRetrying = QStringLiteral("Couldn't save \u2014 retrying\u2026");

// Answers the first `times` requests matching method and path with r.
using Fault = std::function<std::optional<FakeHttpServer::Response>(const FakeHttpServer::Request &)>;

inline Fault failFirst(const QByteArray &method, const QString &path, const FakeHttpServer::Response &r, int times = 1)
{
    auto left = std::make_shared<int>(times);
    return [=](const FakeHttpServer::Request &req) -> std::optional<FakeHttpServer::Response> {
        if (req.method == method && req.path == path && *left > 0) {
            --*left;
            return r;
        }
        return std::nullopt;
    };
}

inline FakeHttpServer::Response withHeader(FakeHttpServer::Response r, const QByteArray &name, const QByteArray &value)
{
    r.headers.append({name, value});
    return r;
}

// A window on svc with short back-off, shown offscreen, keeping its journal
// under journalRoot when given. The caller waits for the first document to open.
inline std::unique_ptr<MainWindow> makeWindow(FakeDocService &svc, const QString &journalRoot = QString())
{
    return QmTest::showWindow(svc, 40, 200, journalRoot);
}

// The service most window tests start from: documents d1, d2 and d3.
inline std::unique_ptr<FakeDocService> threeDocuments()
{
    auto svc = std::make_unique<FakeDocService>();
    svc->add(QStringLiteral("d1"), QStringLiteral("Doc one"), QStringLiteral("first"));
    svc->add(QStringLiteral("d2"), QStringLiteral("Doc two"), QStringLiteral("second"));
    svc->add(QStringLiteral("d3"), QStringLiteral("Doc three"), QStringLiteral("third"));
    return svc;
}

// A window on svc once it has opened d1; null if it has not within five seconds.
inline std::unique_ptr<MainWindow> openFirst(FakeDocService &svc, const QString &journalRoot = QString())
{
    auto w = makeWindow(svc, journalRoot);
    if (!QTest::qWaitFor([&] { return w->currentId() == QLatin1String("d1"); }, 5000))
        return nullptr;
    return w;
}

inline int putsFor(const FakeHttpServer &http, const QString &id)
{
    return http.count("PUT", QStringLiteral("/api/documents/") + id);
}

inline QJsonObject editorTree(MainWindow &w)
{
    return Qmdoc::fromTextDocument(w.editor->document());
}

inline void clickRow(MainWindow &w, int row)
{
    QListWidgetItem *item = w.docList->item(row);
    QVERIFY(item);
    QTest::mouseClick(w.docList->viewport(), Qt::LeftButton, {}, w.docList->visualItemRect(item).center());
}

// Answers modal dialogs as they appear: message boxes by clicking the button
// with the next scripted text, sign-in dialogs by filling and submitting them.
class ModalAnswerer : public QmTest::ModalAnswerer
{
public:
    QStringList buttons;      // consumed in order; "<Escape>" presses the Escape key
    QStringList texts;        // texts of the message boxes seen
    QList<QStringList> offered; // the button texts of each message box seen
    int signIns = 0;
    bool acceptSignIn = true; // false: the user closes the sign-in dialog
    QString email = QStringLiteral("ada@example.com");
    QString password = QStringLiteral("secret");

    ModalAnswerer() : QmTest::ModalAnswerer({}, [this](QWidget *modal) { answer(modal); }) {}

private:
    void answer(QWidget *modal)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            texts.append(box->text());
            QStringList labels;
            for (QAbstractButton *b : box->buttons())
                labels.append(b->text());
            offered.append(labels);
            QAbstractButton *target = nullptr;
            if (!buttons.isEmpty()) {
                const QString want = buttons.takeFirst();
                if (want == QLatin1String("<Escape>")) {
                    QTest::keyClick(box, Qt::Key_Escape);
                    return;
                }
                for (QAbstractButton *b : box->buttons()) {
                    if (b->text() == want)
                        target = b;
                }
            }
            if (!target && !box->buttons().isEmpty())
                target = box->buttons().constFirst();
            if (target)
                target->click();
            return;
        }
        if (modal->inherits("LoginDialog")) {
            ++signIns;
            if (!acceptSignIn) {
                static_cast<QDialog *>(modal)->reject();
                return;
            }
            const auto edits = modal->findChildren<QLineEdit *>();
            for (QLineEdit *e : edits)
                e->setText(e->echoMode() == QLineEdit::Password ? password : email);
            if (QPushButton *b = buttonByText(modal, QStringLiteral("Sign in")))
                b->click();
        }
    }
};

} // namespace WorkflowTestKit
