"""Every document kind in both forms under locales that write dates and
amounts unlike US English: de_DE, fr_FR (narrow no-break spaces in
grouping, the symbol after the amount), ja_JP (another script, whole yen)
and ar_EG (right to left, Arabic-Indic digits). Each stays on the page with
no new overlaps, keeps its right-aligned amounts aligned, draws every
character with an embedded font that has it, and its totals add up in the
locale's own digits and separators."""

import os
import re
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

import pdfcheck
from driver import DriverTestCase

LOCALES = ("de_DE", "fr_FR", "ja_JP", "ar_EG")
CONTENTS = ("Contract", "B2B Contract", "CV", "Meeting Notes", "Pitch Deck", "Invoice", "Receipt",
            "Fund Portfolio")
FORMS = ("small", "large")
SEED = "5"
EDGE = 10  # points every word keeps from every page edge

ARABIC_DIGITS = {ord(c): str(i) for i, c in enumerate("٠١٢٣٤٥٦٧٨٩")}
# Direction marks that ICU puts around Arabic figures; they draw nothing.
MARKS = dict.fromkeys(map(ord, "\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u202e"))

# An amount in each locale's money, once Arabic digits read as ASCII ones
# and no-break spaces as blanks: (sign, whole part, fraction).
MONEY = {
    "en_US": re.compile(r"(-?)\$([\d,]+)\.(\d\d)"),
    "de_DE": re.compile(r"(-?)(\d{1,3}(?:\.\d{3})*),(\d\d) €"),
    "fr_FR": re.compile(r"(-?)(\d{1,3}(?: \d{3})*),(\d\d) €"),
    "ja_JP": re.compile(r"(-?)￥(\d{1,3}(?:,\d{3})*)()(?![\d.])"),
    "ar_EG": re.compile(r"(-?)(\d{1,3}(?:٬\d{3})*)٫(\d\d)(-?)"),
}
# What a locale's money shows that US money does not.
SYMBOL = {"de_DE": "€", "fr_FR": "€", "ja_JP": "￥", "ar_EG": "ج"}

# Label lines whose amounts stand right-aligned in one column (the long
# portfolio centres its figures in boxes).
ALIGNED_TOTALS = {
    "Invoice": ("Subtotal:", "Tax:", "Shipping:", "(Discount):", "Payable:"),
    "Fund Portfolio": ("Total Value:", "Period Value:", "Change:"),
}


def normalized(text):
    return (text.translate(MARKS).translate(ARABIC_DIGITS)
            .replace("\u00a0", " ").replace("\u202f", " "))


def amounts(text, locale):
    """Every amount of the locale's money in `text`, in its smallest unit."""
    found = []
    for match in MONEY[locale].finditer(normalized(text)):
        sign = -1 if "-" in (match.group(1) + (match.group(4) if match.lastindex >= 4 else "")) else 1
        whole = int(re.sub(r"\D", "", match.group(2)))
        fraction = match.group(3)
        found.append(sign * (whole * 10 ** len(fraction) + (int(fraction) if fraction else 0)))
    return found


_coverage = {}


def families_having(char):
    """The font families (blanks removed) installed that have `char`."""
    if char not in _coverage:
        result = subprocess.run(["fc-list", f":charset={ord(char):x}", "family"], capture_output=True,
                                text=True, timeout=60)
        _coverage[char] = {name.replace(" ", "") for line in result.stdout.splitlines()
                           for name in line.split(",")}
    return _coverage[char]


def embedded_families(path):
    lines = pdfcheck.tool("pdffonts", path).stdout.splitlines()[2:]
    return {line.split()[0].split("+", 1)[-1].split("-")[0] for line in lines}


def overlaps(page):
    """Pairs of words on the page whose boxes cross by more than a point."""
    words = sorted(page.words, key=lambda w: w.y_min)
    found = set()
    for index, a in enumerate(words):
        for b in words[index + 1:]:
            if b.y_min >= a.y_max - 1:
                break
            if min(a.x_max, b.x_max) - max(a.x_min, b.x_min) > 1 and min(a.y_max, b.y_max) - max(a.y_min, b.y_min) > 1:
                found.add(tuple(sorted((a.text, b.text))))
    return found


class DocumentLocalesTest(DriverTestCase):
    def generate_in(self, locale, content, form):
        env = dict(self.env, LC_ALL=f"{locale}.UTF-8")
        result = subprocess.run([os.environ["STUBFORGE_DRIVER"], "generate", "--ext", "pdf", "--content", content,
                                 "--form", form, "--seed", SEED], capture_output=True, text=True, env=env,
                                timeout=300)
        return result

    def check_alignment(self, page, labels):
        edges = []
        for label in labels:
            for word in page.words:
                if word.text == label.split()[-1]:
                    line = [w for w in page.words if abs(w.y_min - word.y_min) < 3 and w.x_min > word.x_max]
                    if line:
                        edges.append(max(w.x_max for w in line))
        if len(edges) >= len(labels):
            self.assertLess(max(edges) - min(edges), 1.0, edges)
        return len(edges)

    def check_document(self, locale, content, form, path, baseline):
        code, output = pdfcheck.qpdf_check(path)
        self.assertEqual(code, 0, output)
        self.assertEqual(pdfcheck.unembedded_fonts(path), [])
        pages = pdfcheck.pages(path)
        us_pages = pdfcheck.pages(baseline)
        # Words that cross others under US English too (the portfolio's
        # watermark runs across the page) are meant to.
        crossing = {text for page in us_pages for pair in overlaps(page) for text in pair}
        for number, page in enumerate(pages, start=1):
            self.assertEqual(page.words_near_edges(EDGE), [], f"page {number}")
            new = {pair for pair in overlaps(page) if not crossing & set(pair)}
            self.assertEqual(new, set(), f"page {number}")

        text = pdfcheck.drawn_text(path)
        fonts = embedded_families(path)
        for char in sorted(set(text) - set(" ")):
            if ord(char) > 0x7e and ord(char) not in MARKS:
                self.assertTrue(families_having(char) & fonts, f"no embedded font has {char!r} (U+{ord(char):04X})")

        # Salaries, fees, invoices and portfolios in the locale's money.
        if content in ("Invoice", "Fund Portfolio", "Contract") or (content, form) == ("B2B Contract", "small"):
            self.assertIn(SYMBOL[locale], text)
        if content == "Receipt":
            # Fixed dollar figures, whatever the locale.
            self.assertTrue(amounts(text, "en_US"))
            self.assertNotIn(SYMBOL[locale], text)

        if content in ALIGNED_TOTALS and (content, form) != ("Fund Portfolio", "large"):
            last = pages[0] if content == "Fund Portfolio" else pages[-1]
            self.assertGreater(self.check_alignment(last, ALIGNED_TOTALS[content]), 0)
        if content == "Invoice":
            figures = amounts(text, locale)
            rows, totals = figures[:-5], figures[-5:]
            self.assertEqual(len(rows) % 2, 0, figures)
            self.assertEqual(sum(rows[1::2]), totals[0], figures)
            self.assertEqual(sum(totals[:4]), totals[4], figures)
        if content == "Fund Portfolio" and form == "small":
            total, previous, change = amounts(text, locale)[:3]
            self.assertEqual(abs(total - previous), abs(change))

    def test_every_kind_and_form_in_every_locale(self):
        jobs = [(locale, content, form) for locale in ("en_US",) + LOCALES for content in CONTENTS for form in FORMS]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = dict(zip(jobs, pool.map(lambda job: self.generate_in(*job), jobs)))
        paths = {}
        for job, result in results.items():
            with self.subTest(job=job):
                self.assertEqual(result.returncode, 0, result.stderr)
                path = result.stdout.splitlines()[-1]
                # File names keep ASCII digits.
                self.assertRegex(os.path.basename(path), r"^[a-z0-9_]+_\d{14}(_\d+)?\.pdf$")
                paths[job] = path
        for (locale, content, form), path in sorted(paths.items()):
            if locale == "en_US" or ("en_US", content, form) not in paths:
                continue
            with self.subTest(locale=locale, content=content, form=form):
                self.check_document(locale, content, form, path, paths[("en_US", content, form)])


if __name__ == "__main__":
    unittest.main()
