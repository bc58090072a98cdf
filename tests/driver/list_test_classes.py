"""Prints the test classes of a test file, one a line, for ctest to run each
as its own test.

usage: list_test_classes.py MODULE (run in this folder)"""

import sys
import unittest


def main():
    module = __import__(sys.argv[1])
    for name, value in sorted(vars(module).items()):
        if (isinstance(value, type) and issubclass(value, unittest.TestCase) and
                value.__module__ == module.__name__ and unittest.defaultTestLoader.getTestCaseNames(value)):
            print(name)


if __name__ == "__main__":
    main()
