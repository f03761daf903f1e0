// At the 600×500 start size nothing is cut without saying so: column titles fit, wrap at their spaces or
// end in an ellipsis with the whole title as tool tip; dialogs are wide enough for their titles.

#include "gui/gui_support.h"
#include "views/dialogs.h"
#include "views/registers.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace kivora {
namespace {
using testing::WaitUntil;

class ReadableAtStartSize : public testing::GuiDbTest
{
};

TEST_F(ReadableAtStartSize, ColumnTitlesFitWrapOrSaySoInATooltip)
{
    QWidget* (*const screens[])(QWidget*) = {&MembersView,          &SharesView,        &SavingsView,
                                             &SalaryView,           &BusinessView,      &LoanApplicationsView,
                                             &LoanRepaymentsView,   &LogsView,          &UsersView};
    for (QWidget* (*view)(QWidget*) : screens) {
        // The sidebar takes the left of the window, as when the screen is reached from it.
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(160);
        row->addWidget(sidebar);
        QWidget* screen = view(window);
        row->addWidget(screen, 1);
        SetWindowContent(window, content);
        ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
        testing::ProcessEvents();
        auto* header = testing::Child<QWidget>(screen, "headerRow");
        ASSERT_NE(header, nullptr);
        for (QLabel* title : header->findChildren<QLabel*>()) {
            SCOPED_TRACE(title->toolTip().toStdString());
            const QString full = title->toolTip();
            ASSERT_FALSE(full.isEmpty());
            const QFontMetrics metrics(title->font());
            const int room = title->width() - 2 * title->indent();
            if (title->text() == full) {
                // Shown whole: on one line, or wrapped at spaces with every word fitting.
                for (const QString& word : full.split(' ', Qt::SkipEmptyParts))
                    EXPECT_LE(metrics.horizontalAdvance(word), room);
                if (title->wordWrap())
                    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
                else
                    EXPECT_LE(metrics.horizontalAdvance(full), room);
            } else {
                EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
            }
        }
    }
}

TEST_F(ReadableAtStartSize, DialogsAreWideEnoughForTheirTitles)
{
    for (const QString title : {QStringLiteral("Generate Business Statement"), QStringLiteral("Generate Shares Statement"),
                                QStringLiteral("Generate Savings Statement"), QStringLiteral("Generate Salary Statement")}) {
        SCOPED_TRACE(title.toStdString());
        QDialog* dialog = dialogs::ShowCustomConfirm(window, title, "Generate", "Cancel", new QWidget, {});
        testing::ProcessEvents();
        EXPECT_GT(dialog->width(), dialog->fontMetrics().horizontalAdvance(title));
        testing::CloseAllDialogs();
    }
}

} // namespace
} // namespace kivora
