/*
 * Builds the form with which a clerk corrects one row of an import preview and hands the result to
 * a callback. Choosing a member refills the product and loan lists from the shared directory, and
 * the chosen product decides whether the loan list can be used. The form's state is shared between
 * the change handlers, which hold it weakly, and the confirm callback, which owns it. Nothing is
 * posted here: Apply either reports what is missing or passes on a choice.
 */
#include "views/importRowFix.h"

#include "views/dialogs.h"
#include "views/formParts.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>

namespace kivora {
namespace {

using namespace imports;

// The size is passed on because a string_view need not end in a zero byte.
QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LoanText(const LoanApplication& loan)
{
    QStringList parts;
    if (!loan.Purpose.empty())
        parts << Q(loan.Purpose);
    parts << QStringLiteral("amount %1").arg(Q(FormatAmount(loan.Amount)))
          << QStringLiteral("balance %1").arg(Q(FormatAmount(loan.Balance)))
          << QStringLiteral("since %1").arg(Q(FormatDate(loan.CreatedAt)));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// What the file says about the payment, which no choice changes.
QString PaymentText(const PreviewRow& row)
{
    // The line number and the amount are always present; the other parts are left out when empty,
    // so no separator stands without a text.
    QStringList parts{QStringLiteral("Line %1").arg(row.line)};
    if (!row.receipt.empty())
        parts << Q(row.receipt);
    parts << Q(FormatAmount2(row.amount));
    if (!row.payer.empty())
        parts << Q(row.payer);
    if (!row.account.empty())
        parts << QStringLiteral("A/c %1").arg(Q(row.account));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The combo boxes are plain pointers that this struct does not delete. The directory is shared so
// that the lists can be refilled for as long as the dialog is open.
struct FixForm
{
    std::shared_ptr<const Directory> directory;
    form::MemberChooser member;
    QComboBox* product = nullptr;
    QComboBox* loan = nullptr;
};

// The products and loans of the member just chosen; the row's own product and loan stay chosen when they fit.
void Offer(FixForm& f, const Member& member, Product keepProduct, const ObjectId& keepLoan)
{
    f.product->clear();
    for (Product p : ProductsFor(member, *f.directory))
        f.product->addItem(Q(ProductName(p)), Q(ProductName(p)));
    // Qt makes the first item added to an empty box current, so -1 takes that back and the clerk
    // has to choose; a sole entry stays chosen. SelectKey comes afterwards so that the row's own
    // value can replace this default.
    f.product->setCurrentIndex(f.product->count() == 1 ? 0 : -1);
    form::SelectKey(f.product, Q(ProductName(keepProduct)));
    f.loan->clear();
    for (const LoanApplication& loan : ActiveLoansOf(*f.directory, member.ID))
        f.loan->addItem(LoanText(loan), Q(loan.ID.Hex()));
    f.loan->setCurrentIndex(f.loan->count() == 1 ? 0 : -1);
    form::SelectKey(f.loan, Q(keepLoan.Hex()));
    f.loan->setEnabled(form::ChosenKey(f.product) == Q(ProductName(Product::Repayment)));
}

} // namespace

QDialog* ShowRowFixDialog(QWidget* window, const PreviewRow& row, std::shared_ptr<const Directory> directory,
                          std::function<void(const RowChoice&)> onChosen)
{
    const form::Form form = form::NewForm();
    auto payment = new QLabel(PaymentText(row));
    payment->setObjectName(QStringLiteral("fixPayment"));
    payment->setTextFormat(Qt::PlainText);
    form::AddRow(form, QStringLiteral("Payment"), payment);
    auto f = std::make_shared<FixForm>();
    f->directory = std::move(directory);
    f->product = form::NewSearchChooser(QStringLiteral("product"), {});
    f->loan = form::NewSearchChooser(QStringLiteral("loan"), {});
    const std::weak_ptr<FixForm> weak = f;
    f->member = form::NewMemberChooser(form, f->directory->members, [weak](const Member& chosen) {
        if (auto s = weak.lock())
            Offer(*s, chosen, Product::None, {});
    });
    form::AddRow(form, QStringLiteral("Member"), f->member.box);
    form::AddRow(form, QStringLiteral("Product"), f->product);
    form::AddRow(form, QStringLiteral("Loan"), f->loan);
    QObject::connect(f->product, &QComboBox::currentIndexChanged, f->loan, [weak] {
        if (auto s = weak.lock())
            s->loan->setEnabled(form::ChosenKey(s->product) == Q(ProductName(Product::Repayment)));
    });
    // The row's own member, product and loan to start from, when it has them.
    if (!row.memberId.IsZero() && f->member.Select(row.memberId)) {
        // Offer comes after Select, so the row's product and loan are applied last even if
        // selecting has already refilled the lists with nothing to keep.
        const auto member = std::ranges::find(f->directory->members, row.memberId, &Member::ID);
        if (member != f->directory->members.end())
            Offer(*f, *member, row.product, row.loanId);
    } else {
        f->loan->setEnabled(false);
    }
    const QString title = QStringLiteral("Fix Line %1").arg(row.line);
    return dialogs::ShowCustomConfirm(
        window, title, QStringLiteral("Apply"), QStringLiteral("Cancel"), form.widget,
        [f, window = QPointer<QWidget>(window), title, onChosen = std::move(onChosen)](bool apply) {
            if (!apply)
                return;
            // Runs before the id is read, so typing left in the member box is dealt with first.
            form::SettleTyping(f->member.box);
            auto member = form::ReadMemberId(f->member.idField);
            const std::optional<Product> product = ProductFromName(form::ChosenKey(f->product).toStdString());
            if (!member || !product) {
                dialogs::ShowInformation(window, title,
                                         !member ? QStringLiteral("Choose the member: nothing was changed.")
                                                 : QStringLiteral("Choose the product: nothing was changed."));
                return;
            }
            // The loan starts empty and is filled only for a repayment whose key parses as an id;
            // a loan still chosen under another product is not passed on.
            RowChoice choice{*member, *product, {}};
            if (*product == Product::Repayment)
                if (auto loan = ObjectId::FromHex(form::ChosenKey(f->loan).toStdString()))
                    choice.loan = *loan;
            if (onChosen)
                onChosen(choice);
        });
}

} // namespace kivora
