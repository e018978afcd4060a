#!/usr/bin/env python3
"""cmake/HeaderCheck.cmake on small projects: a header that needs an include it lacks, two
headers that clash, and a header without a guard each fail the check target; a clean set
passes, and a header its own .cpp includes first gets no unit of its own."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CMAKE = os.environ.get("SOLLWIND_CMAKE", "cmake")

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(headercheck LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include(%s/cmake/HeaderCheck.cmake)
add_library(fixture_options INTERFACE)
target_include_directories(fixture_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
sollwind_header_check(check DIRS ${CMAKE_SOURCE_DIR}/src BUILT ${CMAKE_SOURCE_DIR}/src LINK fixture_options)
""" % SOURCE

CLEAN = {
    "src/a/Alpha.h": "#pragma once\n#include <string>\nstd::string AlphaName();\n",
    "src/a/Alpha.cpp": '#include "a/Alpha.h"\nstd::string AlphaName() { return "alpha"; }\n',
    "src/b/Beta.h": '#pragma once\n#include "a/Alpha.h"\nenum Beta_e { BETA_ONE = 1 };\n',
    "src/b/Beta.cpp": '#include <cstdint>\n#include "b/Beta.h"\n',
}


def build(files):
    """(status, output, names of the generated units) of building the check over files."""
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        out = os.path.join(root, "build")
        env = dict(os.environ, CCACHE_DISABLE="1")
        configure = subprocess.run([CMAKE, "-S", root, "-B", out, "-G", "Ninja"], capture_output=True, text=True,
                                   env=env)
        if configure.returncode != 0:
            return configure.returncode, configure.stdout + configure.stderr, []
        result = subprocess.run([CMAKE, "--build", out, "--target", "check"], capture_output=True, text=True, env=env)
        units = []
        for base, _, names in os.walk(os.path.join(out, "check")):
            units += [os.path.relpath(os.path.join(base, n), os.path.join(out, "check")) for n in names]
        return result.returncode, result.stdout + result.stderr, sorted(units)


class HeaderCheckTest(unittest.TestCase):
    def test_clean_headers_pass_and_only_headers_without_their_own_first_include_get_a_unit(self):
        status, output, units = build(CLEAN)
        self.assertEqual(status, 0, output)
        self.assertEqual(units, ["AllHeaders.cpp", "src/b/Beta.h.cpp"])

    def test_a_header_that_lacks_an_include_it_needs_fails_in_its_own_unit(self):
        files = dict(CLEAN)
        files["src/c/Gamma.h"] = "#pragma once\nstd::string GammaName();\n"
        files["src/d/Delta.h"] = "#pragma once\n#include <string>\n#include \"c/Gamma.h\"\n"
        status, output, _ = build(files)
        self.assertNotEqual(status, 0, output)
        self.assertIn("src/c/Gamma.h.cpp", output)
        self.assertIn("string", output)

    def test_two_headers_with_the_same_unscoped_enumerator_fail_together(self):
        files = dict(CLEAN)
        files["src/c/Gamma.h"] = "#pragma once\nenum Gamma_e { BETA_ONE = 3 };\n"
        status, output, _ = build(files)
        self.assertNotEqual(status, 0, output)
        self.assertIn("AllHeaders.cpp", output)
        self.assertIn("BETA_ONE", output)

    def test_a_header_without_a_guard_fails_on_its_second_include(self):
        files = dict(CLEAN)
        files["src/c/Gamma.h"] = "struct Gamma_t { int value; };\n"
        status, output, _ = build(files)
        self.assertNotEqual(status, 0, output)
        self.assertIn("AllHeaders.cpp", output)
        self.assertIn("Gamma_t", output)


if __name__ == "__main__":
    unittest.main()
