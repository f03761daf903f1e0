#include "helpers/passportPhoto.h"

#include "models/datetime.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>

namespace kivora {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Characters that would split a name into folders (or a drive, or a stream) or end it early.
std::string ReplaceUnsafeChars(std::string text)
{
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsSeparator(c) || c == ':' || byte < 0x20 || byte == 0x7f)
            c = '_';
    }
    return text;
}

// Stored paths use "/" on every system (Windows opens them as well): the database reads the same
// whichever desk wrote it, and backups take the pictures along.
std::string JoinUploads(const std::string& name)
{
    return std::string(UploadsDir) + '/' + name;
}

} // namespace

void EnsureUploadsDir()
{
    std::error_code ignored;
    fs::create_directory(UploadsDir, ignored);
}

Result<QImage> DecodePicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error{Error::kInvalid, "open " + path.toStdString() + ": " + file.errorString().toStdString()});

    // The content decides the format, not the name; only the formats a photograph comes in are read.
    static const std::set<QByteArray> accepted{"png", "jpeg", "jpg", "gif", "bmp", "tiff", "tif", "ico"};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!accepted.contains(reader.format().toLower()))
        return std::unexpected(Error{Error::kDecode, "image: unknown format"});
    // Camera photographs up to about 50 megapixels decode in full; the reader's own allocation limit
    // (128 MB) would refuse them. A picture whose header claims more pixels than that (a decompression
    // bomb) is refused before anything is decoded.
    const QSize size = reader.size();
    if (!size.isValid())
        return std::unexpected(Error{Error::kDecode, "image: cannot read the picture's size (" +
                                                         reader.errorString().toStdString() +
                                                         "); the file may be damaged or not a picture"});
    if (static_cast<std::int64_t>(size.width()) * size.height() > kMaxPicturePixels)
        return std::unexpected(Error{Error::kDecode, "image: the picture is " + std::to_string(size.width()) + " x " +
                                                         std::to_string(size.height()) +
                                                         " pixels, more than the 64 megapixels a photograph may have"});
    reader.setAllocationLimit(kPictureAllocationLimitMb);
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected(Error{Error::kDecode, "image: cannot decode the picture (" +
                                                         reader.errorString().toStdString() +
                                                         "); the file may be damaged or cut short"});
    return image;
}

std::string ImageExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string CutToBytes(std::string text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // back to the first byte of the character that would be split
    text.resize(end);
    return text;
}

std::string SafeFileBase(const std::string& base)
{
    std::string safe = ReplaceUnsafeChars(CutToBytes(base));
    for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..", at))
        safe.replace(at, 2, "_");
    return safe;
}

Result<std::string> saveImageToUploads(const std::string& imagePath, const std::string& base)
{
    const std::string extension = ReplaceUnsafeChars(ImageExtension(imagePath));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ClockNow().time_since_epoch()).count();
    const std::string stem = SafeFileBase(base) + "_" + std::to_string(seconds);

    auto image = DecodePicture(Q(imagePath));
    if (!image)
        return std::unexpected(image.error());

    EnsureUploadsDir();
    // Two saves in the same second under the same name must not overwrite one another: the
    // other copy may be another member's photograph, or the one this edit is about to delete.
    std::string name = stem + extension;
    QFile target;
    for (int counter = 1;; ++counter) {
        target.setFileName(Q(JoinUploads(name)));
        if (!target.exists() && target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!target.exists())
            return std::unexpected(
                Error{Error::kInvalid, "open " + JoinUploads(name) + ": " + target.errorString().toStdString()});
        name = stem + "_" + std::to_string(counter) + extension;
    }

    const bool png = QString::fromStdString(extension).toLower() == QStringLiteral(".png");
    QImageWriter writer(&target, png ? QByteArray("png") : QByteArray("jpeg"));
    if (!png)
        writer.setQuality(70);
    // Write, flush and close are each checked; whatever was left half-written is removed.
    const bool written = writer.write(*image) && target.flush();
    target.close();
    if (!written || target.error() != QFileDevice::NoError) {
        const std::string message = written ? target.errorString().toStdString() : writer.errorString().toStdString();
        target.remove();
        return std::unexpected(Error{Error::kInvalid, "write " + JoinUploads(name) + ": " + message});
    }
    return JoinUploads(name);
}

bool RemoveUploadedPhoto(const std::string& path)
{
    const std::string_view dir(UploadsDir);
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 || !IsSeparator(path[dir.size()]))
        return false;
    const std::string name = path.substr(dir.size() + 1);
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return false;
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (ec || (type != fs::file_type::regular && type != fs::file_type::symlink))
        return false;
    return fs::remove(path, ec);
}

} // namespace kivora
