"""Every document kind in both forms under locales that write dates and
amounts unlike US English: de_DE, fr_FR (narrow no-break spaces in
grouping, the symbol after the amount), ja_JP (another script, whole yen)
and ar_EG (right to left, Arabic-Indic digits). Each stays on the page with
no new overlaps, keeps its right-aligned amounts aligned, draws every
character with an embedded font that has it, and its totals add up in the
locale's own digits and separators. Then an invoice and meeting notes under
a locale of each other script ICU writes dates and amounts in: the script's
own letters or digits drawn, each with a font that has it.

One test class per kind and per group of scripts, each its own ctest test
(tests/driver/CMakeLists.txt), so that each ends well within its timeout on
a busy machine; each document is read back once by each reader."""

import os
import re
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor
from functools import lru_cache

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

# The pitch deck's year and month.
DECK_DATE = {
    "de_DE": r" (Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember) \d{4} ",
    "ja_JP": r" \d{4}年\d{1,2}月 ",
}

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


@lru_cache(maxsize=None)
def _charsets():
    """Each installed font family (blanks removed) with the ranges of code
    points it has, from one fc-list call."""
    result = subprocess.run(["fc-list", "-f", "%{family}\t%{charset}\n"], capture_output=True, text=True,
                            timeout=120)
    found = []
    for line in result.stdout.splitlines():
        families, _, charset = line.partition("\t")
        ranges = []
        for item in charset.split():
            low, _, high = item.partition("-")
            ranges.append((int(low, 16), int(high or low, 16)))
        found.append(({name.replace(" ", "") for name in families.split(",")}, ranges))
    return found


def families_having(char):
    """The font families (blanks removed) installed that have `char`."""
    code = ord(char)
    return {name for names, ranges in _charsets() if any(low <= code <= high for low, high in ranges)
            for name in names}


class Reading:
    """One document as its readers give it, each run once."""

    def __init__(self, path):
        self.path = path
        self.check_code, self.check_output = pdfcheck.qpdf_check(path)
        font_lines = pdfcheck.tool("pdffonts", path).stdout.splitlines()[2:]
        self.unembedded = [line for line in font_lines if line.split()[-5] != "yes"]
        self.families = {line.split()[0].split("+", 1)[-1].split("-")[0] for line in font_lines}
        self.pages = pdfcheck.pages(path)
        self.text = pdfcheck.drawn_text(path)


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


def generate_in(env, locale, content, form):
    # ICU's name of a locale with a script, which no POSIX name gives, is
    # read as it stands.
    env = dict(env, LC_ALL=locale if locale.count("_") > 1 else f"{locale}.UTF-8")
    return subprocess.run([os.environ["STUBFORGE_DRIVER"], "generate", "--ext", "pdf", "--content", content,
                           "--form", form, "--seed", SEED], capture_output=True, text=True, env=env, timeout=300)


def generate_all(test, jobs):
    """The path of each job's document, each (locale, content, form)."""
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = dict(zip(jobs, pool.map(lambda job: generate_in(test.env, *job), jobs)))
    paths = {}
    for job, result in results.items():
        with test.subTest(job=job):
            test.assertEqual(result.returncode, 0, result.stderr)
            path = result.stdout.splitlines()[-1]
            # File names keep ASCII digits.
            test.assertRegex(os.path.basename(path), r"^[a-z0-9_]+_\d{14}(_\d+)?\.pdf$")
            paths[job] = path
    return paths


def read_all(paths):
    with ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(paths, pool.map(Reading, paths.values())))


class KindInEveryLocale:
    """Both forms of one kind under US English and each of LOCALES."""

    content = None

    def check_alignment(self, page, labels, crossing):
        """`crossing`: the words of the watermark, which cross every line."""
        edges = []
        for label in labels:
            for word in page.words:
                if word.text == label.split()[-1]:
                    line = [w for w in page.words if abs(w.y_min - word.y_min) < 3 and w.x_min > word.x_max
                            and w.text not in crossing]
                    if line:
                        edges.append(max(w.x_max for w in line))
        if len(edges) >= len(labels):
            self.assertLess(max(edges) - min(edges), 1.0, edges)
        return len(edges)

    def check_covered(self, reading):
        for char in sorted(set(reading.text) - set(" ")):
            if ord(char) > 0x7e and ord(char) not in MARKS:
                self.assertTrue(families_having(char) & reading.families,
                                f"no embedded font has {char!r} (U+{ord(char):04X})")

    def check_document(self, locale, content, form, reading, baseline):
        self.assertEqual(reading.check_code, 0, reading.check_output)
        self.assertEqual(reading.unembedded, [])
        pages = reading.pages
        # Words that cross others under US English too (the portfolio's
        # watermark runs across the page) are meant to.
        crossing = {text for page in baseline.pages for pair in overlaps(page) for text in pair}
        for number, page in enumerate(pages, start=1):
            self.assertEqual(page.words_near_edges(EDGE), [], f"page {number}")
            new = {pair for pair in overlaps(page) if not crossing & set(pair)}
            self.assertEqual(new, set(), f"page {number}")

        text = reading.text
        self.check_covered(reading)

        # Salaries, fees, invoices and portfolios in the locale's money.
        if content in ("Invoice", "Fund Portfolio", "Contract") or (content, form) == ("B2B Contract", "small"):
            self.assertIn(SYMBOL[locale], text)
        if content == "Receipt":
            # Fixed dollar figures, whatever the locale.
            self.assertTrue(amounts(text, "en_US"))
            self.assertNotIn(SYMBOL[locale], text)
        if content == "Fund Portfolio":
            # Every amount of a statement in the locale's money.
            self.assertNotIn("$", text)
        if content == "Pitch Deck" and locale in DECK_DATE:
            # The title slide's year and month in the locale's own order.
            self.assertRegex(text, DECK_DATE[locale])

        if content in ALIGNED_TOTALS and (content, form) != ("Fund Portfolio", "large"):
            last = pages[0] if content == "Fund Portfolio" else pages[-1]
            self.assertGreater(self.check_alignment(last, ALIGNED_TOTALS[content], crossing), 0)
        if content == "Invoice":
            figures = amounts(text, locale)
            rows, totals = figures[:-5], figures[-5:]
            self.assertEqual(len(rows) % 2, 0, figures)
            self.assertEqual(sum(rows[1::2]), totals[0], figures)
            self.assertEqual(sum(totals[:4]), totals[4], figures)
        if content == "Fund Portfolio" and form == "small":
            total, previous, change = amounts(text, locale)[:3]
            self.assertEqual(abs(total - previous), abs(change))

    def test_both_forms_in_every_locale(self):
        jobs = [(locale, self.content, form) for locale in ("en_US",) + LOCALES for form in FORMS]
        readings = read_all(generate_all(self, jobs))
        for (locale, content, form), reading in sorted(readings.items()):
            if locale == "en_US" or ("en_US", content, form) not in readings:
                continue
            with self.subTest(locale=locale, content=content, form=form):
                self.check_document(locale, content, form, reading, readings[("en_US", content, form)])


class ContractTest(KindInEveryLocale, DriverTestCase):
    content = "Contract"


class B2BContractTest(KindInEveryLocale, DriverTestCase):
    content = "B2B Contract"


class CVTest(KindInEveryLocale, DriverTestCase):
    content = "CV"


class MeetingNotesTest(KindInEveryLocale, DriverTestCase):
    content = "Meeting Notes"


class PitchDeckTest(KindInEveryLocale, DriverTestCase):
    content = "Pitch Deck"


class InvoiceTest(KindInEveryLocale, DriverTestCase):
    content = "Invoice"


class ReceiptTest(KindInEveryLocale, DriverTestCase):
    content = "Receipt"


class FundPortfolioTest(KindInEveryLocale, DriverTestCase):
    content = "Fund Portfolio"


class ScriptsOfLocales:
    """An invoice (amounts, a medium date) and meeting notes (long and full
    dates) under each locale of `scripts`, a locale and the code points of
    its script: each draws some of its script's own characters, never
    boxes of hex digits, and an embedded font has every character drawn."""

    scripts = ()

    def test_each_script_drawn_with_a_font_that_has_it(self):
        jobs = [(locale, content, "small") for locale, _ in self.scripts for content in ("Invoice", "Meeting Notes")]
        readings = read_all(generate_all(self, jobs))
        for (locale, content, form), reading in sorted(readings.items()):
            with self.subTest(locale=locale, content=content):
                self.assertEqual(reading.check_code, 0, reading.check_output)
                self.assertEqual(reading.unembedded, [])
                KindInEveryLocale.check_covered(self, reading)
        # Some scripts show only in the notes' dates (ko's medium date is
        # all digits).
        for locale, (low, high) in self.scripts:
            with self.subTest(locale=locale):
                text = "".join(readings[(locale, content, "small")].text for content in ("Invoice", "Meeting Notes"))
                self.assertTrue(any(low <= ord(char) <= high for char in text),
                                f"nothing of U+{low:04X}-U+{high:04X} in {text[:300]!r}")


class NorthIndianScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("hi_IN", (0x0900, 0x097F)), ("bn_BD", (0x0980, 0x09FF)), ("pa_IN", (0x0A00, 0x0A7F)),
               ("gu_IN", (0x0A80, 0x0AFF)), ("or_IN", (0x0B00, 0x0B7F)))


class SouthIndianScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("ta_IN", (0x0B80, 0x0BFF)), ("te_IN", (0x0C00, 0x0C7F)), ("kn_IN", (0x0C80, 0x0CFF)),
               ("ml_IN", (0x0D00, 0x0D7F)), ("si_LK", (0x0D80, 0x0DFF)))


class EastAsianScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("ko_KR", (0xAC00, 0xD7A3)), ("zh_CN", (0x4E00, 0x9FFF)), ("ii_CN", (0xA000, 0xA48F)),
               ("dz_BT", (0x0F00, 0x0FFF)), ("my_MM", (0x1000, 0x109F)))


class SoutheastAsianScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("th_TH", (0x0E00, 0x0E7F)), ("lo_LA", (0x0E80, 0x0EFF)), ("km_KH", (0x1780, 0x17FF)),
               ("ccp_BD", (0x11100, 0x1114F)), ("sat_IN", (0x1C50, 0x1C7F)))


class WesternAsianAndEuropeanScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("ru_RU", (0x0400, 0x04FF)), ("el_GR", (0x0370, 0x03FF)), ("he_IL", (0x0590, 0x05FF)),
               ("fa_IR", (0x06F0, 0x06F9)), ("hy_AM", (0x0530, 0x058F)), ("ka_GE", (0x10A0, 0x10FF)))


class AfricanAndAmericanScriptsTest(ScriptsOfLocales, DriverTestCase):
    scripts = (("am_ET", (0x1200, 0x137F)), ("vai_LR", (0xA500, 0xA63F)), ("ff_Adlm_GN", (0x1E900, 0x1E95F)),
               ("chr_US", (0x13A0, 0x13FF)))


if __name__ == "__main__":
    unittest.main()
