#pragma once

// A small page-layout writer on libharu for the statements: A4 portrait in millimetres, text
// cells that flow left to right and top to bottom with an automatic page break, a page footer
// and a total-page-count alias. Pages are recorded as drawing operations and only rendered when
// the document is finished, so the alias and centred footers come out right whatever the count.

#include "utils/error.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QImage;

namespace kivora::pdf {

enum class Orientation { Portrait, Landscape };
enum class Border { None, Frame };
enum class Align { Left, Center, Right };
// Where the cursor goes after a cell: to its right, to the left margin of the next line, or
// straight below it.
enum class Next { Right, NewLine, Below };

// Text comes in as UTF-8 and is written with the standard Helvetica in WinAnsi (CP1252); the characters
// WinAnsi cannot hold (ĩ, ũ in Kikuyu names) are written in an embedded Unicode font of the same style
// (DejaVu Sans from assets/fonts or the system, Arial on Windows). Only without any such font does a letter
// lose its accents. ToWinAnsi is the plain conversion, "?" for what WinAnsi cannot hold.
std::string ToWinAnsi(std::string_view utf8);

// Writes a finished document to `path`, replacing any file there.
Status WriteFile(const std::string& path, const QByteArray& bytes);

class Document
{
public:
    // Page geometry in millimetres, of a portrait page; a landscape one swaps width and height.
    static constexpr double kPageWidth = 210;
    static constexpr double kPageHeight = 297;
    static constexpr double kMargin = 28.35 / (72.0 / 25.4); // 10.00125
    static constexpr double kBreakMargin = 2 * kMargin;      // page break this far above the bottom edge
    static constexpr double kCellMargin = kMargin / 10;      // text inset inside a cell
    static constexpr double kLineWidth = 0.567 / (72.0 / 25.4);

    // A new, empty A4 document (portrait unless asked) with black text and lines, and no page yet.
    static Result<Document> New(Orientation orientation = Orientation::Portrait);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    // The text that is replaced by the number of pages when the document is finished ("{nb}").
    void AliasNbPages(std::string alias = "{nb}");
    // Runs when each page is closed (the last one included), with automatic breaks switched off.
    void SetFooter(std::function<void(Document&)> footer);

    // Closes the current page (running the footer) and opens a new one at the top-left margin.
    void AddPage();
    int PageNo() const;
    // The page's size in millimetres, as its orientation has it.
    double PageWidth() const;
    double PageHeight() const;

    // Family "Arial" or "Helvetica" (the standard Helvetica, not embedded); style "", "B", "I" or "BI".
    // An unknown family puts the document into error, reported when it is written.
    void SetFont(std::string_view family, std::string_view style, double sizePt);
    // Width of a text in the current font, in millimetres.
    double StringWidth(std::string_view utf8) const;

    // A text cell at the cursor. A width of 0 reaches the right margin. A cell that would cross the
    // page-break line first moves to a new page (keeping its horizontal position).
    void Cell(double w, double h, std::string_view utf8, Border border = Border::None, Align align = Align::Left,
              Next next = Next::Right);
    // Back to the left margin, h lower.
    void Ln(double h);
    // Draws a picture at a position and size without moving the cursor.
    Status Image(const QImage& image, double x, double y, double w, double h);

    double X() const;
    double Y() const;
    void SetX(double x);
    // Moves to the left margin at y; a negative y counts from the bottom edge.
    void SetY(double y);

    // Finishes the document (runs the last footer) and hands out its bytes, or the first error.
    Result<QByteArray> Output();
    // Output() written to a file.
    Status Save(const std::string& path);

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kivora::pdf
