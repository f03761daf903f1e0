#include "helpers/pdf.h"

#include <hpdf.h>

#include <QFile>
#include <QImage>

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kivora::pdf {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
// Big logos are scaled down: a 25 mm picture gains nothing from more pixels than this.
constexpr int kMaxImageSide = 1024;

using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)>;

struct Font
{
    HPDF_Font handle = nullptr;
    double sizePt = 0;
};

// Text is positioned when rendered, once the page-count alias has been replaced.
struct TextOp
{
    double x, y, w, h;
    std::string text; // WinAnsi
    Align align;
    Font font;
};
struct RectOp
{
    double x, y, w, h;
};
struct ImageOp
{
    HPDF_Image image;
    double x, y, w, h;
};
using Op = std::variant<TextOp, RectOp, ImageOp>;

// CP1252 bytes 0x80-0x9F and the characters they stand for; 0xA0-0xFF are Latin-1 as they are.
constexpr std::array<char32_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char WinAnsiByte(char32_t c)
{
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kWinAnsiHigh.size(); ++i)
        if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// The next code point of a UTF-8 text, or nothing for a malformed sequence (one byte consumed).
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int more = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0)
        more = 1, c = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        more = 2, c = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        more = 3, c = lead & 0x07;
    else
        return std::nullopt;
    if (i + more > text.size())
        return std::nullopt;
    for (int k = 0; k < more; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += more;
    return c;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return text;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

Error HaruError(HPDF_STATUS code, HPDF_STATUS detail)
{
    char text[64];
    std::snprintf(text, sizeof text, "PDF writer error 0x%04X (detail %u)", static_cast<unsigned>(code),
                  static_cast<unsigned>(detail));
    return Error{Error::kInvalid, text};
}

// Tightly packed rows of `image` (libharu's raw images have no row padding).
QByteArray PackedPixels(const QImage& image, int bytesPerPixel)
{
    const qsizetype rowBytes = qsizetype(image.width()) * bytesPerPixel;
    QByteArray pixels;
    pixels.reserve(rowBytes * image.height());
    for (int row = 0; row < image.height(); ++row)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(row)), rowBytes);
    return pixels;
}

} // namespace

std::string ToWinAnsi(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = NextCodePoint(utf8, i);
        out += c ? WinAnsiByte(*c) : '?';
    }
    return out;
}

struct Document::Impl
{
    DocPtr doc{nullptr, &HPDF_Free};
    std::optional<Error> haruError; // set by libharu's error handler
    std::optional<Error> error;     // the first error of the document, reported when it is written

    std::vector<std::vector<Op>> pages;
    double x = kMargin, y = kMargin;
    Font font;
    std::string alias;
    std::function<void(Document&)> footer;
    bool inFooter = false;
    std::optional<Result<QByteArray>> output;

    static void OnHaruError(HPDF_STATUS code, HPDF_STATUS detail, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (!self->haruError)
            self->haruError = HaruError(code, detail);
    }

    // Takes libharu's pending error, if any, and makes the document usable again.
    std::optional<Error> TakeHaruError()
    {
        auto taken = std::exchange(haruError, std::nullopt);
        if (taken)
            HPDF_ResetError(doc.get());
        return taken;
    }

    void Fail(Error e)
    {
        if (!error)
            error = std::move(e);
    }

    void Add(Op op)
    {
        if (pages.empty())
            return Fail(Error{Error::kInvalid, "no page has been added to the document"});
        pages.back().push_back(std::move(op));
    }

    double TextWidthMm(const std::string& winAnsi, const Font& f) const
    {
        if (!f.handle || winAnsi.empty())
            return 0;
        const HPDF_TextWidth tw = HPDF_Font_TextWidth(f.handle, reinterpret_cast<const HPDF_BYTE*>(winAnsi.data()),
                                                      static_cast<HPDF_UINT>(winAnsi.size()));
        return tw.width * f.sizePt / 1000.0 / kPointsPerMm;
    }

    void Render(HPDF_Page page, const Op& op) const
    {
        const auto pageY = [](double mm) { return static_cast<HPDF_REAL>((kPageHeight - mm) * kPointsPerMm); };
        const auto pt = [](double mm) { return static_cast<HPDF_REAL>(mm * kPointsPerMm); };
        if (const auto* r = std::get_if<RectOp>(&op)) {
            HPDF_Page_Rectangle(page, pt(r->x), pageY(r->y + r->h), pt(r->w), pt(r->h));
            HPDF_Page_Stroke(page);
        } else if (const auto* im = std::get_if<ImageOp>(&op)) {
            HPDF_Page_DrawImage(page, im->image, pt(im->x), pageY(im->y + im->h), pt(im->w), pt(im->h));
        } else if (const auto* t = std::get_if<TextOp>(&op)) {
            const std::string text = ReplaceAll(t->text, alias, std::to_string(pages.size()));
            const double width = TextWidthMm(text, t->font);
            double dx = kCellMargin;
            if (t->align == Align::Right)
                dx = t->w - kCellMargin - width;
            else if (t->align == Align::Center)
                dx = (t->w - width) / 2;
            const double baseline = t->y + 0.5 * t->h + 0.3 * t->font.sizePt / kPointsPerMm;
            HPDF_Page_BeginText(page);
            HPDF_Page_SetFontAndSize(page, t->font.handle, static_cast<HPDF_REAL>(t->font.sizePt));
            HPDF_Page_TextOut(page, pt(t->x + dx), pageY(baseline), text.c_str());
            HPDF_Page_EndText(page);
        }
    }

    Result<QByteArray> Finish()
    {
        if (error)
            return std::unexpected(*error);
        HPDF_Doc d = doc.get();
        for (const auto& ops : pages) {
            HPDF_Page page = HPDF_AddPage(d);
            if (!page)
                break;
            HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(kPageWidth * kPointsPerMm));
            HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(kPageHeight * kPointsPerMm));
            HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(kLineWidth * kPointsPerMm));
            for (const auto& op : ops)
                Render(page, op);
        }
        if (auto e = TakeHaruError())
            return std::unexpected(*e);
        if (HPDF_SaveToStream(d) != HPDF_OK)
            return std::unexpected(TakeHaruError().value_or(HaruError(HPDF_GetError(d), HPDF_GetErrorDetail(d))));
        QByteArray bytes(static_cast<qsizetype>(HPDF_GetStreamSize(d)), Qt::Uninitialized);
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        HPDF_ResetStream(d);
        if (HPDF_ReadFromStream(d, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size) != HPDF_OK &&
            HPDF_GetError(d) != HPDF_STREAM_EOF)
            return std::unexpected(TakeHaruError().value_or(HaruError(HPDF_GetError(d), 0)));
        bytes.truncate(size);
        return bytes;
    }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::New()
{
    auto impl = std::make_unique<Impl>();
    impl->doc.reset(HPDF_New(&Impl::OnHaruError, impl.get()));
    if (!impl->doc)
        return std::unexpected(Error{Error::kInvalid, "cannot create a PDF document"});
    HPDF_SetCompressionMode(impl->doc.get(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr(impl->doc.get(), HPDF_INFO_PRODUCER, "Kivora Finance");
    if (auto e = impl->TakeHaruError())
        return std::unexpected(*e);
    return Document(std::move(impl));
}

void Document::AliasNbPages(std::string alias)
{
    impl_->alias = std::move(alias);
}

void Document::SetFooter(std::function<void(Document&)> footer)
{
    impl_->footer = std::move(footer);
}

void Document::AddPage()
{
    Impl& d = *impl_;
    const Font font = d.font;
    if (!d.pages.empty() && d.footer) {
        d.inFooter = true;
        d.footer(*this);
        d.inFooter = false;
    }
    d.pages.emplace_back();
    d.x = kMargin;
    d.y = kMargin;
    d.font = font; // whatever the footer chose, the new page goes on in the body's font
}

int Document::PageNo() const
{
    return static_cast<int>(impl_->pages.size());
}

void Document::SetFont(std::string_view family, std::string_view style, double sizePt)
{
    Impl& d = *impl_;
    std::string lowered;
    for (char c : family)
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "arial" && lowered != "helvetica")
        return d.Fail(Error{Error::kInvalid, "unknown font family: " + std::string(family)});
    const bool bold = style.find_first_of("Bb") != std::string_view::npos;
    const bool italic = style.find_first_of("Ii") != std::string_view::npos;
    const char* name = bold && italic ? "Helvetica-BoldOblique"
                       : bold         ? "Helvetica-Bold"
                       : italic       ? "Helvetica-Oblique"
                                      : "Helvetica";
    HPDF_Font handle = HPDF_GetFont(d.doc.get(), name, "WinAnsiEncoding");
    if (auto e = d.TakeHaruError(); e || !handle)
        return d.Fail(e.value_or(Error{Error::kInvalid, std::string("cannot load font ") + name}));
    d.font = Font{handle, sizePt};
}

double Document::StringWidth(std::string_view utf8) const
{
    return impl_->TextWidthMm(ToWinAnsi(utf8), impl_->font);
}

void Document::Cell(double w, double h, std::string_view utf8, Border border, Align align, Next next)
{
    Impl& d = *impl_;
    if (!d.inFooter && !d.pages.empty() && d.y + h > kPageHeight - kBreakMargin) {
        const double x = d.x;
        AddPage();
        d.x = x;
    }
    if (w == 0)
        w = kPageWidth - kMargin - d.x;
    if (border == Border::Frame)
        d.Add(RectOp{d.x, d.y, w, h});
    if (!utf8.empty()) {
        if (!d.font.handle)
            return d.Fail(Error{Error::kInvalid, "no font has been set"});
        d.Add(TextOp{d.x, d.y, w, h, ToWinAnsi(utf8), align, d.font});
    }
    switch (next) {
    case Next::Right:
        d.x += w;
        break;
    case Next::NewLine:
        d.x = kMargin;
        d.y += h;
        break;
    case Next::Below:
        d.y += h;
        break;
    }
}

void Document::Ln(double h)
{
    impl_->x = kMargin;
    impl_->y += h;
}

Status Document::Image(const QImage& image, double x, double y, double w, double h)
{
    Impl& d = *impl_;
    if (image.isNull())
        return std::unexpected(Error{Error::kInvalid, "the picture is empty"});
    QImage source = image;
    if (source.width() > kMaxImageSide || source.height() > kMaxImageSide)
        source = source.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    const QByteArray pixels = PackedPixels(rgb, 3);
    HPDF_Image picture = HPDF_LoadRawImageFromMem(d.doc.get(), reinterpret_cast<const HPDF_BYTE*>(pixels.constData()),
                                                  static_cast<HPDF_UINT>(rgb.width()),
                                                  static_cast<HPDF_UINT>(rgb.height()), HPDF_CS_DEVICE_RGB, 8);
    // Transparency travels as a soft mask, so a logo's see-through parts show the paper.
    if (picture && source.hasAlphaChannel()) {
        const QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
        const QByteArray mask = PackedPixels(alpha, 1);
        HPDF_Image smask = HPDF_LoadRawImageFromMem(d.doc.get(), reinterpret_cast<const HPDF_BYTE*>(mask.constData()),
                                                    static_cast<HPDF_UINT>(alpha.width()),
                                                    static_cast<HPDF_UINT>(alpha.height()), HPDF_CS_DEVICE_GRAY, 8);
        if (smask)
            HPDF_Image_AddSMask(picture, smask);
    }
    if (auto e = d.TakeHaruError(); e || !picture)
        return std::unexpected(e.value_or(Error{Error::kInvalid, "cannot load the picture"}));
    d.Add(ImageOp{picture, x, y, w, h});
    return Ok();
}

double Document::X() const
{
    return impl_->x;
}

double Document::Y() const
{
    return impl_->y;
}

void Document::SetX(double x)
{
    impl_->x = x >= 0 ? x : kPageWidth + x;
}

void Document::SetY(double y)
{
    impl_->x = kMargin;
    impl_->y = y >= 0 ? y : kPageHeight + y;
}

Result<QByteArray> Document::Output()
{
    Impl& d = *impl_;
    if (!d.output) {
        if (d.pages.empty())
            AddPage();
        if (d.footer) {
            d.inFooter = true;
            d.footer(*this);
            d.inFooter = false;
        }
        d.output = d.Finish();
    }
    return *d.output;
}

Status Document::Save(const std::string& path)
{
    auto bytes = Output();
    if (!bytes)
        return std::unexpected(bytes.error());
    return WriteFile(path, *bytes);
}

Status WriteFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(Error{Error::kInvalid, "open " + path + ": " + file.errorString().toStdString()});
    // Write, flush and close are each checked; a half-written document is not left behind.
    bool ok = file.write(bytes) == bytes.size() && file.flush();
    QString why = file.errorString();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        why = file.errorString();
    }
    if (!ok) {
        file.remove();
        return std::unexpected(Error{Error::kInvalid, "write " + path + ": " + why.toStdString()});
    }
    return Ok();
}

} // namespace kivora::pdf
