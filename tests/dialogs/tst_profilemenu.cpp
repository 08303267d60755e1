/*
 * Tests the account button and its menu: the labels filled from the account service's reply, the
 * accent swatches and how they are stored, and the actions for the account page, update check and
 * sign-out. initTestCase sends native settings to a temporary folder and points the API base at a
 * FakeHttpServer. init then clears the stored settings and the application style sheet, sets the
 * session token and installs a default /api/me reply, so every test starts from the same state.
 * makeButton sends its account request as soon as it is made, so settledButton waits for that
 * request's ApiClient child to go before a test reads labels. Helpers look up menu labels by
 * object name, swatches by tooltip and actions by text.
 */
#include "ApiClient.h"
#include "FakeHttpServer.h"
#include "ModalAnswerer.h"
#include "ProfileMenu.h"
#include "Session.h"
#include "TestEnv.h"
#include "TokenStore.h"
#include "UrlCatcher.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidgetAction>
#include <QtTest>

using Response = FakeHttpServer::Response;
using QmTest::MessageBoxAnswerer;
using QmTest::UrlCatcher;

namespace {

// The application style sheet expected for an accent, with the colour filled into %1. Tests
// compare it for exact equality, so every character matters.
const QString kAppTemplate = QStringLiteral(
    "QTabBar::tab{background:#EEF0F3;color:#1F2328;border:1px solid #C3C8D0;border-bottom:none;"
    "padding:4px 12px;margin-right:2px;border-top-left-radius:3px;border-top-right-radius:3px;}"
    "QTabBar::tab:selected{background:#FFFFFF;color:%1;border-bottom:2px solid %1;}"
    "QPushButton#qmPrimary{background:%1;color:white;}");

// Because initTestCase redirects the user-scope native path, this reads and writes inside
// settingsDir rather than the real user settings.
QSettings store()
{
    return QSettings(QStringLiteral("Quillmark"), QStringLiteral("Documents"));
}

// Looks anywhere inside the menu for a label with this object name. Returns null if none exists.
QLabel *label(QToolButton *button, const char *name)
{
    return button->menu()->findChild<QLabel *>(QString::fromLatin1(name));
}

// Swatches are matched by their tooltip, which is the accent's name from ProfileMenu::kAccents.
QToolButton *swatch(QToolButton *button, const QString &name)
{
    for (QToolButton *b : button->menu()->findChildren<QToolButton *>())
        if (b->toolTip() == name)
            return b;
    return nullptr;
}

// Searches only the menu's own actions, by exact text. Returns null if there is no match.
QAction *action(QToolButton *button, const QString &text)
{
    for (QAction *a : button->menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TstProfileMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void menuLayout();
    void account_data();
    void account();
    void accentIsAppliedStoredAndReapplied();
    void profileSettingsOpensTheAccountPage_data();
    void profileSettingsOpensTheAccountPage();
    void checkForUpdatesAsksTheService();
    void signOutForgetsTheTokenKeepsTheAccentAndRestarts_data();
    void signOutForgetsTheTokenKeepsTheAccentAndRestarts();

private:
    // A button for window whose account request has been answered.
    QToolButton *settledButton(QWidget *window);

    // Kept for the whole test case, so the settings path set in initTestCase stays valid for every
    // test.
    QTemporaryDir settingsDir;
    FakeHttpServer server;
};

void TstProfileMenu::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(server.listen());
    qputenv("QUILLMARK_API", server.baseUrl().toUtf8());
    // Unset so the built-in account address applies unless a data row sets the variable.
    qunsetenv("QUILLMARK_ACCOUNT_URL");
}

void TstProfileMenu::init()
{
    store().clear();
    qApp->setStyleSheet(QString());
    // menuLayout expects this token back as "Bearer tok-p" on the account request.
    Session::token = QStringLiteral("tok-p");
    server.clearRequests();
    // The default reply for the account request. account installs its own reply for each row
    // before making a button.
    server.setResponse("GET", QStringLiteral("/api/me"),
                       Response::json(200, R"({"user":{"name":"Ada Lovelace","email":"ada@example.com"},)"
                                           R"("plan_label":"Business","quillmark":{"included":true}})"));
}

QToolButton *TstProfileMenu::settledButton(QWidget *window)
{
    QToolButton *button = ProfileMenu::makeButton(window, QStringLiteral("Documents"), QStringLiteral("documents"),
                                                  QStringLiteral("0.3.7"));
    // The request's client goes once its reply has been handled.
    [&]() { QTRY_VERIFY_WITH_TIMEOUT(!button->findChild<ApiClient *>(), 10000); }();
    return button;
}

void TstProfileMenu::menuLayout()
{
    QWidget window;
    QToolButton *button = ProfileMenu::makeButton(&window, QStringLiteral("Documents"),
                                                  QStringLiteral("documents"), QStringLiteral("0.3.7"));
    QCOMPARE(button->parent(), &window);
    // Before any reply arrives, the button shows "U" and the name label shows "<b>User</b>".
    QCOMPARE(button->text(), QStringLiteral("U"));
    QCOMPARE(button->toolTip(), QStringLiteral("Account"));
    QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
    QVERIFY(button->styleSheet().startsWith(QStringLiteral("QToolButton{background:#2F6FED;")));
    // With no stored accent, makeButton leaves the application style sheet empty. The button
    // itself still gets the default blue.
    QCOMPARE(qApp->styleSheet(), QString()); // no stored accent: Qt's own look

    QStringList shape;
    // Encodes the menu as "|" for a separator, "[]" for a widget action and the text of any other
    // action. This fixes both the order and the kind of every entry.
    for (QAction *a : button->menu()->actions())
        shape << (a->isSeparator() ? QStringLiteral("|") : qobject_cast<QWidgetAction *>(a) ? "[]" : a->text());
    QCOMPARE(shape, (QStringList{"[]", "|", "Profile settings", "Check for updates", "[]", "|", "Sign out"}));
    // Every accent in kAccents must have a swatch whose style sheet uses that accent's colour.
    for (const ProfileMenu::Accent &a : ProfileMenu::kAccents) {
        QToolButton *s = swatch(button, QString::fromLatin1(a.name));
        QVERIFY2(s, a.name);
        QVERIFY(s->styleSheet().contains(QStringLiteral("background:%1;").arg(QString::fromLatin1(a.colour))));
    }
    QCOMPARE(label(button, "accountName")->text(), QStringLiteral("<b>User</b>"));

    // Exactly one account request is sent, and it carries the session token from init.
    QTRY_COMPARE(server.count("GET", QStringLiteral("/api/me")), 1);
    QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer tok-p"));
}

void TstProfileMenu::account_data()
{
    QTest::addColumn<QByteArray>("me");
    QTest::addColumn<QString>("initials");
    QTest::addColumn<QString>("nameText");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("plan");

    // Builds an /api/me body from a name and an email, with the plan "Free" unless rest replaces
    // the trailing fields.
    auto me = [](const char *name, const char *email, const char *rest = R"("plan_label":"Free")") {
        return QByteArray(R"({"user":{"name":")") + name + R"(","email":")" + email + R"("},)" + rest + "}";
    };
    QTest::newRow("two words") << me("Ada Lovelace", "a@x") << "AL" << "<b>Ada Lovelace</b>" << "a@x" << "Free";
    // Initials are the first letters of the first two words, upper-cased. Any third word is
    // ignored.
    QTest::newRow("three words give two letters") << me("ada king lovelace", "a@x") << "AK"
                                                  << "<b>ada king lovelace</b>" << "a@x" << "Free";
    // A hyphen separates words, so the first two words give "JL".
    QTest::newRow("hyphenated first name") << me("jean-luc Picard", "j@x") << "JL" << "<b>jean-luc Picard</b>"
                                           << "j@x" << "Free";
    // With a blank name, the name label falls back to "User". The initials come from the email's
    // local part, split at the dot.
    QTest::newRow("blank name, dotted email") << me("", "grace.hopper@navy.example") << "GH" << "<b>User</b>"
                                              << "grace.hopper@navy.example" << "Free";
    // A name of spaces alone is shown as it is, but the initials come from the email, split at the
    // underscore.
    QTest::newRow("spaces-only name uses the email") << me("   ", "alan_turing@x") << "AT" << "<b>   </b>"
                                                     << "alan_turing@x" << "Free";
    // When the name has no word characters left after splitting, the initials fall back to "U".
    QTest::newRow("only dots and dashes") << me("._- .-", "bob@x") << "U" << "<b>._- .-</b>" << "bob@x"
                                          << "Free";
    // Letters outside the Basic Multilingual Plane: whole code points, upper-cased.
    QTest::newRow("non-BMP letters") << me("\xF0\x90\x90\xA8" "ab \xF0\x90\x90\xA9" "cd", "a@x")
                                     << QStringLiteral("\U00010400\U00010401")
                                     << QStringLiteral("<b>\U00010428ab \U00010429cd</b>") << "a@x" << "Free";
    QTest::newRow("emoji first") << me("\xF0\x9F\x98\x80 smile", "a@x") << QStringLiteral("\U0001F600S")
                                 << QStringLiteral("<b>\U0001F600 smile</b>") << "a@x" << "Free";
    QTest::newRow("nothing at all") << me("", "") << "U" << "<b>User</b>" << "" << "Free";
    // The name label is rich text, so the name is escaped. The email and plan labels are plain
    // text, so they are shown raw. The initials take the first characters of "<Tom" and "&".
    QTest::newRow("markup shown literally") << me("<Tom & Jerry>", "<i>t</i>@x", R"("plan_label":"<b>Pro</b>")")
                                            << "<&" << "<b>&lt;Tom &amp; Jerry&gt;</b>" << "<i>t</i>@x"
                                            << "<b>Pro</b>";
    // When the plan includes the product, a middle-dot suffix is added. When it does not, the next
    // row shows the plan label alone.
    QTest::newRow("included") << me("Ada", "a@x", R"("plan_label":"Business","quillmark":{"included":true})")
                              << "A" << "<b>Ada</b>" << "a@x" << QStringLiteral("Business  \u00B7  Quillmark included");
    QTest::newRow("not included") << me("Ada", "a@x", R"("plan_label":"Business","quillmark":{"included":false})")
                                  << "A" << "<b>Ada</b>" << "a@x" << "Business";
    // "!500" is a marker that account turns into a 500 reply. The name in that reply is ignored,
    // and every label keeps its fallback.
    QTest::newRow("service error") << QByteArray("!500") << "U" << "<b>User</b>" << "" << "";
    QTest::newRow("not JSON") << QByteArray("<html>") << "U" << "<b>User</b>" << "" << "";
}

void TstProfileMenu::account()
{
    QFETCH(QByteArray, me);
    QFETCH(QString, initials);
    QFETCH(QString, nameText);
    QFETCH(QString, email);
    QFETCH(QString, plan);
    server.setResponse("GET", QStringLiteral("/api/me"),
                       me == "!500" ? Response::json(500, R"({"user":{"name":"Err Or"}})") : Response::json(200, me));

    QWidget window;
    QToolButton *button = settledButton(&window);
    QCOMPARE(button->text(), initials);
    QCOMPARE(label(button, "accountName")->text(), nameText);
    // Only the name label is rich text, which is why the escaping checked in the data matters
    // there alone.
    QCOMPARE(label(button, "accountName")->textFormat(), Qt::RichText);
    QCOMPARE(label(button, "accountEmail")->text(), email);
    QCOMPARE(label(button, "accountEmail")->textFormat(), Qt::PlainText);
    QCOMPARE(label(button, "accountPlan")->text(), plan);
    QCOMPARE(label(button, "accountPlan")->textFormat(), Qt::PlainText);
}

// The inner block clicks the Green swatch, checks that the accent is applied everywhere and
// stored, then destroys its window before a fresh start is simulated.
void TstProfileMenu::accentIsAppliedStoredAndReapplied()
{
    const QString green = QStringLiteral("#107C41");
    {
        QWidget window;
        QToolButton *button = settledButton(&window);
        QTest::mouseClick(swatch(button, QStringLiteral("Green")), Qt::LeftButton);

        // The click fills the application style sheet from the template, recolours the button and
        // the plan label, and stores the colour under "accent".
        QCOMPARE(qApp->styleSheet(), kAppTemplate.arg(green));
        QVERIFY(button->styleSheet().startsWith(QStringLiteral("QToolButton{background:#107C41;")));
        QCOMPARE(label(button, "accountPlan")->styleSheet(),
                 QStringLiteral("color:#107C41;font-size:11px;font-weight:bold;"));
        QCOMPARE(store().value(QStringLiteral("accent")).toString(), green);
    }

    // The next start shows the stored accent before any click.
    qApp->setStyleSheet(QString());
    QWidget window;
    QToolButton *button = ProfileMenu::makeButton(&window, QStringLiteral("Documents"),
                                                  QStringLiteral("documents"), QStringLiteral("0.3.7"));
    QCOMPARE(qApp->styleSheet(), kAppTemplate.arg(green));
    QVERIFY(button->styleSheet().startsWith(QStringLiteral("QToolButton{background:#107C41;")));
    QCOMPARE(label(button, "accountPlan")->styleSheet(),
             QStringLiteral("color:#107C41;font-size:11px;font-weight:bold;"));

    // Another application name keeps its own accent.
    QWidget other;
    // A different application name reads other settings, so it gets the default blue rather than
    // the stored green.
    QToolButton *otherButton = ProfileMenu::makeButton(&other, QStringLiteral("Sheets"),
                                                       QStringLiteral("sheets"), QStringLiteral("1.0"));
    QVERIFY(otherButton->styleSheet().startsWith(QStringLiteral("QToolButton{background:#2F6FED;")));
}

void TstProfileMenu::profileSettingsOpensTheAccountPage_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QString>("opened");
    // An empty value means the variable is unset, so the built-in address must be opened.
    QTest::newRow("built-in address") << QByteArray() << QStringLiteral(QUILLMARK_DEFAULT_ACCOUNT_URL);
    QTest::newRow("environment wins") << QByteArray("http://127.0.0.1:9/account")
                                      << QStringLiteral("http://127.0.0.1:9/account");
}

void TstProfileMenu::profileSettingsOpensTheAccountPage()
{
    QFETCH(QByteArray, env);
    QFETCH(QString, opened);
    if (env.isEmpty())
        qunsetenv("QUILLMARK_ACCOUNT_URL");
    else
        qputenv("QUILLMARK_ACCOUNT_URL", env);
    // The guard unsets the variable even if a check fails, so later tests see the same environment
    // as initTestCase left.
    auto unset = qScopeGuard([]() { qunsetenv("QUILLMARK_ACCOUNT_URL"); });

    UrlCatcher browser;
    QWidget window;
    QToolButton *button = settledButton(&window);
    action(button, QStringLiteral("Profile settings"))->trigger();
    // Exactly one URL must have been opened, and it must be the expected one.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(opened)});
}

void TstProfileMenu::checkForUpdatesAsksTheService()
{
    // The service reports the same version that makeButton was given, so a single information box
    // is expected and answered with Ok.
    server.setResponse("GET", QStringLiteral("/api/updates?client=qt&app=documents"),
                       Response::json(200, R"({"version":"0.3.7"})"));
    MessageBoxAnswerer boxes({QMessageBox::Ok});
    QWidget window;
    QToolButton *button = settledButton(&window);
    action(button, QStringLiteral("Check for updates"))->trigger();
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("You're on the latest version (v0.3.7)."));
}

void TstProfileMenu::signOutForgetsTheTokenKeepsTheAccentAndRestarts_data()
{
    // However the service answers the revocation, sign-out goes on.
    QTest::addColumn<Response>("logout");
    // The four rows cover a success, a missing endpoint, a dropped connection and a request that
    // is never answered. Each must end the same way.
    QTest::newRow("revoked") << Response::json(204, "");
    QTest::newRow("service without the endpoint") << Response::json(404, R"({"detail":"Not found"})");
    QTest::newRow("connection dropped") << Response::of(Response::DropBeforeReply);
    QTest::newRow("no answer") << Response::of(Response::NeverAnswer);
}

void TstProfileMenu::signOutForgetsTheTokenKeepsTheAccentAndRestarts()
{
    QFETCH(Response, logout);
    server.setResponse("POST", QStringLiteral("/api/auth/logout"), logout);
    // Sign-out has to clear a real keychain entry, so the test is skipped where one cannot be
    // written.
    if (TokenStore::write(QStringLiteral("tok-p")) != TokenStore::Status::Ok)
        QSKIP("no keychain here; run inside scripts/with-keyring.sh");
    // A token stored in settings must also be removed, while the accent set next must survive
    // sign-out.
    store().setValue(QStringLiteral("token"), QStringLiteral("legacy"));
    store().setValue(QStringLiteral("accent"), QStringLiteral("#C62F22"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("restart.sh"));
    const QString marker = dir.filePath(QStringLiteral("started"));
    // The restart program is a script that creates the marker file, so the test can see that the
    // restart happened without starting the real client.
    QVERIFY(QmTest::writeTouchScript(program, marker));

    QWidget window;
    // signOut must return true for every row, including the one whose logout request never gets an
    // answer.
    QVERIFY(ProfileMenu::signOut(&window, program));
    server.dropAll();

    const auto revoked = server.requests("POST", QStringLiteral("/api/auth/logout"));
    QVERIFY(!revoked.isEmpty());
    QCOMPARE(revoked.first().header("Authorization"), QByteArray("Bearer tok-p"));
    // The session token, the keychain entry and the settings token must all be gone, while the
    // accent stays.
    QCOMPARE(Session::token, QString());
    QCOMPARE(TokenStore::read().status, TokenStore::Status::NotFound);
    QVERIFY(!store().contains(QStringLiteral("token")));
    QCOMPARE(store().value(QStringLiteral("accent")).toString(), QStringLiteral("#C62F22"));
    // The restart runs as a separate process, so the test polls for the marker for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
}

QTEST_MAIN(TstProfileMenu)
#include "tst_profilemenu.moc"
