"""Invoices and receipts through the driver, small and large, over several
seeds: valid PDFs whose footers count the pages written, whose words stay on
the page above the footer band, and whose figures add up. Each kind and form
is a class of its own, which ctest runs as its own test."""

import os
import re
import unittest

import pdfcheck
from driver import DriverTestCase

STAMP = r"\d{14}"
SEEDS = (1, 2, 3, 4, 5, 911, 31337)
MONEY = r"(-?\$[\d,]+\.\d\d)"

# content, form -> the footer of page k of n (None: no footer) and the
# points above the bottom edge that every other word stays over.
DOCUMENTS = {
    ("Invoice", "small"): (None, 40),
    ("Invoice", "large"): (lambda k, n: f"{k} / {n}", 55),
    ("Receipt", "small"): (None, 40),
    ("Receipt", "large"): (lambda k, n: f"Receipt - Page {k} of {n}", 35),
}


def money(text):
    """An amount as shown, in whole cents, so that sums are exact."""
    digits = text.replace("$", "").replace(",", "")
    sign = -1 if digits.startswith("-") else 1
    whole, cents = digits.lstrip("-").split(".")
    return sign * (int(whole) * 100 + int(cents))


def amount_after(test, text, label):
    match = re.search(re.escape(label) + r"\s+" + MONEY, text)
    test.assertIsNotNone(match, f"no amount after {label!r}")
    return money(match.group(1))


class InvoiceReceiptChecks:
    """What every kind and form is held to; a class of tests mixes it into
    DriverTestCase with its CONTENT and FORM."""

    CONTENT = FORM = None

    def check_pages(self, path, footer, floor):
        code, output = pdfcheck.qpdf_check(path)
        self.assertEqual(code, 0, output)
        count = pdfcheck.page_count(path)
        pages = pdfcheck.pages(path)
        self.assertEqual(len(pages), count)
        for number, page in enumerate(pages, start=1):
            self.assertEqual((page.width, page.height), (595, 842))
            band = [w for w in page.words if w.y_min > page.height - floor]
            body = [w for w in page.words if w.y_min <= page.height - floor]
            self.assertEqual(page.words_outside(0, 0, page.width, page.height - floor), band, f"page {number}")
            self.assertTrue(body)
            if footer is None:
                self.assertEqual(band, [], f"page {number}")
            else:
                self.assertEqual(" ".join(w.text for w in band), footer(number, count))
        return count

    def table_rows(self, drawn, numbered):
        """The item rows from the text in drawing order, where a product name
        wrapped in its cell reads whole: (number,) quantity, unit price and
        line total. Product names hold letters, blanks and hyphens only."""
        number = r" (\d+)" if numbered else ""
        return re.findall(rf"{number} [A-Za-z][A-Za-z '&-]*? (\d+) {MONEY} {MONEY}(?= )", drawn)

    def check_invoice_figures(self, text, drawn, large):
        rows = self.table_rows(drawn, large)
        quantities = [int(row[-3]) for row in rows]
        lines = [money(row[-1]) for row in rows]
        self.assertTrue(3 <= len(rows) <= (99 if large else 7), rows)
        if large:
            self.assertEqual([int(row[0]) for row in rows], list(range(1, len(rows) + 1)))
        for quantity, row in zip(quantities, rows):
            self.assertEqual(quantity * money(row[-2]), money(row[-1]), row)
        subtotal = amount_after(self, text, "Subtotal:")
        self.assertEqual(sum(lines), subtotal)
        total = (subtotal + amount_after(self, text, "Sales Tax:") + amount_after(self, text, "Shipping:")
                 + amount_after(self, text, "(Discount):"))
        self.assertEqual(total, amount_after(self, text, "Total Amount Payable:"))

    def check_receipt_figures(self, text, drawn, large):
        if large:
            rows = self.table_rows(drawn, True)
            self.assertTrue(15 <= len(rows) <= 100, len(rows))
            self.assertEqual([int(row[0]) for row in rows], list(range(1, len(rows) + 1)))
        else:
            rows = re.findall(rf"(\d+) × {MONEY}\s+{MONEY}", text)
            self.assertTrue(2 <= len(rows) <= 5, rows)
        for row in rows:
            self.assertEqual(int(row[-3]) * money(row[-2]), money(row[-1]), row)
        lines = [money(row[-1]) for row in rows]
        subtotal = amount_after(self, text, "Subtotal:")
        total = amount_after(self, text, "TOTAL:")
        self.assertEqual(sum(lines), subtotal)
        if large:
            rate = re.search(r"Tax \((\d+\.\d)%\):", text)
            self.assertIsNotNone(rate)
            self.assertTrue(5.0 <= float(rate.group(1)) <= 12.0)
            figures = subtotal + amount_after(self, text, "Discount:") + amount_after(self, text, rate.group(0))
        else:
            figures = subtotal + amount_after(self, text, "Tax (8.75%):")
        self.assertEqual(figures, total)
        self.assertEqual(amount_after(self, text, "Amount Paid:"), total)
        self.assertEqual(amount_after(self, text, "Change:"), 0)
        thanks = "THANK YOU FOR YOUR PURCHASE!" if large else "Thank you for your purchase!"
        self.assertEqual(text.count(thanks), 1)

    def test_every_seed(self):
        content, form = self.CONTENT, self.FORM
        footer, floor = DOCUMENTS[(content, form)]
        for seed in SEEDS:
            with self.subTest(seed=seed):
                path = self.generate("--ext", "pdf", "--content", content, "--form", form, "--seed", str(seed))
                self.assertRegex(os.path.basename(path), rf"^{content.lower()}_{form}_{STAMP}\.pdf$")
                count = self.check_pages(path, footer, floor)
                if form == "small":
                    self.assertEqual(count, 1)
                text = pdfcheck.layout_text(path)
                drawn = pdfcheck.drawn_text(path)
                if content == "Invoice":
                    self.check_invoice_figures(text, drawn, form == "large")
                else:
                    self.check_receipt_figures(text, drawn, form == "large")
                self.assertEqual(pdfcheck.unembedded_fonts(path), [])
                os.remove(path)


# One class for each kind and form: the whole file took the sanitizers'
# driver near half its timeout on a busy machine.
for _content, _form in DOCUMENTS:
    _name = f"{_form.title()}{_content}Test"
    globals()[_name] = type(_name, (InvoiceReceiptChecks, DriverTestCase), {"CONTENT": _content, "FORM": _form})


class SizeIsIgnoredTest(DriverTestCase):
    def test_size_is_ignored(self):
        sizes = []
        for size in ("50", "1"):
            path = self.generate("--ext", "pdf", "--content", "Invoice", "--form", "small", "--mode", "By Size",
                                 "--size", size, "--seed", "3")
            self.assertRegex(os.path.basename(path), rf"^invoice_small_{STAMP}\.pdf$")
            sizes.append(os.path.getsize(path))
            self.assertEqual(pdfcheck.page_count(path), 1)
            os.remove(path)
        self.assertEqual(sizes[0], sizes[1])
        self.assertLess(sizes[0], 1_000_000)


if __name__ == "__main__":
    unittest.main()
