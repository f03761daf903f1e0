/*
 * Builds the frame that screens are shown in: a menu with one section open at a time, a title bar
 * with a running clock, a footer, and a contact screen put together from the last two. The menu
 * turns the callbacks it is given into buttons, so navigation itself is decided by the caller.
 * Widgets come back without a parent, and the caller places them in a layout that takes ownership.
 * Click handlers keep the raw window pointer, so the window has to outlive the widgets. Logging
 * out is the one action that changes shared state: it empties CurrentUserID before the login
 * screen is requested.
 */
#include "views/frame.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "models/datetime.h"
#include "utils/store.h"
#include "views/profile.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>

namespace kivora {
namespace {

// The theme's settings icon where the desktop has one; otherwise a gear of our own, so the
// button is never blank.
QIcon SettingsIcon()
{
    // Tried in order, and the first name the theme knows wins. An unknown name gives a null icon,
    // which moves the loop on.
    for (const char* name : {"preferences-system", "configure", "settings"}) {
        if (QIcon icon = QIcon::fromTheme(name); !icon.isNull())
            return icon;
    }
    QPixmap pixmap(64, 64);
    // A new pixmap starts with undefined pixels, so it is cleared before the gear is drawn over
    // part of it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the middle of the 64 by 64 pixmap, so the points below can be computed
    // around (0, 0). The outer radius of 28 then leaves 4 pixels free on each side.
    painter.translate(32, 32);
    QPainterPath gear;
    constexpr int teeth = 8;
    // Each tooth takes two steps, an even one at radius 28 for its tip and an odd one at radius 21
    // for the gap after it. The steps lie 22.5 degrees apart and each spans about 20.5 degrees
    // (twice 180 / 8 / 2.2), so the remaining 2 degrees become the slanted flank between tip and
    // gap.
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = i * std::numbers::pi / teeth;
        const double radius = i % 2 == 0 ? 28 : 21;
        const double half = std::numbers::pi / teeth / 2.2;
        const QPointF a(radius * std::cos(angle - half), radius * std::sin(angle - half));
        const QPointF b(radius * std::cos(angle + half), radius * std::sin(angle + half));
        if (i == 0)
            gear.moveTo(a);
        else
            gear.lineTo(a);
        gear.lineTo(b);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(0, 0), 9, 9);
    // Points inside both the outline and the circle are crossed twice and stay unfilled, which
    // makes the circle of radius 9 a hole.
    gear.setFillRule(Qt::OddEvenFill);
    painter.fillPath(gear, QColor(0x55, 0x5b, 0x66));
    return QIcon(pixmap);
}

QString ClockText()
{
    return QString::fromStdString(FormatClock(ClockNow()));
}

int CurrentYear()
{
    return NowStamp().ToCivil().year; // the local reading, as every stamp
}

struct AccordionItem
{
    QString title;
    // Caption and action of each button, in display order. An empty action is allowed and gives a
    // disabled button.
    QList<std::pair<QString, std::function<void()>>> buttons;
};

// Items start closed; opening one closes the one that was open.
QWidget* Accordion(const QList<AccordionItem>& items)
{
    auto* accordion = new QWidget;
    accordion->setObjectName("accordion");
    auto* layout = new QVBoxLayout(accordion);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // Shared by the handlers of all headers. They hold the list itself rather than a copy, so a
    // handler connected early also sees the sections appended after it, and the list lives as long
    // as a handler does.
    auto headers = std::make_shared<QList<std::pair<QToolButton*, QWidget*>>>();
    for (const AccordionItem& item : items) {
        auto* header = new QToolButton;
        header->setObjectName("accordion:" + item.title);
        header->setText(item.title);
        header->setCheckable(true);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setArrowType(Qt::RightArrow);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        header->setAutoRaise(true);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);

        auto* body = new QWidget;
        body->setObjectName("accordionBody:" + item.title);
        auto* bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(12, 0, 0, 4);
        bodyLayout->setSpacing(2);
        for (const auto& [text, action] : item.buttons) {
            auto* button = new QPushButton(text);
            button->setObjectName(text);
            // Screens that are not part of this build stay visible but cannot be opened.
            button->setEnabled(static_cast<bool>(action));
            // Calling an empty std::function throws, so only real actions are connected. The
            // action is captured by value because the item list is gone by the time of a click.
            if (action)
                QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
            bodyLayout->addWidget(button);
        }
        body->setVisible(false);

        layout->addWidget(header);
        layout->addWidget(body);
        headers->append({header, body});

        // With A open, a click on B unchecks and hides A, then shows B. A click on the open B
        // arrives with open false and touches B alone, so all sections can be closed at once.
        QObject::connect(header, &QToolButton::toggled, header, [headers, header](bool open) {
            for (const auto& [otherHeader, otherBody] : *headers) {
                const bool isThis = otherHeader == header;
                const bool show = isThis && open;
                if (!isThis && open && otherHeader->isChecked()) {
                    // Without the blocker, unchecking would emit toggled and run this handler
                    // again for the other header. Since that signal is suppressed, its arrow and
                    // body are updated here.
                    const QSignalBlocker block(otherHeader);
                    otherHeader->setChecked(false);
                }
                if (isThis || open) {
                    otherHeader->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
                    otherBody->setVisible(show);
                }
            }
        });
    }
    // Takes the spare height, so closed sections stay together at the top.
    layout->addStretch(1);
    return accordion;
}

} // namespace

// The role is read once while building, so a changed role shows only in a sidebar built
// afterwards. Administrators get the extra first section and the longer list of reports.
QWidget* Sidebar(QWidget* window, const Navigation& navigation, const ObjectId& userID)
{
    const bool admin = IsAdmin(userID, window);

    QList<AccordionItem> items;
    if (admin) {
        items.append({"Admin",
                      {{"Dashboard", navigation.showDashboard},
                       {"Users", navigation.showUsers},
                       {"Parameters", navigation.showParameters},
                       {"Logs", navigation.showLogs},
                       {"Check the books", navigation.showCheckBooks},
                       {"Backup", navigation.showBackup}}});
    }
    items.append({"Details", {{"Members", navigation.showMembers}}});
    items.append({"Contributions",
                  {{"Savings", navigation.showSavings},
                   {"Shares", navigation.showShares},
                   {"Salary", navigation.showSalary},
                   {"Business", navigation.showBusiness},
                   {"Import Payments", navigation.showImportPayments},
                   {"Import History", navigation.showImportHistory}}});
    items.append(
        {"Loans", {{"Applications", navigation.showLoanApplication}, {"Repayments", navigation.showLoanRepayments}}});
    if (admin)
        items.append({"Reports",
                      {{"Collections", navigation.showCollectionsReport},
                       {"Loans at risk", navigation.showLoansAtRisk},
                       {"Dividends and interest", navigation.showDividends}}});
    else
        items.append({"Reports", {{"Collections", navigation.showCollectionsReport}}});
    items.append({"Enquiry", {{"Contact", navigation.showContact}}});

    auto* sidebar = new QFrame;
    sidebar->setObjectName("sidebar");
    sidebar->setFrameShape(QFrame::StyledPanel);
    sidebar->setMinimumWidth(160);
    sidebar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(Accordion(items), 1);

    auto* logout = new QPushButton(QStringLiteral("Logout"));
    logout->setObjectName("Logout");
    // The user is looked up and the logout logged while CurrentUserID still holds the id. The
    // result of the logging is dropped, so it does not hold up the logout. showLogin is copied
    // because the navigation reference may not last until the click.
    QObject::connect(logout, &QPushButton::clicked, logout, [window, showLogin = navigation.showLogin] {
        const User user = GetUserByID(CurrentUserID, window);
        (void)AddLog(user.FullName, "User Logout", "User Logged Out", "SUCCESS", window);
        CurrentUserID = ObjectId{};
        if (showLogin)
            showLogin();
    });
    layout->addWidget(logout);
    return sidebar;
}

QWidget* Header(QWidget* window, const QString& page)
{
    auto* header = new QWidget;
    header->setObjectName("header");
    auto* layout = new QHBoxLayout(header);

    auto* title = new QLabel(page);
    title->setObjectName("pageTitle");
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch(1);

    auto* timeLabel = new QLabel(ClockText());
    timeLabel->setObjectName("timeLabel");
    layout->addWidget(timeLabel);

    // The clock belongs to the header: it stops when a screen change destroys the header.
    auto* clock = new QTimer(header);
    clock->setObjectName("clock");
    clock->setInterval(1000);
    // The label is the context object, so the connection ends with it and a tick cannot reach a
    // destroyed label. The label already got its first text when created, so it is not blank for
    // the first second.
    QObject::connect(clock, &QTimer::timeout, timeLabel, [timeLabel] { timeLabel->setText(ClockText()); });
    clock->start();

    auto* profileButton = new QToolButton;
    profileButton->setObjectName("profileButton");
    profileButton->setIcon(SettingsIcon());
    profileButton->setIconSize(QSize(20, 20));
    profileButton->setToolTip(QStringLiteral("Profile"));
    QObject::connect(profileButton, &QToolButton::clicked, profileButton, [window] { showUserProfile(window); });
    layout->addWidget(profileButton);
    return header;
}

// The year is read when the footer is built and stays until another one is built. The window
// parameter is not needed.
QWidget* Footer(QWidget*)
{
    auto* footer = new QLabel(QStringLiteral("© %1 Kivora Finance. All rights reserved.").arg(CurrentYear()));
    footer->setObjectName("footer");
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(0, 4, 0, 4);
    return footer;
}

QWidget* ContactView(QWidget* window)
{
    auto* card = new QFrame;
    card->setObjectName("contactCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 20, 24, 20);

    auto addLabel = [cardLayout](const char* name, const QString& text, bool heading) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        if (heading) {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
            label->setAlignment(Qt::AlignCenter);
        }
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true); // a narrow window wraps the lines rather than widening the card
        cardLayout->addWidget(label);
    };
    addLabel("title", "Need an custom App For your personal or business needs?", true);
    addLabel("subtitle", "Contact Us Through:", true);
    addLabel("whatsapp", "Whatsapp: +254 712 480 360", false);
    addLabel("phone1", "Phone1: +254 712 480 360", false);
    addLabel("phone2", "Phone2: +254 733 915 207", false);
    addLabel("email", "Email: support@kivora.co.ke", false);

    auto* center = new QWidget;
    auto* centerLayout = new QGridLayout(center);
    // The alignment keeps the card at its preferred size in the middle of the cell instead of
    // stretching it. The surrounding widget takes the free height, which holds header and footer
    // at the edges.
    centerLayout->addWidget(card, 0, 0, Qt::AlignCenter);

    auto* screen = new QWidget;
    screen->setObjectName("contactView");
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Header(window, "Contact"));
    layout->addWidget(center, 1);
    layout->addWidget(Footer(window));
    return screen;
}

} // namespace kivora
