#!/usr/bin/env python3
"""Runs a gtest binary and holds the run to the tests it was meant to run.

A test binary's exit status says nothing of the tests that never ran: a test
that ends the process early with status 0 makes the run pass with every test
after it left out. This runs the binary with an XML report, works out which
tests the run was meant to run (its filter, its shard, disabled tests), and
fails unless the report names each of them as run. A run whose filter, over
all shards, leaves no test to run fails too: a filter gtest reads otherwise
than meant (a test name holding '-' or ':') expects nothing and would run
nothing. The tests the run skipped, and the disabled ones gtest leaves out
(each listed by the shard that would have run it), are printed with their
reasons and added to the skipped-tests log, failed run or not, so that a
stage shows them even where its runner prints only failures.

usage: run-gtest.py [--skipped-log FILE] [--] BINARY [gtest options...]
The sanitizer trees' ctest runs each shard of a gtest binary through it (the
binary's test launcher), and the AddressSanitizer tree runs the kit binaries
whole and shuffled through it. A shuffled run given no seed gets one from
here, printed first, so a failure can be replayed with --gtest_random_seed.
The ordinary tree runs one test per process without it.

A run that hangs names the test it hangs in: gtest streams each test's
start and end to the runner (--gtest_stream_result_to), and the runner
prints the test still running when the run is ended, by a signal or by its
own time limit, STUBFORGE_GTEST_SECONDS, which the registration sets below
ctest's TIMEOUT: ctest kills a test past it with SIGKILL, which nothing can
report.
"""

import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

FILTER_CHARACTERS = set("*?:-")


def option_value(arguments, name):
    """The value of the last --name=value among gtest's options, or None."""
    value = None
    for argument in arguments:
        if argument.startswith(f"--{name}="):
            value = argument.split("=", 1)[1]
    return value


def flag_set(arguments, name, environment_name):
    value = option_value(arguments, name)
    if value is None and f"--{name}" in arguments:
        value = "1"
    if value is None:
        value = os.environ.get(environment_name, "0")
    return value not in ("0", "false", "")


def listed_tests(binary, test_filter):
    """The tests the binary lists for the filter, in its own order."""
    command = [binary, "--gtest_list_tests"]
    if test_filter is not None:
        command.append(f"--gtest_filter={test_filter}")
    environment = dict(os.environ)
    for name in ("GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT"):
        environment.pop(name, None)
    output = subprocess.run(command, env=environment, check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    tests, suite = [], None
    for line in output.splitlines():
        name = line.split("#", 1)[0].rstrip()
        if not name.strip():
            continue
        if not line.startswith(" "):
            suite = name.strip()
        else:
            tests.append(suite + name.strip())
    return tests


def disabled(name):
    """gtest leaves out a test whose suite or own name is DISABLED_*, or */DISABLED_*."""
    return any(part.startswith("DISABLED_") or "/DISABLED_" in part for part in name.split(".", 1))


def expected_tests(binary, arguments):
    """(tests this run must run, disabled tests it leaves out, tests all shards run).

    gtest's filter, disabled and shard rules: a shard takes every
    total-th runnable test, and a disabled test goes with the shard that
    would take the next runnable one, as gtest's report places it."""
    test_filter = option_value(arguments, "gtest_filter")
    if test_filter is None:
        test_filter = os.environ.get("GTEST_FILTER")
    also_disabled = flag_set(arguments, "gtest_also_run_disabled_tests", "GTEST_ALSO_RUN_DISABLED_TESTS")
    if test_filter and not FILTER_CHARACTERS & set(test_filter):
        candidates = [test_filter]
    else:
        candidates = listed_tests(binary, test_filter)
    total = int(os.environ.get("GTEST_TOTAL_SHARDS", "1") or 1)
    index = int(os.environ.get("GTEST_SHARD_INDEX", "0") or 0)
    runnable, left_out, everywhere = [], [], 0
    for name in candidates:
        in_shard = everywhere % total == index
        if also_disabled or not disabled(name):
            everywhere += 1
            if in_shard:
                runnable.append(name)
        elif in_shard:
            left_out.append(name)
    return runnable, left_out, everywhere


def reported_tests(report_path):
    """(tests run, {skipped test: reason}) as the XML report gives them.

    A test skipped when gtest says so of its result: one that failed and
    then skipped carries a <skipped> element besides its <failure>, and
    failed."""
    run, skipped = set(), {}
    for case in ElementTree.parse(report_path).getroot().iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.get("status") != "run":
            continue
        run.add(name)
        skip = case.find("skipped")
        if case.get("result") == "skipped" and case.find("failure") is None:
            reason = (skip.get("message") if skip is not None else "") or "no reason given"
            skipped[name] = " ".join(reason.replace("Skipped\n", "", 1).split())
    return run, skipped


def main():
    arguments = sys.argv[1:]
    skipped_log = None
    while arguments and arguments[0].startswith("--") and arguments[0] != "--":
        if arguments[0] == "--skipped-log":
            skipped_log = arguments[1]
            arguments = arguments[2:]
        else:
            sys.exit(f"run-gtest.py: unknown option {arguments[0]}")
    if arguments and arguments[0] == "--":
        arguments = arguments[1:]
    if not arguments:
        sys.exit("usage: run-gtest.py [--skipped-log FILE] [--] BINARY [gtest options...]")
    binary, options = arguments[0], arguments[1:]
    # Listing is no run: ctest's discovery lists the tests through here too.
    if "--gtest_list_tests" in options or flag_set(options, "gtest_list_tests", "GTEST_LIST_TESTS"):
        os.execv(binary, arguments)

    if (flag_set(options, "gtest_shuffle", "GTEST_SHUFFLE") and option_value(options, "gtest_random_seed") is None
            and not os.environ.get("GTEST_RANDOM_SEED")):
        seed = random.randint(1, 99999)
        print(f"run-gtest.py: shuffled with --gtest_random_seed={seed}", flush=True)
        options = [*options, f"--gtest_random_seed={seed}"]

    expected, left_out, everywhere = expected_tests(binary, options)
    with tempfile.TemporaryDirectory(prefix="run-gtest-") as folder:
        report = os.path.join(folder, "report.xml")
        environment = dict(os.environ)
        environment.pop("GTEST_OUTPUT", None)
        status = run_watched([binary, *options, f"--gtest_output=xml:{report}"], environment)
        run, skipped = reported_tests(report) if os.path.exists(report) else (set(), {})
        wrote_report = os.path.exists(report)
    # A failed run's skips are logged all the same, so the stage's list is whole.
    log_skips(skipped, left_out, skipped_log)
    name = os.path.basename(binary)
    if status != 0:
        return status if status > 0 else 128 - status
    if not wrote_report:
        print(f"run-gtest.py: {name} ended with status 0 but wrote no report: "
              "the process ended before its tests were done", file=sys.stderr)
        return 1
    if everywhere == 0:
        print(f"run-gtest.py: {name} was meant to run tests but its filter leaves none to run "
              f"(filter {option_value(options, 'gtest_filter') or os.environ.get('GTEST_FILTER') or 'none'}, "
              f"{len(left_out)} disabled)", file=sys.stderr)
        return 1
    missing = [test for test in expected if test not in run]
    if missing:
        print(f"run-gtest.py: {name} ended with status 0 without running "
              f"{len(missing)} of its {len(expected)} tests:", file=sys.stderr)
        for test in missing[:20]:
            print(f"  {test}", file=sys.stderr)
        return 1
    return 0


class RunningTest:
    """The test the binary runs now, as gtest's result stream tells it."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.suite, self.test, self.started = None, None, None
        self.lock = threading.Lock()
        threading.Thread(target=self.follow, daemon=True).start()

    def address(self):
        return f"127.0.0.1:{self.listener.getsockname()[1]}"

    def follow(self):
        connection, _ = self.listener.accept()
        for line in connection.makefile("r", encoding="utf-8", errors="replace"):
            fields = dict(field.split("=", 1) for field in line.strip().split("&") if "=" in field)
            with self.lock:
                if fields.get("event") == "TestCaseStart":
                    self.suite = fields.get("name")
                elif fields.get("event") == "TestStart":
                    self.test, self.started = fields.get("name"), time.monotonic()
                elif fields.get("event") == "TestEnd":
                    self.test = None

    def describe(self):
        with self.lock:
            if self.test is None:
                return "no test was running"
            return f"{self.suite}.{self.test} was running, for {time.monotonic() - self.started:.0f} s"


def run_watched(command, environment):
    """Runs the binary in a session of its own; when its time runs out, or a
    signal ends the runner, prints the test it was running and ends it with
    what it started."""
    running = RunningTest()
    limit = os.environ.get("STUBFORGE_GTEST_SECONDS")
    process = subprocess.Popen([*command, f"--gtest_stream_result_to={running.address()}"], env=environment,
                               start_new_session=True)
    signalled = []

    def end():
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def on_signal(number, _frame):
        # The wait goes on in the main thread, and ends with the binary.
        signalled.append(number)
        end()

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    name = os.path.basename(command[0])
    try:
        status = process.wait(timeout=float(limit) if limit else None)
    except subprocess.TimeoutExpired:
        print(f"run-gtest.py: {name} ran past its {limit} s: {running.describe()}", file=sys.stderr, flush=True)
        end()
        process.wait()
        return 1
    if signalled:
        print(f"run-gtest.py: {name} ended by signal {signalled[0]}: {running.describe()}", file=sys.stderr,
              flush=True)
        sys.exit(128 + signalled[0])
    return status


def log_skips(skipped, left_out, skipped_log):
    lines = [f"{name}: {reason}\n" for name, reason in sorted(skipped.items())]
    lines += [f"{name}: disabled\n" for name in left_out]
    for line in lines:
        print(f"[  SKIPPED ] {line}", end="")
    if lines and skipped_log:
        # One write per line, appended: the parallel runs of a stage share the log.
        with open(skipped_log, "a", encoding="utf-8") as log:
            for line in lines:
                log.write(line)


if __name__ == "__main__":
    sys.exit(main())
