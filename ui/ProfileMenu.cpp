/*
 * Builds the account button at the header's right end and its menu: a header of name, email and
 * plan labels, profile and update actions, a row of accent swatches, and sign-out. showAccount
 * finds the header labels by the object names makeButton gives them, so those names must stay in
 * step. The chosen accent is kept in QSettings under "Quillmark" and the app name, and applied to
 * the button, the application's style sheet and the plan label. Sign-out settles unsaved edits,
 * asks the service to revoke the token with a short blocking wait, removes the token from every
 * place it is kept, then starts the program again and quits.
 */
#include "ProfileMenu.h"

#include "Account.h"
#include "ApiClient.h"
#include "ApiWait.h"
#include "MainWindow.h"
#include "TokenStore.h"
#include "UpdateCheck.h"

#include <QCoreApplication>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

// The first entry is the accent used when none is saved; the swatches appear in this order.
const ProfileMenu::Accent ProfileMenu::kAccents[7] = {
    {"Blue", "#2F6FED"},   {"Green", "#107C41"}, {"Orange", "#C4581C"}, {"Red", "#C62F22"},
    {"Purple", "#6D3BD1"}, {"Teal", "#0F8F8F"},  {"Slate", "#334155"},
};

namespace {

// How long sign-out waits for the service to revoke the token.
constexpr int kLogoutTimeoutMs = 2000;

// The fixed 28px square with a 14px radius draws the button as a round disc, and the menu arrow is
// hidden; %1 is the accent.
const char kButtonStyle[] =
    "QToolButton{background:%1;color:white;font-weight:bold;border:none;border-radius:14px;"
    "min-width:28px;max-width:28px;min-height:28px;max-height:28px;}"
    "QToolButton::menu-indicator{image:none;}";
// A style sheet that styles the selected tab alone takes Qt's own frame and
// padding from it, so every tab gets its whole box here: a frame, room around
// the label, and the accent as the selected tab's text and underline.
const char kAppStyle[] =
    "QTabBar::tab{background:#EEF0F3;color:#1F2328;border:1px solid #C3C8D0;border-bottom:none;"
    "padding:4px 12px;margin-right:2px;border-top-left-radius:3px;border-top-right-radius:3px;}"
    "QTabBar::tab:selected{background:#FFFFFF;color:%1;border-bottom:2px solid %1;}"
    "QPushButton#qmPrimary{background:%1;color:white;}";
// The plan line follows the accent; the email and caption lines keep a fixed grey.
const char kPlanStyle[] = "color:%1;font-size:11px;font-weight:bold;";
const char kSwatchStyle[] =
    "QToolButton{background:%1;border:none;border-radius:10px;"
    "min-width:20px;max-width:20px;min-height:20px;max-height:20px;}";
const char kEmailStyle[] = "color:#777;font-size:11px;";
const char kCaptionStyle[] = "color:#777;font-size:10px;margin-left:12px;";

// The first character of part: one code point, so never half a surrogate pair.
QString firstCharacter(const QString &part)
{
    // parts.value gives an empty string for a missing part, so a one-word source yields an empty
    // second letter here.
    if (part.isEmpty())
        return QString();
    // For example, an emoji stored as a surrogate pair has size 2 with a high then a low
    // surrogate, so both units are kept.
    const bool pair = part.size() > 1 && part.at(0).isHighSurrogate() && part.at(1).isLowSurrogate();
    return part.left(pair ? 2 : 1);
}

QString fill(const char *tmpl, const QString &colour)
{
    // arg fills every %1 in the template, so kAppStyle's three uses of the accent all get the same
    // colour.
    return QString::fromLatin1(tmpl).arg(colour);
}

} // namespace

QString ProfileMenu::initials(const QString &name, const QString &email)
{
    const QString source =
        name.trimmed().isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name;
    // Static, so the expression is compiled once and reused on every call.
    static const QRegularExpression separators(QStringLiteral("[ ._-]+"));
    const QStringList parts = source.split(separators, Qt::SkipEmptyParts);
    QString first = firstCharacter(parts.value(0));
    const QString second = firstCharacter(parts.value(1));
    // With a blank name and an empty email there are no parts, and the disc shows "U".
    if (first.isEmpty())
        first = QStringLiteral("U");
    return (first + second).toUpper();
}

void ProfileMenu::showAccount(QToolButton *button, const QJsonObject &me)
{
    // A button that makeButton did not make, or one whose labels cannot be found by name, is left
    // unchanged.
    QMenu *menu = button->menu();
    if (!menu)
        return;
    auto *nameLabel = menu->findChild<QLabel *>(QStringLiteral("accountName"));
    auto *emailLabel = menu->findChild<QLabel *>(QStringLiteral("accountEmail"));
    auto *planLabel = menu->findChild<QLabel *>(QStringLiteral("accountPlan"));
    if (!nameLabel || !emailLabel || !planLabel)
        return;
    const QJsonObject user = me.value(QStringLiteral("user")).toObject();
    const QString name = user.value(QStringLiteral("name")).toString();
    const QString email = user.value(QStringLiteral("email")).toString();
    const QString plan = me.value(QStringLiteral("plan_label")).toString();
    const bool included = me.value(QStringLiteral("quillmark")).toObject().value(QStringLiteral("included")).toBool();
    // The name label renders rich text, so the name is escaped; the email and plan labels are
    // plain text and take the service's strings as they are.
    nameLabel->setText(name.isEmpty() ? QCoreApplication::translate("ProfileMenu", "<b>User</b>")
                                      : QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b>"));
    emailLabel->setText(email);
    planLabel->setText(included ? plan + QCoreApplication::translate("ProfileMenu", "  \u00B7  Quillmark included")
                                : plan);
    button->setText(ProfileMenu::initials(name, email));
}

QString ProfileMenu::accountUrl()
{
    if (!qEnvironmentVariableIsEmpty("QUILLMARK_ACCOUNT_URL"))
        return qEnvironmentVariable("QUILLMARK_ACCOUNT_URL");
    return QStringLiteral(QUILLMARK_DEFAULT_ACCOUNT_URL);
}

bool ProfileMenu::signOut(QWidget *window, const QString &program)
{
    // Only the main window has edits to settle; if the user keeps them, nothing is signed out and
    // the caller gets false.
    if (auto *mw = qobject_cast<MainWindow *>(window); mw && !mw->settleUnsavedEdits())
        return false;

    // The service forgets the token too. Sign-out goes on whatever it answers,
    // and waits only briefly; no input reaches the window meanwhile.
    Account *account = Account::current();
    // With no token there is nothing to revoke, so the service is not asked.
    if (!account->token().isEmpty()) {
        ApiClient api(account);
        api.setTransferTimeout(kLogoutTimeoutMs);
        ApiWait wait(&api);
        api.logout(wait.done());
        // A local event loop waits for the answer or the 2 s timeout while ignoring user input, so
        // the window cannot be used half-signed-out.
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // The token is cleared in memory, in the token store and in the settings key below, so the
    // restarted client finds none.
    account->setToken(QString());
    TokenStore::remove();
    {
        // Scoped so the QSettings object is destroyed, and its removal written, before the new
        // process starts.
        QSettings settings(QStringLiteral("Quillmark"), QStringLiteral("Documents"));
        settings.remove(QStringLiteral("token"));
    }
    // A failed start is not reported: this instance quits in any case, and the
    // user starts the client again by hand.
    QProcess::startDetached(program, {});
    QCoreApplication::quit();
    return true;
}

QToolButton *ProfileMenu::makeButton(QWidget *parent, const QString &appName, const QString &appSlug,
                                     const QString &version)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("accountButton"));
    button->setText(QStringLiteral("U"));
    button->setToolTip(QCoreApplication::translate("ProfileMenu", "Account"));
    button->setCursor(Qt::PointingHandCursor);
    button->setPopupMode(QToolButton::InstantPopup);

    // The saved value is used as it stands, whether or not it is one of kAccents.
    const QString saved =
        QSettings(QStringLiteral("Quillmark"), appName).value(QStringLiteral("accent")).toString();
    const QString accent = saved.isEmpty() ? QString::fromLatin1(kAccents[0].colour) : saved;
    button->setStyleSheet(fill(kButtonStyle, accent));
    // With no saved accent the application's style sheet is left alone, so the tabs keep Qt's own
    // look.
    if (!saved.isEmpty())
        qApp->setStyleSheet(fill(kAppStyle, saved));

    auto *menu = new QMenu(button);

    auto *header = new QWidget(menu);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    // The object names given to these three labels are the ones showAccount searches for.
    auto *nameLabel = new QLabel(QCoreApplication::translate("ProfileMenu", "<b>User</b>"), header);
    nameLabel->setObjectName(QStringLiteral("accountName"));
    nameLabel->setTextFormat(Qt::RichText);
    auto *emailLabel = new QLabel(header);
    emailLabel->setObjectName(QStringLiteral("accountEmail"));
    // Plain text, so an email or plan from the service is never read as markup.
    emailLabel->setTextFormat(Qt::PlainText);
    emailLabel->setStyleSheet(QString::fromLatin1(kEmailStyle));
    auto *planLabel = new QLabel(header);
    planLabel->setObjectName(QStringLiteral("accountPlan"));
    planLabel->setTextFormat(Qt::PlainText);
    planLabel->setStyleSheet(fill(kPlanStyle, accent));
    headerLayout->addWidget(nameLabel);
    headerLayout->addWidget(emailLabel);
    headerLayout->addWidget(planLabel);
    // A QWidgetAction lets the labels sit inside the menu as one non-clickable entry.
    auto *headerAction = new QWidgetAction(menu);
    headerAction->setDefaultWidget(header);
    menu->addAction(headerAction);
    menu->addSeparator();

    // parent is the context object, so these connections end when the window is destroyed.
    QObject::connect(menu->addAction(QCoreApplication::translate("ProfileMenu", "Profile settings")), &QAction::triggered, parent,
                     []() { QDesktopServices::openUrl(QUrl(ProfileMenu::accountUrl())); });
    QObject::connect(menu->addAction(QCoreApplication::translate("ProfileMenu", "Check for updates")), &QAction::triggered, parent,
                     [parent, appSlug, version]() { UpdateCheck::start(parent, appSlug, version); });

    auto *theme = new QWidget(menu);
    auto *themeLayout = new QVBoxLayout(theme);
    themeLayout->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QCoreApplication::translate("ProfileMenu", "Theme"), theme);
    caption->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    themeLayout->addWidget(caption);
    auto *swatches = new QWidget(theme);
    auto *swatchLayout = new QHBoxLayout(swatches);
    swatchLayout->setContentsMargins(12, 4, 12, 8);
    // Each swatch applies its colour at once to the application, the account button and the plan
    // label, and saves it for the next start.
    for (const Accent &a : kAccents) {
        auto *swatch = new QToolButton(swatches);
        swatch->setToolTip(QString::fromLatin1(a.name));
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setStyleSheet(fill(kSwatchStyle, QString::fromLatin1(a.colour)));
        swatchLayout->addWidget(swatch);
        const QString colour = QString::fromLatin1(a.colour);
        // colour is captured by value, so each swatch keeps its own accent after the loop moves
        // on.
        QObject::connect(swatch, &QToolButton::clicked, parent, [button, planLabel, appName, colour]() {
            qApp->setStyleSheet(fill(kAppStyle, colour));
            button->setStyleSheet(fill(kButtonStyle, colour));
            planLabel->setStyleSheet(fill(kPlanStyle, colour));
            QSettings(QStringLiteral("Quillmark"), appName).setValue(QStringLiteral("accent"), colour);
        });
    }
    themeLayout->addWidget(swatches);
    auto *themeAction = new QWidgetAction(menu);
    themeAction->setDefaultWidget(theme);
    menu->addAction(themeAction);
    menu->addSeparator();

    // Queued so that the menu has closed before any question about unsaved
    // edits appears.
    QObject::connect(menu->addAction(QCoreApplication::translate("ProfileMenu", "Sign out")), &QAction::triggered, parent,
                     [parent]() { ProfileMenu::signOut(parent, QCoreApplication::applicationFilePath()); },
                     Qt::QueuedConnection);

    button->setMenu(menu);

    // Owned by the button, so that a reply never outlives the labels it fills;
    // released once the account has arrived. A failed read changes nothing:
    // the window's session reads the account again (and shows it with
    // showAccount) until it has it.
    auto *api = new ApiClient(button);
    // The account is read once at creation; a failed reply leaves the "U" and the placeholder
    // labels as they were.
    api->me([api, button](const QJsonObject &reply, const ApiOutcome &out) {
        // Deleted later rather than at once, since the client is still running this callback.
        api->deleteLater();
        if (out.ok)
            ProfileMenu::showAccount(button, reply);
    });

    return button;
}
