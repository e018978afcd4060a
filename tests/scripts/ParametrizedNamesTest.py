#!/usr/bin/env python3
"""Every parametrized suite under tests/ names its cases (the name generator, the last argument
of INSTANTIATE_TEST_SUITE_P). Without one, gtest numbers the cases and CMake's test discovery
could name them by the printed parameter, bytes that differ from build to build; with one, a
case's name is its own label, the same in every build, and says which case failed."""
import glob
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INSTANTIATE = re.compile(r"^[ \t]*INSTANTIATE_TEST_SUITE_P[ \t]*\(", re.M)


def macro_arguments(text, start):
    """The top-level arguments of the macro call whose '(' ends just before start."""
    args, current, depth, i = [], "", 1, start
    while depth:
        if text.startswith("//", i):
            i = text.index("\n", i)
            continue
        if text.startswith("/*", i):
            i = text.index("*/", i) + 2
            continue
        c = text[i]
        if c in "\"'":
            end = i + 1
            while text[end] != c:
                end += 2 if text[end] == "\\" else 1
            current += text[i:end + 1]
            i = end + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if not depth:
                break
        elif c == "," and depth == 1:
            args.append(current)
            current = ""
            i += 1
            continue
        current += c
        i += 1
    args.append(current)
    return [a.strip() for a in args]


def unnamed_suites(root):
    """file:line of every INSTANTIATE_TEST_SUITE_P under root/tests without a name generator."""
    found = []
    for path in sorted(glob.glob(os.path.join(root, "tests", "**", "*.cpp"), recursive=True)):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in INSTANTIATE.finditer(text):
            if len(macro_arguments(text, match.end())) < 4:
                line = text.count("\n", 0, match.end()) + 1
                found.append(f"{os.path.relpath(path, root)}:{line}")
    return found


class ParametrizedNamesTest(unittest.TestCase):
    def test_every_parametrized_suite_names_its_cases(self):
        self.assertEqual(unnamed_suites(ROOT), [],
                         "give these a name generator (tests/support/CaseName.h) naming each case by its label")

    def test_the_check_sees_a_suite_without_names_and_not_one_with(self):
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "tests", "a"))
            with open(os.path.join(tmp, "tests", "a", "ATest.cpp"), "w") as f:
                f.write('INSTANTIATE_TEST_SUITE_P(T, Named, ::testing::Values(Case{"a, b", f(1, 2)}),\n'
                        '                         [](const auto& i) { return std::string(i.param.x); });\n'
                        '// INSTANTIATE_TEST_SUITE_P(T, Commented, ...)\n'
                        'INSTANTIATE_TEST_SUITE_P(T, Unnamed, ::testing::Values(Case{"x)", {1, 2}}, // a, b\n'
                        '                                                      Case{"y", {3}}));\n')
            self.assertEqual(unnamed_suites(tmp), ["tests/a/ATest.cpp:4"])


if __name__ == "__main__":
    unittest.main()
