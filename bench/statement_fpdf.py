"""The sample share statement of statement_sample.h written with fpdf2: the peer that
kivora_statement_pdf is timed against. Same page (A4 portrait, millimetres, fpdf's default margins,
which our writer copies), Helvetica, letterhead, title, member block, table, total, footer
"Page n of {nb}" and the same rows.

    python statement_fpdf.py [--rows N] [--repeat R] [--out FILE]

With --repeat R the generation alone (rows, document, output to bytes, no file) runs R times and its
minimum and median are printed in milliseconds; the file is written once at the end.
"""

import argparse
import time

from fpdf import FPDF

FULL_WIDTH = 190
COLUMNS = [("Date of Payment", 95), ("Amount (KES)", 95)]
TOTAL_LABEL_WIDTH = 95
LETTERHEAD = ("Umoja Savings & Credit Co-operative", "P.O. Box 4321-00100, Nairobi",
              "+254 20 765 4321 | info@umoja-sacco.example")
MEMBER_BLOCK = ("Member Name: Wanjiku Kamau", "Member ID: 12345678",
                "Member Account: 000001", "Phone: +254700000001")
GENERATED_ON = "16-12-2026 10:00:00"


class Statement(FPDF):
    def footer(self):
        self.set_y(-15)
        self.set_font("Helvetica", "I", 8)
        self.cell(0, 10, f"Page {self.page_no()} of {{nb}}", border=0, align="C")


def cell(pdf, w, h, text, border=0, align="L", new_line=False):
    # fpdf's ln=1 / ln=0, spelled the fpdf2 way.
    if new_line:
        pdf.cell(w, h, text, border=border, align=align, new_x="LMARGIN", new_y="NEXT")
    else:
        pdf.cell(w, h, text, border=border, align=align, new_x="RIGHT", new_y="TOP")


def rows_of(count):
    rows, total = [], 0.0
    for i in range(count):
        amount = 100.0 + i
        rows.append((f"{1 + i % 28:02d}-{1 + i % 12:02d}-2024", f"{amount:.2f}"))
        total += amount
    return rows, total


def generate(count):
    rows, total = rows_of(count)
    pdf = Statement(orientation="P", unit="mm", format="A4")
    pdf.alias_nb_pages("{nb}")
    pdf.add_page()
    pdf.set_font("Helvetica", "", 11)

    pdf.set_font("Helvetica", "B", 16)
    cell(pdf, FULL_WIDTH, 8, LETTERHEAD[0], align="C", new_line=True)
    pdf.set_font("Helvetica", "", 11)
    cell(pdf, FULL_WIDTH, 6, LETTERHEAD[1], align="C", new_line=True)
    cell(pdf, FULL_WIDTH, 6, LETTERHEAD[2], align="C", new_line=True)
    pdf.ln(4)

    pdf.set_font("Helvetica", "B", 14)
    cell(pdf, FULL_WIDTH, 8, "SHARES STATEMENT", align="C", new_line=True)
    pdf.ln(4)

    pdf.set_font("Helvetica", "B", 11)
    for row in range(2):
        cell(pdf, 95, 7, MEMBER_BLOCK[2 * row], align="L")
        cell(pdf, 95, 7, MEMBER_BLOCK[2 * row + 1], align="R", new_line=True)
    pdf.ln(4)

    last = len(COLUMNS) - 1
    for i, (title, width) in enumerate(COLUMNS):
        cell(pdf, width, 8, title, border=1, align="C", new_line=i == last)

    pdf.set_font("Helvetica", "", 11)
    for row in rows:
        for i, text in enumerate(row):
            cell(pdf, COLUMNS[i][1], 8, text, border=1, align="R" if i == last else "L", new_line=i == last)

    pdf.set_font("Helvetica", "B", 11)
    cell(pdf, TOTAL_LABEL_WIDTH, 8, "TOTAL", border=1, align="R")
    cell(pdf, COLUMNS[last][1], 8, f"{total:.2f}", border=1, align="R", new_line=True)
    pdf.ln(10)

    pdf.set_font("Helvetica", "I", 9)
    cell(pdf, FULL_WIDTH, 8, "Generated on: " + GENERATED_ON, align="R", new_line=True)
    return bytes(pdf.output())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--out", default="statement-fpdf2.pdf")
    args = parser.parse_args()

    times, data = [], b""
    for _ in range(max(1, args.repeat)):
        start = time.perf_counter()
        data = generate(args.rows)
        times.append((time.perf_counter() - start) * 1000)
    with open(args.out, "wb") as f:
        f.write(data)
    if args.repeat > 1:
        times.sort()
        print(f"fpdf2 generation of {args.rows} rows: min {times[0]:.2f} ms, "
              f"median {times[len(times) // 2]:.2f} ms over {len(times)} runs, {len(data)} bytes")


if __name__ == "__main__":
    main()
