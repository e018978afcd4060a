#!/usr/bin/env python3
"""scripts/check-layers on small trees: which includes it refuses, which it lets through, and
that it names the offending line."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# Headers every case's tree holds.
HEADERS = [
    "platform/xp/CThread.h",
    "platform/csf/CParam.h",
    "platform/csf/internal/CSocketClient.h",
    "platform/cmf/Picture.h",
    "drivers/mem/IMemAdapter.h",
    "drivers/i2c/I2cKernel.h",
    "server/common/VideoTypes.h",
    "server/hal/MemAdapter.h",
    "server/hal/FpgaMemAdapter.h",
    "server/ipmx/IpmxCommon.h",
    "server/ipmx/IpmxOther.h",
    "server/ipmx/IpmxInputSource.h",
    "server/ipmx/IpmxOutput.h",
    "server/ipmx/MulticastMembership.h",
    "server/network/Link.h",
    "server/core/SharedTypes.h",
    "server/core/CommonInterface.h",
    "server/core/SollwindServer.h",
    "tests/support/FakeI2c.h",
]

# (file, include, refused, words the refusal names)
CASES = [
    ("drivers/mdio/MdioCommunicator.cpp", "hal/MemAdapter.h", True, "server/hal is above drivers/mdio"),
    ("platform/vendor/xvprocss/xvprocss.cpp", "hal/MemAdapter.h", True, "above platform/vendor"),
    ("server/hal/Lt8668sxControlHal.h", "core/SharedTypes.h", True, "server/core is above server/hal"),
    ("server/common/AudioTypes.h", "hal/MemAdapter.h", True, "above server/common"),
    ("server/video/Scaler.cpp", "network/Link.h", True, "separate directories of one layer"),
    ("platform/cmf/Picture.cpp", "csf/CParam.h", True, "separate directories of one layer"),
    ("tools/csfctl/main.cpp", "csf/internal/CSocketClient.h", True, "internal header of platform/csf"),
    ("server/hal/Osd.cpp", "core/SollwindServer.h", True, "only server/main.cpp"),
    ("drivers/i2c/I2cKernel.cpp", "support/FakeI2c.h", True, "test code (tests/support)"),
    ("server/common/AudioTypes.h", "core/CommonInterface.h", True, "above server/common"),
    ("server/hal/Lt8668sxControlHal.cpp", "core/CommonInterface.h", False, ""),
    ("server/video/Scaler.cpp", "ipmx/IpmxCommon.h", False, ""),
    ("server/video/InputController.cpp", "ipmx/IpmxInputSource.h", False, ""),
    ("server/video/OutputController.cpp", "ipmx/IpmxOutput.h", False, ""),
    ("server/video/InputController.cpp", "ipmx/MulticastMembership.h", True, "separate directories of one layer"),
    ("server/video/OutputController.h", "ipmx/IpmxOther.h", True, "separate directories of one layer"),
    ("server/video/Scaler.cpp", "hal/FpgaMemAdapter.h", False, ""),
    ("server/video/Scaler.cpp", "common/VideoTypes.h", False, ""),
    ("drivers/mdio/MdioCommunicator.cpp", "mem/IMemAdapter.h", False, ""),
    ("platform/simlogic/LogicWindow.h", "mem/IMemAdapter.h", False, ""),
    ("platform/csf/CCsfClient.cpp", "csf/internal/CSocketClient.h", False, ""),
    ("platform/csf/internal/CSocketClient.cpp", "xp/CThread.h", False, ""),
    ("server/ipmx/IpmxCommon.cpp", "ipmx/IpmxOther.h", False, ""),
    ("server/main.cpp", "core/SollwindServer.h", False, ""),
    ("server/core/SollwindServerUnit.cpp", "core/SollwindServer.h", False, ""),
    ("tests/server/hal/OsdTest.cpp", "core/SharedTypes.h", False, ""),
    ("tests/drivers/i2c/I2cTest.cpp", "support/FakeI2c.h", False, ""),
    ("tests/server/hal/OsdTest.cpp", "core/SollwindServer.h", True, "only server/main.cpp"),
    ("server/core/Composer.cpp", "network/Link.h", False, ""),
    ("server/hal/Osd.cpp", "<system/include.h>", False, ""),
]


def make_tree(root, source, include):
    for header in HEADERS:
        path = os.path.join(root, header)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#pragma once\n")
    path = os.path.join(root, source)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        line = "#include %s\n" % include if include.startswith("<") else '#include "%s"\n' % include
        f.write("#pragma once\n\n" + line)


def run(root):
    result = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class CheckLayersTest(unittest.TestCase):
    def test_each_include_is_refused_or_let_through_by_the_table(self):
        for source, include, refused, words in CASES:
            with self.subTest(source=source, include=include), tempfile.TemporaryDirectory() as root:
                make_tree(root, source, include)
                status, output = run(root)
                if refused:
                    self.assertEqual(status, 1, output)
                    self.assertIn('%s:3: #include "%s"' % (source, include), output)
                    self.assertIn(words, output)
                else:
                    self.assertEqual(status, 0, output)

    def test_a_file_in_a_directory_no_layer_holds_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, "platform/Loose.cpp", "xp/CThread.h")
            status, output = run(root)
            self.assertEqual(status, 1, output)
            self.assertIn("no layer holds platform", output)

    def test_every_offending_line_is_named_and_counted(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, "drivers/mdio/MdioCommunicator.cpp", "hal/MemAdapter.h")
            with open(os.path.join(root, "drivers/mdio/MdioCommunicator.cpp"), "a") as f:
                f.write('#include "xp/CThread.h"\n#include "core/SharedTypes.h"\n')
            status, output = run(root)
            self.assertEqual(status, 1, output)
            self.assertIn("MdioCommunicator.cpp:3:", output)
            self.assertIn("MdioCommunicator.cpp:5:", output)
            self.assertNotIn("MdioCommunicator.cpp:4:", output)
            self.assertIn("2 include(s) against the layers", output)


if __name__ == "__main__":
    unittest.main()
