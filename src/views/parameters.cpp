#include "views/parameters.h"

#include "helpers/passportPhoto.h"
#include "utils/parameters.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <utility>

namespace kivora {

namespace {

const QString kUploadsDir = QStringLiteral("uploads/details");
const QString kFallbackLogo = QStringLiteral("assets/logo.png");

// Reads the whole picture and lets go of the file before returning.
QImage readPicture(const QString& path)
{
    QImageReader reader(path);
    return reader.read();
}

// Path separators and characters no file system takes in a name, and "..", never reach the file name:
// the logo must land directly in the uploads folder whatever the organisation is called.
std::string fileNamePart(std::string name)
{
    name = CutToBytes(std::move(name));
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    }
    for (std::size_t dots = name.find(".."); dots != std::string::npos; dots = name.find("..", dots))
        name.replace(dots, 2, "__");
    return name;
}

// From the last "." after the last path separator; empty when there is none.
std::string extensionOf(const std::string& path)
{
#ifdef Q_OS_WIN
    const std::size_t separator = path.find_last_of("/\\");
#else
    const std::size_t separator = path.find_last_of('/');
#endif
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return {};
    return path.substr(dot);
}

void replacePreview(QWidget* logoContainer, QWidget* content)
{
    QLayout* layout = logoContainer->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(content);
}

// What one opening of the form works on; it lives until the dialog closes.
struct FormState
{
    Parameters bankDetail;
    Parameters original; // what an update is measured against: the copy opened, then what was saved last
    bool editing = false;
    std::string selectedLogoPath;
    std::string finalLogoPath;
};

void submitUpdate(QWidget* window, FormState& state, const DateTime& timestamp, const std::function<void()>& onSubmit)
{
    Parameters& bankDetail = state.bankDetail;
    bankDetail.UpdatedAt = timestamp;
    // Every edit needs a logo chosen in this opening of the form.
    if (state.selectedLogoPath.empty()) {
        dialogs::ShowInformation(window, QStringLiteral("Detail Register"), QStringLiteral("Logo is required"));
        return;
    }
    const Result<std::string> saved = saveLogoToUploads(state.selectedLogoPath, bankDetail.Name);
    if (!saved) {
        dialogs::ShowError(window, QString::fromStdString(saved.error().message));
        return;
    }
    state.finalLogoPath = *saved;
    const std::string previousLogo = std::exchange(bankDetail.Logo, state.finalLogoPath);
    if (const Status updated = UpdateParameters(state.original, bankDetail); !updated) {
        dialogs::ShowError(window, QString::fromStdString(updated.error().message));
    } else {
        state.original = bankDetail;
        // Two edits within one second under one name write the same file: that one must stay.
        if (!previousLogo.empty() && previousLogo != state.finalLogoPath)
            QFile::remove(QString::fromStdString(previousLogo));
        dialogs::ShowInformation(window, QStringLiteral("Success"), QStringLiteral("Details updated successfully!"));
    }
    if (onSubmit)
        onSubmit();
}

void submitAdd(QWidget* window, FormState& state, const DateTime& timestamp, const std::function<void()>& onSubmit)
{
    Parameters& bankDetail = state.bankDetail;
    bankDetail.ID = ObjectId::New();
    bankDetail.CreatedAt = timestamp;
    bankDetail.UpdatedAt = timestamp;
    if (state.selectedLogoPath.empty()) {
        dialogs::ShowInformation(window, QStringLiteral("Bank Register"), QStringLiteral("Logo is required"));
        return;
    }
    const Result<std::string> saved = saveLogoToUploads(state.selectedLogoPath, bankDetail.Name);
    if (!saved) {
        dialogs::ShowError(window, QString::fromStdString(saved.error().message));
        return;
    }
    state.finalLogoPath = *saved;
    bankDetail.Logo = state.finalLogoPath;

    // Only one set of details may exist. Counted now rather than when the form opened, so a second
    // "Submit", or details added elsewhere in the meantime, cannot make a second record.
    if (!GetParameters(window).empty()) {
        dialogs::ShowInformation(window, QStringLiteral("Bank Details"), QStringLiteral("Details already added"));
    } else if (const Status added = AddParameters(bankDetail); !added) {
        QFile::remove(QString::fromStdString(state.finalLogoPath));
        dialogs::ShowInformation(window, QStringLiteral("Details Register"),
                                 QStringLiteral("Cannot Add Details: ") +
                                     QString::fromStdString(added.error().message));
    } else {
        dialogs::ShowInformation(window, QStringLiteral("Success"), QStringLiteral("Details Added"));
    }
    if (onSubmit)
        onSubmit();
}

} // namespace

Result<std::string> saveLogoToUploads(const std::string& originalPath, const std::string& name)
{
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(ClockNow().time_since_epoch()).count();
    const std::string extension = extensionOf(originalPath);
    const QString fileName = QString::fromStdString(fileNamePart(name)) + QStringLiteral("_") +
                             QString::number(unixSeconds) + QString::fromStdString(extension);
    // "/" on Windows too, as for the photographs: the stored path reads the same on every desk.
    const QString newPath = kUploadsDir + QLatin1Char('/') + fileName;

    QFile source(QString::fromStdString(originalPath));
    if (!source.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error{Error::kInvalid, "open " + originalPath + ": " + source.errorString().toStdString()});
    QImageReader reader(&source);
    const QImage picture = reader.read();
    if (picture.isNull())
        return std::unexpected(
            Error{Error::kDecode, "decode " + originalPath + ": " + reader.errorString().toStdString()});
    source.close();

    QFile target(newPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(
            Error{Error::kInvalid, "create " + newPath.toStdString() + ": " + target.errorString().toStdString()});
    // The content follows the extension only for PNG; anything else is stored as JPEG.
    const bool png = QString::fromStdString(extension).toLower() == QStringLiteral(".png");
    QImageWriter writer(&target, png ? "png" : "jpeg");
    if (!png)
        writer.setQuality(70);
    // Write, flush and close are each checked: a full disk must not leave a 0-byte or cut-off logo.
    if (!writer.write(picture)) {
        const std::string why = writer.errorString().toStdString();
        target.close();
        target.remove();
        return std::unexpected(Error{Error::kInvalid, "encode " + newPath.toStdString() + ": " + why});
    }
    const bool flushed = target.flush();
    target.close();
    if (!flushed || target.error() != QFileDevice::NoError) {
        const std::string why = target.errorString().toStdString();
        target.remove();
        return std::unexpected(Error{Error::kInvalid, "write " + newPath.toStdString() + ": " + why});
    }
    return newPath.toStdString();
}

void showParametersForm(QWidget* window, std::optional<Parameters> existing, std::function<void()> onSubmit)
{
    auto state = std::make_shared<FormState>();
    state->editing = existing.has_value();
    if (existing)
        state->bankDetail = std::move(*existing);
    state->original = state->bankDetail;
    const Parameters& record = state->bankDetail;

    auto* name = form::NewTextField(QStringLiteral("name"), QStringLiteral("Name"), record.Name);
    auto* motto = form::NewTextField(QStringLiteral("motto"), QStringLiteral("Motto"), record.Motto);
    auto* email = form::NewTextField(QStringLiteral("email"), QStringLiteral("info@example.com"), record.Email);
    auto* phone = form::NewTextField(QStringLiteral("phone"), QStringLiteral("+254712345678"), record.Phone);
    auto* address =
        form::NewTextField(QStringLiteral("address"), QStringLiteral("P.O. BOX 123, VOI - KENYA"), record.Address);
    auto* website =
        form::NewTextField(QStringLiteral("website"), QStringLiteral("https://www.example.com"), record.Website);

    auto* logoContainer = new QWidget;
    logoContainer->setObjectName(QStringLiteral("logoContainer"));
    auto* logoLayout = new QVBoxLayout(logoContainer);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    auto* defaultLogo = new QWidget;
    defaultLogo->setObjectName(QStringLiteral("defaultLogo"));
    defaultLogo->setAutoFillBackground(true);
    QPalette grey = defaultLogo->palette();
    grey.setColor(QPalette::Window, QColor(180, 180, 180));
    defaultLogo->setPalette(grey);
    logoLayout->addWidget(defaultLogo);

    // Only the last level: without "uploads" there is nowhere to keep logos, and saving will say so.
    if (!QDir(kUploadsDir).exists())
        QDir().mkdir(kUploadsDir);

    auto* selectLogo = new QPushButton(QStringLiteral("Select Logo"));
    selectLogo->setObjectName(QStringLiteral("selectLogo"));
    selectLogo->setAutoDefault(false);
    QObject::connect(selectLogo, &QPushButton::clicked, logoContainer, [window, state, logoContainer] {
        dialogs::ShowFileOpen(window, [state, logoContainer = QPointer<QWidget>(logoContainer)](const QString& path) {
            // Kept even when it is no picture: saving reports that.
            state->selectedLogoPath = path.toStdString();
            const QImage picture = readPicture(path);
            if (!picture.isNull() && logoContainer)
                replacePreview(logoContainer,
                               form::NewFittedPicture(picture, QSize(100, 100), QStringLiteral("picture")));
        });
    });

    const form::Form form = form::NewForm();
    form::AddRow(form, QStringLiteral("Bank Name"), name);
    form::AddRow(form, QStringLiteral("Email"), email);
    form::AddRow(form, QStringLiteral("Phone"), phone);
    form::AddRow(form, QStringLiteral("Address"), address);
    form::AddRow(form, QStringLiteral("Website"), website);
    form::AddRow(form, QStringLiteral("Motto"), motto);
    form::AddRow(form, QStringLiteral("Logo"), selectLogo);
    form::AddRow(form, QStringLiteral("Preview"), logoContainer);

    form::SetSubmit(form, [=, onSubmit = std::move(onSubmit)] {
        Parameters& bankDetail = state->bankDetail;
        bankDetail.Name = form::TextOf(name);
        bankDetail.Email = form::TextOf(email);
        bankDetail.Phone = form::TextOf(phone);
        bankDetail.Address = form::TextOf(address);
        bankDetail.Motto = form::TextOf(motto);
        bankDetail.Website = form::TextOf(website);
        const DateTime timestamp = NowStamp();
        if (state->editing)
            submitUpdate(window, *state, timestamp, onSubmit);
        else
            submitAdd(window, *state, timestamp, onSubmit);
    });

    form::ShowFormDialog(window, QStringLiteral("Details Form"), form);
}

void showLogo(QWidget* window, const Parameters& existing)
{
    QImage logo;
    if (!existing.Logo.empty())
        logo = readPicture(QString::fromStdString(existing.Logo));
    if (logo.isNull())
        logo = readPicture(kFallbackLogo);

    QWidget* picture = nullptr;
    if (!logo.isNull()) {
        picture = form::NewFittedPicture(logo, QSize(200, 200), QStringLiteral("picture"));
    } else {
        // Even the fallback is gone: say so with the theme's broken-image icon rather than an empty box.
        auto* broken = new QLabel;
        broken->setObjectName(QStringLiteral("brokenImage"));
        broken->setAlignment(Qt::AlignCenter);
        broken->setMinimumSize(200, 200);
        const QIcon icon =
            QIcon::fromTheme(QStringLiteral("image-missing"), broken->style()->standardIcon(QStyle::SP_FileIcon));
        broken->setPixmap(icon.pixmap(64, 64));
        picture = broken;
    }
    dialogs::ShowCustom(window, QStringLiteral("Bank Logo"), QStringLiteral("Close"), picture);
}

} // namespace kivora
