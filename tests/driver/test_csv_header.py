"""csv-header: the CSV template import's column names as a JSON array, or
its error message on standard error and status 1."""

import csv
import io
import json
import os

from driver import DriverTestCase


class CsvHeaderTest(DriverTestCase):
    def write(self, name, data):
        path = os.path.join(self.home, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def header(self, path):
        result = self.run_driver("csv-header", path, check=True)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        return json.loads(lines[0])

    def python_header(self, path, delimiter):
        with open(path, encoding="utf-8-sig", newline="") as file:
            return next(csv.reader(file, delimiter=delimiter))

    def assert_refused(self, path, reason):
        result = self.run_driver("csv-header", path, check=False)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "Error reading CSV file: " + reason + "\n")

    def test_byte_order_mark_and_crlf(self):
        path = self.write("bom.csv", b"\xef\xbb\xbfa,b\r\n1,2\r\n3,4\r\n")
        self.assertEqual(self.header(path), ["a", "b"])
        self.assertEqual(self.python_header(path, ","), ["a", "b"])

    def test_semicolon_and_tab_files(self):
        for name, delimiter, expected in (
            ("semicolon.csv", ";", ["id", "name", "e-mail, work"]),
            ("tab.tsv", "\t", ["id", "na\u00efve name", "\u65e5\u672c"]),
        ):
            with self.subTest(name):
                text = delimiter.join(f'"{cell}"' if "," in cell else cell for cell in expected)
                path = self.write(name, (text + "\n1" + delimiter + "2" + delimiter + "3\n").encode())
                self.assertEqual(self.header(path), expected)
                self.assertEqual(self.python_header(path, delimiter), expected)

    def test_invalid_utf8_is_refused(self):
        path = self.write("latin1.csv", "caf\u00e9,cr\u00e8me\n1,2\n".encode("latin-1"))
        self.assert_refused(path, "Text is not valid UTF-8 at byte 3")

    def test_a_fault_anywhere_in_the_file_refuses_it(self):
        # Far past the header: the whole file is read and parsed.
        rows = b"Ada,36\n" * 300_000
        for name, data, reason in (
            ("malformed.csv", b'name,age\nAda,"3"6\nBob,"never closed\n', "Can't have non-quote here: 6"),
            ("malformed-far-below.csv", b"name,age\n" + rows + b'Bob,"3"6\n', "Can't have non-quote here: 6"),
            ("latin1-far-below.csv", b"name,age\n" + rows + "Zo\u00eb,36\n".encode("latin-1"),
             "Text is not valid UTF-8 at byte %d" % (9 + len(rows) + 2)),
            # Bytes that are not UTF-8 win over a malformed row before them.
            ("both.csv", b'name,age\nAda,"3"6\n' + rows + b"\xff\n",
             "Text is not valid UTF-8 at byte %d" % (18 + len(rows))),
        ):
            with self.subTest(name):
                self.assert_refused(self.write(name, data), reason)
        self.assertEqual(self.header(self.write("fine.csv", b"name,age\n" + rows)), ["name", "age"])

    def test_the_end_of_the_file_settles_an_open_or_a_lone_quote(self):
        # A quote left open takes the rest of the file into its cell, and a
        # lone quote that ends the last cell is dropped: neither refuses.
        rows = b"Ada,36\n" * 300_000
        for name, data in (
            ("open-quote.csv", b'h1,h2\n"broken,3'),
            ("open-quote-far-below.csv", b"h1,h2\n" + rows + b'Bob,"36\n'),
            ("lone-quote-at-the-end.csv", b'h1,h2\n1,2"'),
        ):
            with self.subTest(name):
                self.assertEqual(self.header(self.write(name, data)), ["h1", "h2"])

    def test_empty_file_is_refused(self):
        self.assert_refused(self.write("empty.csv", b""), "the file has no header row")

    def test_headers_no_table_takes_are_refused(self):
        wide = ",".join(f"c{n}" for n in range(1, 1002))
        for name, data, reason in (
            ("blank-first-line.csv", b"\n1,2\n", "the first line, the header, is empty"),
            ("commas-only.csv", b",,\n1,2,3\n", "every name in the first line, the header, is empty"),
            ("semicolons-only.csv", b";;\r\n1;2;3\r\n", "every name in the first line, the header, is empty"),
            ("wide.csv", (wide + "\n").encode(), "the header has 1001 names; the import takes at most 1000"),
        ):
            with self.subTest(name):
                path = self.write(name, data)
                result = self.run_driver("csv-header", path, check=False)
                self.assertEqual(result.returncode, 1)
                self.assert_refused(path, reason)
        widest = ",".join(f"c{n}" for n in range(1, 1001))
        self.assertEqual(len(self.header(self.write("widest.csv", (widest + "\n").encode()))), 1000)
        # One name is enough; the empty ones beside it are kept as written.
        self.assertEqual(self.header(self.write("gaps.csv", b",id,\n1,2,3\n")), ["", "id", ""])

    def test_missing_file_is_refused(self):
        path = os.path.join(self.home, "missing.csv")
        self.assert_refused(path, f'Could not open "{path}": No such file or directory')

    def test_devices_and_pipes_are_refused_without_reading(self):
        # /dev/zero never ends and a pipe without a writer never answers.
        pipe = os.path.join(self.home, "pipe.csv")
        os.mkfifo(pipe)
        for path in ("/dev/zero", pipe):
            with self.subTest(path):
                self.assert_refused(path, f'Could not read "{path}": not a regular file')

    def test_without_file_is_a_usage_error(self):
        result = self.run_driver("csv-header")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage:", result.stderr)
