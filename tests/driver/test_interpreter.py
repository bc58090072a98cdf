"""The interpreter ctest starts for these tests is Python itself, not a
launcher such as a version manager's shim, which would cost each test more
CPU at its start than many of them spend on their checks."""

import os
import sys
import unittest


class InterpreterTest(unittest.TestCase):
    def test_ctest_starts_the_interpreter_itself(self):
        configured = os.environ.get("STUBFORGE_PYTHON", "")
        if not configured:
            self.skipTest("STUBFORGE_PYTHON is not set")
        self.assertEqual(os.path.realpath(configured), os.path.realpath(sys.executable),
                         f"{configured} starts {sys.executable}: name that interpreter to cmake "
                         "as Python3_EXECUTABLE")


if __name__ == "__main__":
    unittest.main()
