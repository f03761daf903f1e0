#include "views/formParts.h"

#include "helpers/layout.h"
#include "views/dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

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

constexpr char kSearchChooser[] = "kivoraSearchChooser";

QStringList WordsOf(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

bool HasEveryWord(const QString& text, const QStringList& words)
{
    return std::all_of(words.begin(), words.end(),
                       [&](const QString& word) { return text.contains(word, Qt::CaseInsensitive); });
}

// The options of a search chooser that hold every typed word; the completer lists these.
class WordFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetWords(QStringList words)
    {
        words_ = std::move(words);
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        return HasEveryWord(sourceModel()->index(row, 0, parent).data().toString(), words_);
    }

private:
    QStringList words_;
};

QString DetailOf(const Member& member, MemberDetail detail)
{
    switch (detail) {
    case MemberDetail::Phone:
        return Q(member.Contact.Phone);
    case MemberDetail::IdNumber:
        return Q(member.Personal.IdNumber);
    case MemberDetail::AccountNumber:
        return Q(member.Account.AccountNumber);
    case MemberDetail::AccountType:
        return Q(member.Account.AccountType);
    case MemberDetail::EmploymentType:
        return Q(member.Personal.EmploymentType);
    case MemberDetail::Employer:
        return Q(member.Personal.Employer);
    case MemberDetail::Occupation:
        return Q(member.Personal.Occupation);
    }
    return {};
}

QString ObjectNameOf(MemberDetail detail)
{
    switch (detail) {
    case MemberDetail::Phone:
        return QStringLiteral("phone");
    case MemberDetail::IdNumber:
        return QStringLiteral("idNumber");
    case MemberDetail::AccountNumber:
        return QStringLiteral("accountNumber");
    case MemberDetail::AccountType:
        return QStringLiteral("accountType");
    case MemberDetail::EmploymentType:
        return QStringLiteral("employmentType");
    case MemberDetail::Employer:
        return QStringLiteral("employer");
    case MemberDetail::Occupation:
        return QStringLiteral("occupation");
    }
    return {};
}

// The search chooser `widget` belongs to (itself or its line edit), or null.
QComboBox* SearchChooserOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* box = qobject_cast<QComboBox*>(w))
            return box->property(kSearchChooser).toBool() ? box : nullptr;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// The hint of AddEntryHint: a small label inside the field's right end; the typed text stops short of it.
class EntryHint : public QLabel
{
public:
    EntryHint(QLineEdit* field, hints::EntryKind kind) : QLabel(field), field_(field), kind_(kind)
    {
        setObjectName(field->objectName() + QStringLiteral("Hint"));
        setProperty("kivoraHint", true);
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        small.setItalic(true);
        setFont(small);
        QPalette quiet = palette();
        quiet.setColor(QPalette::WindowText, QColor(150, 96, 0));
        setPalette(quiet);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        field->installEventFilter(this);
        QObject::connect(field, &QLineEdit::textChanged, this, [this] { Check(); });
        Check();
    }

    void Check()
    {
        const QString hint = QString::fromStdString(hints::HintFor(kind_, field_->text().toStdString()));
        setText(hint);
        field_->setToolTip(hint);
        setVisible(!hint.isEmpty());
        Place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == field_ && event->type() == QEvent::Resize)
            Place();
        return QLabel::eventFilter(watched, event);
    }

private:
    void Place()
    {
        if (text().isEmpty()) {
            field_->setTextMargins(0, 0, 0, 0);
            return;
        }
        const int width = std::min(fontMetrics().horizontalAdvance(text()) + 4, field_->width() / 2);
        setGeometry(field_->width() - width - 6, 0, width, field_->height());
        field_->setTextMargins(0, 0, width + 4, 0);
    }

    QLineEdit* field_;
    hints::EntryKind kind_;
};

// Enter in a search chooser: settles a half-typed entry first; once an entry is chosen, Enter goes on
// to the dialog (its default button, or the form's submit), as in any other field.
class ChooserKeys : public QObject
{
public:
    explicit ChooserKeys(QComboBox* box) : QObject(box), box_(box) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            SelectChosenText();
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && !(key->modifiers() & Qt::AltModifier))
            return ShowMatches(key->key() == Qt::Key_Down);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (ListShown())
            return false; // the list picks its entry
        const int current = box_->currentIndex();
        if (current < 0 || box_->currentText() != box_->itemText(current)) {
            SettleTyping(box_);
            return true;
        }
        if (QWidget* top = box_->window(); top && top != box_) {
            QKeyEvent onward(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(top, &onward);
        }
        return true;
    }

private:
    // A chooser that holds a chosen entry has its whole text selected whenever it gets the keyboard
    // (back), however the keyboard came, so that typing the next entry replaces it and is never added to
    // it. After the field's own handling of the focus, which may move the cursor.
    void SelectChosenText()
    {
        QTimer::singleShot(0, this, [this] {
            const int current = box_->currentIndex();
            if (box_->lineEdit() && (box_->hasFocus() || box_->lineEdit()->hasFocus()) && current >= 0 && box_->currentText() == box_->itemText(current) &&
                !ListShown())
                box_->lineEdit()->selectAll();
        });
    }

    bool ListShown() const
    {
        return box_->completer() && box_->completer()->popup() && box_->completer()->popup()->isVisible();
    }

    // Down or Up over a typed text that is not yet a chosen entry shows the entries that fit it, the
    // first (last) one marked, rather than moving to whichever entry stands next to the previous choice
    // in the whole list (the list of matches may have closed, say when another window opened).
    bool ShowMatches(bool down)
    {
        if (ListShown() || !box_->completer())
            return false; // the list moves its mark
        const int current = box_->currentIndex();
        if (box_->currentText().isEmpty() || (current >= 0 && box_->currentText() == box_->itemText(current)))
            return false; // a chosen entry: the next one in the list
        QCompleter* completer = box_->completer();
        if (auto* filter = dynamic_cast<WordFilter*>(completer->model()))
            filter->SetWords(WordsOf(box_->currentText()));
        completer->complete();
        QAbstractItemView* list = completer->popup();
        const int rows = list->model()->rowCount();
        if (rows > 0)
            list->setCurrentIndex(list->model()->index(down ? 0 : rows - 1, 0));
        return true;
    }

    QComboBox* box_;
};

// Enter in a field presses one button, and goes no further (not to the dialog's default button).
class EnterKey : public QObject
{
public:
    EnterKey(QWidget* field, QAbstractButton* button) : QObject(field), button_(button)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        if (button_ && button_->isEnabled())
            button_->click();
        return true;
    }

private:
    QPointer<QAbstractButton> button_;
};

// The keyboard habits of one form dialog; see KeyboardForm.
class FormKeys : public QObject
{
public:
    FormKeys(QDialog* dialog, QWidget* first, std::function<void()> submit)
        : QObject(dialog), dialog_(dialog), first_(first), submit_(std::move(submit)), opened_(Snapshot(dialog))
    {
        setObjectName(QStringLiteral("formKeys"));
        dialog->installEventFilter(this);
    }

    void Saved()
    {
        saved_ = Snapshot(dialog_);
        // The first field, or in a wizard the first field of the step shown: never a button, where
        // Enter would save again.
        QWidget* target = first_ && first_->isVisibleTo(dialog_) ? first_.data() : FirstField(dialog_);
        if (!target)
            return;
        target->setFocus(Qt::OtherFocusReason);
        // Typing the next entry replaces the last one rather than adding to its text.
        if (auto* box = qobject_cast<QComboBox*>(target); box && box->lineEdit())
            box->lineEdit()->selectAll();
        else if (auto* line = qobject_cast<QLineEdit*>(target))
            line->selectAll();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != dialog_ || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (key->key() == Qt::Key_Escape)
            return Escape();
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        QWidget* focus = QApplication::focusWidget();
        if (!submit_ || qobject_cast<QPushButton*>(focus))
            return false;
        // A half-typed member is settled first; Enter then has to be pressed again to submit.
        if (QComboBox* chooser = SearchChooserOf(focus)) {
            const bool settled = chooser->currentIndex() >= 0 && chooser->currentText() == chooser->itemText(chooser->currentIndex());
            if (!settled) {
                SettleTyping(chooser);
                return true;
            }
        }
        if (saved_ && *saved_ == Snapshot(dialog_))
            return true; // saved already, and nothing changed since
        submit_();
        return true;
    }

private:
    bool Escape()
    {
        if (Snapshot(dialog_) == saved_.value_or(opened_))
            return false; // nothing to lose: the dialog closes as usual
        QPointer<QDialog> dialog(dialog_);
        dialogs::ShowConfirm(dialog_, QStringLiteral("Unsaved Changes"),
                             QStringLiteral("Close the form and throw away the changes made since the last save?"),
                             [dialog](bool yes) {
                                 if (yes && dialog)
                                     dialog->reject();
                             });
        return true;
    }

    QDialog* dialog_;
    QPointer<QWidget> first_;
    std::function<void()> submit_;
    QString opened_;
    std::optional<QString> saved_;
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
    QDialog* dialog =
        dialogs::ShowCustom(window, title, QStringLiteral("Cancel"), NewFixedWidthCenter(box, kFormWidth));
    // Set once the button sits in its dialog: a default button belongs to the dialog it is in.
    if (auto* submit = form.widget->findChild<QPushButton*>(QStringLiteral("submit")))
        submit->setDefault(true);
    return dialog;
}

void EnterClicks(QWidget* field, QAbstractButton* button)
{
    new EnterKey(field, button);
}

QWidget* FirstField(QWidget* root)
{
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!root->isAncestorOf(w) || qobject_cast<QAbstractButton*>(w))
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root))
            return w;
    }
    return nullptr;
}

void KeyboardForm(QDialog* dialog, QWidget* first, std::function<void()> submit)
{
    if (!dialog)
        return;
    new FormKeys(dialog, first, std::move(submit));
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

void MarkSaved(QWidget* formWidget)
{
    if (!formWidget)
        return;
    if (auto* keys = formWidget->window()->findChild<FormKeys*>(QStringLiteral("formKeys"),
                                                                 Qt::FindDirectChildrenOnly))
        keys->Saved();
}

namespace {
constexpr const char* kWorkingLabel = "formWorking";
// One marker per waiting form, a child of the form: a form closed while it waits stops counting with it.
QList<QPointer<QObject>>& WorkMarkers()
{
    static QList<QPointer<QObject>> markers; // event thread only
    return markers;
}

// The marker also keeps the field that had the keyboard when the work began.
class WorkMarker : public QObject
{
public:
    using QObject::QObject;
    QPointer<QWidget> focus;
};
} // namespace

void BeginWork(QWidget* formWidget)
{
    if (!formWidget)
        return;
    auto* marker = new WorkMarker(formWidget);
    WorkMarkers().append(QPointer<QObject>(marker));
    // The whole dialog waits, its buttons included: a key pressed meanwhile (a second Enter) must not
    // land on "Cancel", where the keyboard would otherwise go once the fields are disabled.
    QWidget* dialog = formWidget->window();
    if (QWidget* focus = QApplication::focusWidget(); focus && dialog->isAncestorOf(focus))
        marker->focus = focus;
    auto* label = formWidget->findChild<QLabel*>(QString::fromLatin1(kWorkingLabel));
    if (!label && formWidget->layout()) {
        label = new QLabel(QStringLiteral("Working\u2026"));
        label->setObjectName(QString::fromLatin1(kWorkingLabel));
        formWidget->layout()->addWidget(label);
    }
    if (label)
        label->show();
    formWidget->setEnabled(false);
    if (dialog != formWidget && dialog->parentWidget()) // a form in a dialog, not a window of its own
        dialog->setEnabled(false);
}

void FinishWork(QWidget* formWidget)
{
    if (!formWidget)
        return;
    QPointer<QWidget> focus;
    for (QPointer<QObject>& marker : WorkMarkers())
        if (marker && marker->parent() == formWidget) {
            if (auto* work = dynamic_cast<WorkMarker*>(marker.data()))
                focus = work->focus;
            delete marker.data();
            break;
        }
    WorkMarkers().removeAll(QPointer<QObject>());
    if (auto* label = formWidget->findChild<QLabel*>(QString::fromLatin1(kWorkingLabel)))
        label->hide();
    QWidget* dialog = formWidget->window();
    if (dialog != formWidget && dialog->parentWidget())
        dialog->setEnabled(true);
    formWidget->setEnabled(true);
    // The keyboard goes back where it was (a save then moves it on to the chooser).
    if (focus && focus->isEnabled() && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

int FormsAtWork()
{
    WorkMarkers().removeAll(QPointer<QObject>());
    return static_cast<int>(WorkMarkers().size());
}

std::function<void()> AfterSave(QWidget* formWidget, std::function<void()> onSubmit)
{
    return [form = QPointer<QWidget>(formWidget), onSubmit = std::move(onSubmit)] {
        MarkSaved(form);
        if (onSubmit)
            onSubmit();
    };
}

QString Snapshot(QWidget* root)
{
    QStringList parts;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (auto* box = qobject_cast<QComboBox*>(w))
            // A chooser's typed text counts too: Esc after typing a member's name asks before dropping it.
            parts << QString::number(box->currentIndex()) + box->currentData().toString() +
                         (box->isEditable() ? QChar(0x1e) + box->currentText() : QString());
        else if (auto* line = qobject_cast<QLineEdit*>(w); line && !qobject_cast<QComboBox*>(line->parentWidget()))
            parts << line->text();
        else if (auto* text = qobject_cast<QPlainTextEdit*>(w))
            parts << text->toPlainText();
        else if (auto* check = qobject_cast<QCheckBox*>(w))
            parts << QString::number(check->isChecked());
        else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(); ++r)
                parts << model->index(r, 0).data().toString();
        }
    }
    return parts.join(QChar(0x1f));
}

QComboBox* NewSearchChooser(const QString& objectName, const std::vector<ChoiceEntry>& entries)
{
    auto* box = new QComboBox;
    box->setObjectName(objectName);
    box->setProperty(kSearchChooser, true);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setPlaceholderText(kSelectOne);
    box->lineEdit()->setPlaceholderText(kSelectOne);
    for (const ChoiceEntry& entry : entries)
        box->addItem(entry.text, entry.key);
    box->setCurrentIndex(-1);
    box->setMinimumContentsLength(12);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    // Every typed word, anywhere, in any order and any case: a name, an account number, an ID number.
    auto* filter = new WordFilter(box);
    filter->setSourceModel(box->model());
    auto* completer = new QCompleter(filter, box);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    box->setCompleter(completer);
    // Filtered before the line edit asks the completer to show its list for the same text.
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, filter,
                     [filter](const QString& text) { filter->SetWords(WordsOf(text)); });
    auto* keys = new ChooserKeys(box);
    box->installEventFilter(keys);
    box->lineEdit()->installEventFilter(keys);
    QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, box, [box] {
        if (!box->view()->isVisible())
            SettleTyping(box);
    });
    return box;
}

QString ChosenKey(const QComboBox* box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

bool SelectKey(QComboBox* box, const QString& key)
{
    const int index = box->findData(key);
    if (index < 0 || key.isEmpty())
        return false;
    box->setCurrentIndex(index);
    return true;
}

bool SettleTyping(QComboBox* box)
{
    const QString typed = box->currentText();
    const int current = box->currentIndex();
    if (current >= 0 && typed == box->itemText(current))
        return true;
    const QStringList words = WordsOf(typed);
    int match = -1;
    for (int i = 0; i < box->count() && !words.isEmpty(); ++i) {
        if (!HasEveryWord(box->itemText(i), words))
            continue;
        if (match >= 0) {
            match = -2; // more than one fits: the clerk must say which
            break;
        }
        match = i;
    }
    if (match >= 0) {
        box->setCurrentIndex(match);
        box->setEditText(box->itemText(match));
        return true;
    }
    // Text that designates nobody, or several, leaves nobody chosen: an earlier choice never comes
    // back behind a text the clerk changed. What was typed stays, to be finished.
    if (current >= 0) {
        box->setCurrentIndex(-1);
        box->setEditText(words.isEmpty() ? QString() : typed);
    }
    return false;
}

QString MemberChoiceText(const std::string& name, const std::string& accountNumber, const std::string& idNumber)
{
    QStringList parts{Q(name)};
    if (!accountNumber.empty())
        parts << Q(accountNumber);
    if (!idNumber.empty())
        parts << Q(idNumber);
    return parts.join(QStringLiteral(" \u00b7 "));
}

std::string MemberChooser::ChosenName() const
{
    const QString key = ChosenKey(box);
    if (key.isEmpty() || !candidates)
        return {};
    for (const Member& member : *candidates)
        if (Q(member.ID.Hex()) == key)
            return member.Personal.FullName;
    return {};
}

bool MemberChooser::Select(const ObjectId& id) const
{
    return !id.IsZero() && SelectKey(box, Q(id.Hex()));
}

MemberChooser NewMemberChooser(const Form& form, std::vector<Member> candidates,
                               std::function<void(const Member&)> onChosen)
{
    MemberChooser chooser;
    // Parented to the form so it lives as long as the form, but never laid out or shown.
    chooser.idField = new QLineEdit(form.widget);
    chooser.idField->setObjectName(QStringLiteral("memberId"));
    chooser.idField->hide();

    std::vector<ChoiceEntry> entries;
    entries.reserve(candidates.size());
    for (const Member& member : candidates)
        entries.push_back({MemberChoiceText(member.Personal.FullName, member.Account.AccountNumber,
                                            member.Personal.IdNumber),
                           Q(member.ID.Hex())});
    chooser.box = NewSearchChooser(QStringLiteral("member"), entries);
    chooser.candidates = std::make_shared<const std::vector<Member>>(std::move(candidates));

    // Bound by position, and so by id: two members of one name fill in two different members.
    QObject::connect(chooser.box, &QComboBox::currentIndexChanged, chooser.box,
                     [idField = chooser.idField, candidates = chooser.candidates,
                      onChosen = std::move(onChosen)](int index) {
                         if (index < 0 || static_cast<std::size_t>(index) >= candidates->size()) {
                             idField->clear(); // nobody chosen: nothing can be posted to anybody
                             return;
                         }
                         const Member& member = (*candidates)[static_cast<std::size_t>(index)];
                         idField->setText(Q(member.ID.Hex()));
                         if (onChosen)
                             onChosen(member);
                     });
    return chooser;
}

QLineEdit* MemberBlock::Field(MemberDetail detail) const
{
    for (const auto& [which, field] : fields)
        if (which == detail)
            return field;
    return nullptr;
}

MemberBlock AddMemberBlock(const Form& form, std::vector<Member> candidates, const std::vector<MemberDetailRow>& rows)
{
    MemberBlock block;
    for (const MemberDetailRow& row : rows)
        block.fields.emplace_back(row.detail, NewReadOnlyField(ObjectNameOf(row.detail)));
    block.chooser = NewMemberChooser(form, std::move(candidates), [fields = block.fields](const Member& chosen) {
        for (const auto& [detail, field] : fields)
            field->setText(DetailOf(chosen, detail));
    });
    QObject::connect(block.chooser.box, &QComboBox::currentIndexChanged, block.chooser.box,
                     [fields = block.fields](int index) {
                         if (index < 0)
                             for (const auto& field : fields)
                                 field.second->clear();
                     });
    AddRow(form, QStringLiteral("Member"), block.chooser.box);
    for (std::size_t i = 0; i < rows.size(); ++i)
        AddRow(form, rows[i].label, block.fields[i].second);
    return block;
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

void AddEntryHint(QLineEdit* field, hints::EntryKind kind)
{
    new EntryHint(field, kind);
}

void RefreshHints(QWidget* root)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->property("kivoraHint").toBool())
            static_cast<EntryHint*>(label)->Check();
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
    const std::expected<double, std::string> amount = CheckAmount(text);
    if (!amount) {
        Inform(window, title, amount.error());
        return std::nullopt;
    }
    return *amount;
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
