/*
 * Builds a PDF in two stages: drawing calls record operations in millimetres from the top left of
 * each page, and output replays them into libharu pages measured in points from the bottom left.
 * Text is split into font runs when a cell is recorded, but aligned only at replay, when the total
 * page count is known. Fonts and pictures go into the libharu document at once. Text needs a page
 * and a font beforehand. Drawing calls that return nothing keep the first error, and output
 * reports it. Output runs the last footer and caches its result, so later drawing changes nothing.
 */
#include "helpers/pdf.h"

#include <hpdf.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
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

// A PDF point is 1/72 inch and an inch is 25.4 mm, so 210 mm become about 595.3 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
// Big logos are scaled down: a 25 mm picture gains nothing from more pixels than this.
constexpr int kMaxImageSide = 1024;

using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)>;

// A null handle means no font has been chosen: a cell then refuses text and a string measures 0.
struct Font
{
    HPDF_Font handle = nullptr; // the standard Helvetica of the style, in WinAnsi
    double sizePt = 0;
    int style = 0; // bit 1 bold, bit 2 italic: picks the Unicode font of the same style
};

// A stretch of text in one font: WinAnsi bytes for the standard font, or UTF-8 for the embedded Unicode
// font, taken only for characters WinAnsi cannot hold.
struct Run
{
    // The encoding follows from the font: a run whose font is the operation's own handle holds
    // WinAnsi, any other UTF-8.
    std::string bytes;
    HPDF_Font font = nullptr;
};

// Text is positioned when rendered, once the page-count alias has been replaced.
struct TextOp
{
    // The top left corner and size of the cell, not of the text; the baseline is worked out in
    // Render.
    double x, y, w, h;
    std::vector<Run> runs;
    Align align;
    // A copy, so a later SetFont does not alter text already recorded.
    Font font;
};
struct RectOp
{
    double x, y, w, h;
};
struct ImageOp
{
    // Owned by the libharu document and freed with it, so an operation must not outlive the
    // document.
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

// Gives '?' for whatever has no WinAnsi byte, control characters such as a line feed included.
// InWinAnsi tells that apart from a real question mark.
char WinAnsiByte(char32_t c)
{
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The position gives the byte: U+20AC at index 0 becomes 0x80. Zero marks an unassigned byte,
    // and skipping it keeps U+0000 from matching one.
    for (std::size_t i = 0; i < kWinAnsiHigh.size(); ++i)
        if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// The next code point of a UTF-8 text, or nothing for a malformed sequence (one byte consumed).
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i)
{
    // The caller guarantees i < text.size(). The lead byte is consumed before any check, so a loop
    // over malformed text still moves forward.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    // Continuation bytes still to come. A stray continuation byte or a lead of 0xF8 and above fits
    // no pattern and is rejected.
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
    // The smallest code point each length may carry. It rejects overlong forms: C0 AF would decode
    // to 0x2F, below 0x80. Surrogates and values above U+10FFFF are refused as well.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    // Reached only for a complete character: E2 82 AC goes 0x02, 0x82, 0x20AC, and i ends three
    // bytes further on.
    i += more;
    return c;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    // An empty pattern matches at every position, so the loop below would never end. The alias is
    // empty until one is set.
    if (from.empty())
        return text;
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again.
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
    // Only the used part of a row is copied. QImage pads rows to 4 bytes: five RGB pixels take 15
    // bytes but are stored in 16.
    const qsizetype rowBytes = qsizetype(image.width()) * bytesPerPixel;
    QByteArray pixels;
    pixels.reserve(rowBytes * image.height());
    for (int row = 0; row < image.height(); ++row)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(row)), rowBytes);
    return pixels;
}

// A '?' from WinAnsiByte means "not found" unless the character itself was a question mark.
bool InWinAnsi(char32_t c)
{
    return WinAnsiByte(c) != '?' || c == U'?';
}

// Expects a valid code point, as NextCodePoint yields. U+0169 becomes C5 A9: 0xC0 | 5, then 0x80 |
// 0x29.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The letter without its accents when no Unicode font can be had (ũ becomes u), so a name still reads.
char32_t WithoutAccents(char32_t c)
{
    // Canonical decomposition puts the base letter first: U+0169 becomes U+0075 U+0303, and the
    // front is "u". A letter with no decomposition comes back unchanged.
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
    const QList<uint> points = decomposed.toUcs4();
    return points.isEmpty() ? c : static_cast<char32_t>(points.front());
}

// The Unicode font files of the four styles: beside the program's pictures (assets/fonts), else the
// system's DejaVu or Noto (Debian's fonts-dejavu-core), else Windows' Arial.
QString UnicodeFontFile(int style)
{
    // Indexed by the style bits: 0 regular, 1 bold, 2 italic, 3 both. The order must be the same
    // in all three tables.
    static constexpr const char* kDejaVu[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                              "DejaVuSans-BoldOblique.ttf"};
    static constexpr const char* kNoto[] = {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf",
                                            "NotoSans-BoldItalic.ttf"};
    static constexpr const char* kArial[] = {"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"};
    const QString candidates[] = {
        QStringLiteral("assets/fonts/") + QLatin1String(kDejaVu[style]),
        QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(kDejaVu[style]),
        QStringLiteral("/usr/share/fonts/truetype/noto/") + QLatin1String(kNoto[style]),
        qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows")) + QStringLiteral("/Fonts/") +
            QLatin1String(kArial[style]),
    };
    for (const QString& path : candidates)
        if (QFileInfo::exists(path))
            return path;
    // An empty path tells UnicodeFont that the style has no font here.
    return {};
}

} // namespace

// Writes one byte per character and '?' for each malformed step, so the result is never longer
// than the input: the four bytes of "€5" become two.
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

// Must stay at one heap address, because libharu's error handler holds a raw pointer to it. Moving
// a Document moves only the owning pointer.
struct Document::Impl
{
    DocPtr doc{nullptr, &HPDF_Free};
    std::optional<Error> haruError; // set by libharu's error handler
    std::optional<Error> error;     // the first error of the document, reported when it is written

    // The operations of each page in drawing order. The size is both the current page number and,
    // at the end, the total put in place of the alias.
    std::vector<std::vector<Op>> pages;
    // The cursor, in millimetres from the top left corner of the page.
    double x = kMargin, y = kMargin;
    double pageWidth = kPageWidth, pageHeight = kPageHeight;
    Font font;
    std::string alias;
    std::function<void(Document&)> footer;
    // Stops Cell from breaking the page while the footer draws near the bottom edge; the break
    // would call the footer again without end.
    bool inFooter = false;
    // Holds a failure as well as a success, since Finish adds its pages to the libharu document
    // and so may run only once.
    std::optional<Result<QByteArray>> output;
    std::array<std::optional<HPDF_Font>, 4> unicodeFonts; // per style, once tried; null when none loads
    // The encoder is registered once per document, not once per style.
    bool utf8Ready = false;

    // The embedded Unicode font of a style, loaded the first time a text needs it.
    HPDF_Font UnicodeFont(int style)
    {
        if (unicodeFonts[style])
            return *unicodeFonts[style];
        HPDF_Font font = nullptr;
        const QString file = UnicodeFontFile(style);
        if (!file.isEmpty()) {
            if (!utf8Ready)
                utf8Ready = HPDF_UseUTFEncodings(doc.get()) == HPDF_OK &&
                            HPDF_SetCurrentEncoder(doc.get(), "UTF-8") == HPDF_OK;
            const QByteArray path = QFile::encodeName(file);
            // HPDF_TRUE embeds the font, so the reader's machine need not have it.
            const char* name = utf8Ready ? HPDF_LoadTTFontFromFile(doc.get(), path.constData(), HPDF_TRUE) : nullptr;
            if (name)
                font = HPDF_GetFont(doc.get(), name, "UTF-8");
        }
        // Taking the error here also keeps it from being reported later as a failure of the whole
        // document.
        if (TakeHaruError())
            font = nullptr; // the text is still written, without accents where the font was missing
        // A null is remembered too, so a missing font is not looked for again at each character.
        unicodeFonts[style] = font;
        return font;
    }

    // The text as runs: WinAnsi in the standard font, what WinAnsi cannot hold in the Unicode font.
    std::vector<Run> Runs(std::string_view utf8, const Font& f)
    {
        std::vector<Run> runs;
        // Starts a new run only where the font changes: "aũb" gives "a" in Helvetica, the two
        // UTF-8 bytes of ũ in the Unicode font, then "b" in Helvetica.
        const auto append = [&](HPDF_Font font, char32_t c) {
            if (runs.empty() || runs.back().font != font)
                runs.push_back(Run{{}, font});
            if (font == f.handle)
                runs.back().bytes += WinAnsiByte(c);
            else
                AppendUtf8(runs.back().bytes, c);
        };
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = NextCodePoint(utf8, i);
            if (!c) {
                append(f.handle, U'?'); // not a character at all
            } else if (InWinAnsi(*c)) {
                append(f.handle, *c);
            } else if (HPDF_Font unicode = UnicodeFont(f.style)) {
                append(unicode, *c);
            } else {
                // With no Unicode font the base letter is tried, and '?' stands in if WinAnsi
                // lacks that as well.
                append(f.handle, InWinAnsi(WithoutAccents(*c)) ? WithoutAccents(*c) : U'?');
            }
        }
        return runs;
    }

    // Called by libharu in the middle of one of its own calls, so it only notes the error. The
    // first one stays until TakeHaruError collects it.
    static void OnHaruError(HPDF_STATUS code, HPDF_STATUS detail, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (!self->haruError)
            self->haruError = HaruError(code, detail);
    }

    // Takes libharu's pending error, if any, and makes the document usable again.
    std::optional<Error> TakeHaruError()
    {
        // Both sides must be cleared: our copy, so the next error can be noted, and libharu's
        // status, which otherwise makes its later calls fail.
        auto taken = std::exchange(haruError, std::nullopt);
        if (taken)
            HPDF_ResetError(doc.get());
        return taken;
    }

    // Later errors are dropped; Finish reports the first.
    void Fail(Error e)
    {
        if (!error)
            error = std::move(e);
    }

    // Operations go to the last page, so nothing can be added to an earlier one.
    void Add(Op op)
    {
        if (pages.empty())
            return Fail(Error{Error::kInvalid, "no page has been added to the document"});
        pages.back().push_back(std::move(op));
    }

    static double RunWidthMm(const Run& run, double sizePt)
    {
        if (!run.font || run.bytes.empty())
            return 0;
        // libharu measures in thousandths of the font size: 500 units at 12 points are 6 points,
        // or about 2.12 mm.
        const HPDF_TextWidth tw = HPDF_Font_TextWidth(run.font, reinterpret_cast<const HPDF_BYTE*>(run.bytes.data()),
                                                      static_cast<HPDF_UINT>(run.bytes.size()));
        return tw.width * sizePt / 1000.0 / kPointsPerMm;
    }
    static double TextWidthMm(const std::vector<Run>& runs, double sizePt)
    {
        double width = 0;
        for (const Run& run : runs)
            width += RunWidthMm(run, sizePt);
        return width;
    }

    void Render(HPDF_Page page, const Op& op) const
    {
        // PDF counts upwards from the bottom edge, so heights are flipped: 10 mm from the top of a
        // 297 mm page is 287 mm up, about 813.5 points.
        const auto pageY = [this](double mm) { return static_cast<HPDF_REAL>((pageHeight - mm) * kPointsPerMm); };
        const auto pt = [](double mm) { return static_cast<HPDF_REAL>(mm * kPointsPerMm); };
        if (const auto* r = std::get_if<RectOp>(&op)) {
            // y + h is passed because PDF places a rectangle, like a picture, by its lower left
            // corner.
            HPDF_Page_Rectangle(page, pt(r->x), pageY(r->y + r->h), pt(r->w), pt(r->h));
            HPDF_Page_Stroke(page);
        } else if (const auto* im = std::get_if<ImageOp>(&op)) {
            HPDF_Page_DrawImage(page, im->image, pt(im->x), pageY(im->y + im->h), pt(im->w), pt(im->h));
        } else if (const auto* t = std::get_if<TextOp>(&op)) {
            // Works on a copy, as the operation is const. The alias is replaced before measuring,
            // so right-aligned and centred text is placed by what is really printed. It is found
            // only within a single run of the standard font.
            std::vector<Run> runs = t->runs;
            for (Run& run : runs)
                if (run.font == t->font.handle)
                    run.bytes = ReplaceAll(run.bytes, alias, std::to_string(pages.size()));
            const double width = TextWidthMm(runs, t->font.sizePt);
            double dx = kCellMargin;
            if (t->align == Align::Right)
                dx = t->w - kCellMargin - width;
            else if (t->align == Align::Center)
                dx = (t->w - width) / 2;
            // Sets the baseline 0.3 of the font size below the cell's middle, which centres the
            // letters by eye. In a 10 mm cell at 12 points that is 5 + 1.27 = 6.27 mm from the
            // top.
            const double baseline = t->y + 0.5 * t->h + 0.3 * t->font.sizePt / kPointsPerMm;
            double x = t->x + dx;
            HPDF_Page_BeginText(page);
            for (const Run& run : runs) {
                HPDF_Page_SetFontAndSize(page, run.font, static_cast<HPDF_REAL>(t->font.sizePt));
                // Each run is placed absolutely, so x must advance by the same width that
                // TextWidthMm summed.
                HPDF_Page_TextOut(page, pt(x), pageY(baseline), run.bytes.c_str());
                x += RunWidthMm(run, t->font.sizePt);
            }
            HPDF_Page_EndText(page);
        }
    }

    Result<QByteArray> Finish()
    {
        // An error noted while drawing stops the output before any page is built.
        if (error)
            return std::unexpected(*error);
        HPDF_Doc d = doc.get();
        for (const auto& ops : pages) {
            HPDF_Page page = HPDF_AddPage(d);
            if (!page)
                break;
            HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(pageWidth * kPointsPerMm));
            HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(pageHeight * kPointsPerMm));
            HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(kLineWidth * kPointsPerMm));
            for (const auto& op : ops)
                Render(page, op);
        }
        // Drawing calls are not checked one by one; the handler has kept the first error of the
        // whole loop, including a page that could not be added.
        if (auto e = TakeHaruError())
            return std::unexpected(*e);
        if (HPDF_SaveToStream(d) != HPDF_OK)
            return std::unexpected(TakeHaruError().value_or(HaruError(HPDF_GetError(d), HPDF_GetErrorDetail(d))));
        QByteArray bytes(static_cast<qsizetype>(HPDF_GetStreamSize(d)), Qt::Uninitialized);
        // In and out: the room in the buffer going in, the bytes actually read coming back.
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        HPDF_ResetStream(d);
        // Reaching the end of the stream is no failure here, since the whole of it is asked for.
        if (HPDF_ReadFromStream(d, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size) != HPDF_OK &&
            HPDF_GetError(d) != HPDF_STREAM_EOF)
            return std::unexpected(TakeHaruError().value_or(HaruError(HPDF_GetError(d), 0)));
        bytes.truncate(size);
        return bytes;
    }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying or replacing the pointer needs the complete Impl. A moved-from
// Document holds none, so it may only be destroyed or assigned to.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::New(Orientation orientation)
{
    auto impl = std::make_unique<Impl>();
    if (orientation == Orientation::Landscape)
        std::swap(impl->pageWidth, impl->pageHeight);
    // The handler receives the bare Impl pointer, which stays valid when the unique_ptr is moved
    // into the Document.
    impl->doc.reset(HPDF_New(&Impl::OnHaruError, impl.get()));
    if (!impl->doc)
        return std::unexpected(Error{Error::kInvalid, "cannot create a PDF document"});
    HPDF_SetCompressionMode(impl->doc.get(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr(impl->doc.get(), HPDF_INFO_PRODUCER, "Kivora Finance");
    if (auto e = impl->TakeHaruError())
        return std::unexpected(*e);
    return Document(std::move(impl));
}

// Takes effect at rendering, so it may be called at any time before Output, even after the text
// that uses it.
void Document::AliasNbPages(std::string alias)
{
    impl_->alias = std::move(alias);
}

// The footer runs when a page is left, so it also applies to the page in progress. It must not
// call AddPage, which would run it again.
void Document::SetFooter(std::function<void(Document&)> footer)
{
    impl_->footer = std::move(footer);
}

void Document::AddPage()
{
    Impl& d = *impl_;
    const Font font = d.font;
    if (!d.pages.empty() && d.footer) {
        // Runs before the new page exists, so the footer draws on the page being left and PageNo
        // still gives that page's number.
        d.inFooter = true;
        d.footer(*this);
        d.inFooter = false;
    }
    d.pages.emplace_back();
    d.x = kMargin;
    d.y = kMargin;
    d.font = font; // whatever the footer chose, the new page goes on in the body's font
}

double Document::PageWidth() const
{
    return impl_->pageWidth;
}

double Document::PageHeight() const
{
    return impl_->pageHeight;
}

// 0 before the first AddPage.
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
    // Both names, in any case, select the built-in Helvetica. On failure the previous font stays
    // in use.
    if (lowered != "arial" && lowered != "helvetica")
        return d.Fail(Error{Error::kInvalid, "unknown font family: " + std::string(family)});
    // Letters count in any order and case: "BI" and "ib" both give style 3, and other letters are
    // ignored.
    const bool bold = style.find_first_of("Bb") != std::string_view::npos;
    const bool italic = style.find_first_of("Ii") != std::string_view::npos;
    const char* name = bold && italic ? "Helvetica-BoldOblique"
                       : bold         ? "Helvetica-Bold"
                       : italic       ? "Helvetica-Oblique"
                                      : "Helvetica";
    HPDF_Font handle = HPDF_GetFont(d.doc.get(), name, "WinAnsiEncoding");
    if (auto e = d.TakeHaruError(); e || !handle)
        return d.Fail(e.value_or(Error{Error::kInvalid, std::string("cannot load font ") + name}));
    d.font = Font{handle, sizePt, (bold ? 1 : 0) | (italic ? 2 : 0)};
}

double Document::StringWidth(std::string_view utf8) const
{
    if (!impl_->font.handle)
        return 0;
    // The alias is measured as written, not as the page count that replaces it. Measuring may load
    // a Unicode font into the document.
    return Impl::TextWidthMm(impl_->Runs(utf8, impl_->font), impl_->font.sizePt);
}

void Document::Cell(double w, double h, std::string_view utf8, Border border, Align align, Next next)
{
    Impl& d = *impl_;
    // A cell that ends exactly on the limit stays on the page; only one reaching past it moves to
    // the next.
    if (!d.inFooter && !d.pages.empty() && d.y + h > d.pageHeight - kBreakMargin) {
        const double x = d.x;
        AddPage();
        // AddPage returns to the left margin, but a cell in the middle of a row must stay in its
        // column.
        d.x = x;
    }
    // Zero means up to the right margin, measured from the cursor.
    if (w == 0)
        w = d.pageWidth - kMargin - d.x;
    if (border == Border::Frame)
        d.Add(RectOp{d.x, d.y, w, h});
    if (!utf8.empty()) {
        // Returns before the cursor moves; the document has failed by then anyway.
        if (!d.font.handle)
            return d.Fail(Error{Error::kInvalid, "no font has been set"});
        d.Add(TextOp{d.x, d.y, w, h, d.Runs(utf8, d.font), align, d.font});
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

// Does not break the page itself; the next Cell checks whether it still fits.
void Document::Ln(double h)
{
    impl_->x = kMargin;
    impl_->y += h;
}

// A picture that cannot be loaded is reported to the caller alone, so the rest of the document can
// still be written. The cursor does not move.
Status Document::Image(const QImage& image, double x, double y, double w, double h)
{
    Impl& d = *impl_;
    if (image.isNull())
        return std::unexpected(Error{Error::kInvalid, "the picture is empty"});
    QImage source = image;
    // The longer side becomes 1024 and the proportions stay: 3000 x 1500 turns into 1024 x 512.
    // Smaller pictures are left alone.
    if (source.width() > kMaxImageSide || source.height() > kMaxImageSide)
        source = source.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    const QByteArray pixels = PackedPixels(rgb, 3);
    HPDF_Image picture = HPDF_LoadRawImageFromMem(d.doc.get(), reinterpret_cast<const HPDF_BYTE*>(pixels.constData()),
                                                  static_cast<HPDF_UINT>(rgb.width()),
                                                  static_cast<HPDF_UINT>(rgb.height()), HPDF_CS_DEVICE_RGB, 8);
    // Transparency travels as a soft mask, so a logo's see-through parts show the paper.
    if (picture && source.hasAlphaChannel()) {
        // Taken from the scaled source, since the RGB copy has lost its alpha; both then have the
        // same size in pixels.
        const QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
        const QByteArray mask = PackedPixels(alpha, 1);
        HPDF_Image smask = HPDF_LoadRawImageFromMem(d.doc.get(), reinterpret_cast<const HPDF_BYTE*>(mask.constData()),
                                                    static_cast<HPDF_UINT>(alpha.width()),
                                                    static_cast<HPDF_UINT>(alpha.height()), HPDF_CS_DEVICE_GRAY, 8);
        if (smask)
            HPDF_Image_AddSMask(picture, smask);
    }
    // Covers the mask as well: a picture whose mask failed is refused, not drawn without its
    // transparency.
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

// A negative value counts from the right edge: -20 on a page 210 mm wide gives 190.
void Document::SetX(double x)
{
    impl_->x = x >= 0 ? x : impl_->pageWidth + x;
}

void Document::SetY(double y)
{
    // Also returns to the left margin, so SetX must come after SetY. A negative y counts from the
    // bottom: -15 on a 297 mm page gives 282.
    impl_->x = kMargin;
    impl_->y = y >= 0 ? y : impl_->pageHeight + y;
}

Result<QByteArray> Document::Output()
{
    Impl& d = *impl_;
    if (!d.output) {
        // A document without pages still gets one blank page, with its footer.
        if (d.pages.empty())
            AddPage();
        // AddPage runs the footer only for the page it leaves, so the last page gets its own here.
        if (d.footer) {
            d.inFooter = true;
            d.footer(*this);
            d.inFooter = false;
        }
        d.output = d.Finish();
    }
    return *d.output;
}

// Output is cached, so the same document can be saved to several paths.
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
    // An existing file is emptied at once, so a write that then fails leaves neither the old
    // content nor the new.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(Error{Error::kInvalid, "open " + path + ": " + file.errorString().toStdString()});
    // Write, flush and close are each checked; a half-written document is not left behind.
    bool ok = file.write(bytes) == bytes.size() && file.flush();
    // Read before close(), which can replace the message.
    QString why = file.errorString();
    file.close();
    // An error from closing counts only if writing went well; otherwise the first reason is kept.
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
