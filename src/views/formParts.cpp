#include "views/formParts.h"

#include "helpers/layout.h"
#include "views/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivora::form {
namespace {

constexpr float kFormWidth = 400;
const QString kSelectOne = QStringLiteral("(Select one)");

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

class FittedPicture : public QWidget
{
public:
    FittedPicture(QImage image, QSize minimum) : image_(std::move(image))
    {
        setMinimumSize(minimum);
        setProperty("picture", image_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image_.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

} // namespace

Form NewForm()
{
    Form form;
    form.widget = new QWidget;
    form.widget->setObjectName(QStringLiteral("form"));
    auto* outer = new QVBoxLayout(form.widget);
    outer->setContentsMargins(0, 0, 0, 0);
    form.rows = new QFormLayout;
    form.rows->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form.rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    outer->addLayout(form.rows);
    return form;
}

void AddRow(const Form& form, const QString& label, QWidget* field)
{
    QLabel* caption = BoldLabel(label);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form.rows->addRow(caption, field);
}

void SetSubmit(const Form& form, std::function<void()> onSubmit)
{
    auto* submit = new QPushButton(QStringLiteral("Submit"));
    submit->setObjectName(QStringLiteral("submit"));
    submit->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(submit);
    static_cast<QVBoxLayout*>(form.widget->layout())->addLayout(row);
    QObject::connect(submit, &QPushButton::clicked, form.widget, std::move(onSubmit));
}

QDialog* ShowFormDialog(QWidget* window, const QString& title, const Form& form)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form.widget);
    return dialogs::ShowCustom(window, title, QStringLiteral("Cancel"), NewFixedWidthCenter(box, kFormWidth));
}

MemberChooser NewMemberChooser(const Form& form, std::vector<Member> candidates,
                               std::function<void(const Member&)> onChosen)
{
    MemberChooser chooser;
    // Parented to the form so it lives as long as the form, but never laid out or shown.
    chooser.idField = new QLineEdit(form.widget);
    chooser.idField->setObjectName(QStringLiteral("memberId"));
    chooser.idField->hide();

    chooser.box = new QComboBox;
    chooser.box->setObjectName(QStringLiteral("member"));
    chooser.box->setPlaceholderText(kSelectOne);
    for (const Member& member : candidates)
        chooser.box->addItem(Q(member.Personal.FullName));
    chooser.box->setCurrentIndex(-1);

    // Looked up by name, not by position: of several members with one name, the first always wins.
    QObject::connect(chooser.box, &QComboBox::currentTextChanged, chooser.box,
                     [idField = chooser.idField, candidates = std::move(candidates),
                      onChosen = std::move(onChosen)](const QString& text) {
                         const std::string name = text.toStdString();
                         for (const Member& member : candidates) {
                             if (member.Personal.FullName != name)
                                 continue;
                             idField->setText(Q(member.ID.Hex()));
                             if (onChosen)
                                 onChosen(member);
                             return;
                         }
                     });
    return chooser;
}

void SelectIfOffered(QComboBox* box, const std::string& text)
{
    const int index = box->findText(Q(text), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

QComboBox* NewOptionChooser(std::span<const std::string_view> options, const QString& objectName)
{
    auto* box = new QComboBox;
    box->setObjectName(objectName);
    box->setPlaceholderText(kSelectOne);
    for (std::string_view option : options)
        box->addItem(QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size())));
    box->setCurrentIndex(-1);
    return box;
}

QLineEdit* NewReadOnlyField(const QString& objectName)
{
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setEnabled(false);
    return field;
}

QLineEdit* NewTextField(const QString& objectName, const QString& placeholder, const std::string& text)
{
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setText(Q(text));
    return field;
}

QPlainTextEdit* NewMultiLineField(const QString& objectName, const QString& placeholder, const std::string& text)
{
    auto* field = new QPlainTextEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setPlainText(Q(text));
    field->setTabChangesFocus(true);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4);
    return field;
}

QLineEdit* NewAmountField(double amount)
{
    return NewTextField(QStringLiteral("amount"), QStringLiteral("100.00"), FormatAmount(amount));
}

QLineEdit* NewDateField(DateTime date)
{
    return NewTextField(QStringLiteral("dateOfPayment"), QStringLiteral("dd-mm-yy"), FormatDate(date));
}

QCheckBox* NewTodayBox(QLineEdit* dateField)
{
    auto* today = new QCheckBox(QStringLiteral("Today"));
    today->setObjectName(QStringLiteral("today"));
    // Only the ticking itself writes the date; typing in the field leaves the box as it is.
    QObject::connect(today, &QCheckBox::toggled, dateField,
                     [dateField](bool ticked) { dateField->setText(ticked ? Q(TodayText()) : QString()); });
    return today;
}

std::string TextOf(const QLineEdit* field)
{
    return field->text().toStdString();
}

std::string TextOf(const QPlainTextEdit* field)
{
    return field->toPlainText().toStdString();
}

std::string ChosenText(const QComboBox* box)
{
    return box->currentIndex() < 0 ? std::string() : box->currentText().toStdString();
}

std::string DateTextOf(const QLineEdit* field)
{
    std::string text = TextOf(field);
    if (text == FormatDate(DateTime{}))
        text.clear();
    return text;
}

std::optional<double> CheckedAmount(QWidget* window, const QString& title, const std::string& text)
{
    const std::optional<double> amount = ReadAmount(text);
    if (!amount || *amount == 0) {
        Inform(window, title, "Amount must be a number other than 0, such as 1,000 or 1250.50");
        return std::nullopt;
    }
    return amount;
}

std::expected<ObjectId, std::string> ReadMemberId(const QLineEdit* idField)
{
    if (auto id = ObjectId::FromHex(TextOf(idField)))
        return *id;
    return std::unexpected(std::string("the provided hex string is not a valid ObjectID"));
}

QDialog* ShowDetails(QWidget* window, const std::vector<std::pair<QString, QString>>& pairs)
{
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto* pair = new QWidget;
        auto* row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(BoldLabel(pairs[i].first));
        auto* value = new QLabel(pairs[i].second);
        value->setTextFormat(Qt::PlainText); // shown exactly as stored, never as markup
        value->setObjectName(QStringLiteral("detailValue"));
        row->addWidget(value);
        row->addStretch(1);
        grid->addWidget(pair, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    return dialogs::ShowCustom(window, QStringLiteral("More Details"), QStringLiteral("Cancel"), content);
}

void Inform(QWidget* window, const QString& title, const std::string& text)
{
    dialogs::ShowInformation(window, title, Q(text));
}

void Fail(QWidget* window, const std::string& message)
{
    dialogs::ShowError(window, Q(message));
}

QLabel* BoldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* NewFittedPicture(const QImage& image, QSize minimum, const QString& objectName)
{
    auto* picture = new FittedPicture(image, minimum);
    picture->setObjectName(objectName);
    return picture;
}

} // namespace kivora::form
