#!/usr/bin/env python3
"""scripts/sim-root's unit identity: two roots made as units 2 and 3 are two units (serials,
MACs and the host name that follows them), --address saves eth0's address where the server
reads it, a host name a client chose survives a rerun, and bad options are refused."""
import json
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sim-root")


def make(root, *options):
    return subprocess.run([SCRIPT, root, "--no-chips", *options], capture_output=True, text=True)


def read(root, path):
    with open(os.path.join(root, path)) as f:
        return f.read()


def saved(root, group, name, inst):
    return json.loads(read(root, "var/config/save/" + group))["vars"][name][inst]


class SimRootTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def root(self, name):
        return os.path.join(self.dir.name, name)

    def test_two_units_differ_in_serial_macs_and_host_name(self):
        units = {}
        for unit in ("2", "3"):
            root = self.root("unit" + unit)
            result = make(root, "--unit", unit)
            self.assertEqual(result.returncode, 0, result.stderr)
            config = json.loads(read(root, "tmp/systemconfig.json"))
            units[unit] = (config["Unit"]["UnitSerial"], config["Boards"]["1"]["Configuration"]["MAC"],
                           read(root, "sys/class/net/eth0/address").strip(),
                           read(root, "sys/class/net/eth2/address").strip(),
                           saved(root, "NetworkSettings.0", "networksettingsHostnameNew", ".0"))
        self.assertEqual(units["2"], ("SIMUNIT0002", "02:00:00:00:01:01", "02:00:00:00:01:01", "02:00:00:00:01:03",
                                      "R-KTX-4_02:00:00:00:01:01"))
        self.assertEqual(units["3"], ("SIMUNIT0003", "02:00:00:00:02:01", "02:00:00:00:02:01", "02:00:00:00:02:03",
                                      "R-KTX-4_02:00:00:00:02:01"))

    def test_the_default_unit_keeps_the_identity_roots_had(self):
        root = self.root("unit")
        self.assertEqual(make(root).returncode, 0)
        self.assertIn('"UnitSerial": "SIMUNIT0001"', read(root, "tmp/systemconfig.json"))
        self.assertEqual(read(root, "sys/class/net/eth1/address").strip(), "02:00:00:00:00:02")

    def test_address_is_saved_for_the_server_and_for_scripts_run(self):
        root = self.root("unit")
        result = make(root, "--address", "10.77.0.2/24")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(saved(root, "NetworkAdapter.0", "networkadapterIpAddress", ".1"), "10.77.0.2")
        self.assertEqual(saved(root, "NetworkAdapter.0", "networkadapterSubnetMask", ".1"), "255.255.255.0")
        settings = json.loads(read(root, "var/config/network/settings.json"))
        self.assertEqual(settings["adapters"]["eth0"]["ipAddress"], "10.77.0.2")
        self.assertEqual(settings["adapters"]["eth0"]["dhcp"], "0")

    def test_a_host_name_a_client_chose_survives_a_rerun(self):
        root = self.root("unit")
        self.assertEqual(make(root, "--unit", "2").returncode, 0)
        path = os.path.join(root, "var/config/save/NetworkSettings.0")
        data = json.loads(read(root, "var/config/save/NetworkSettings.0"))
        data["vars"]["networksettingsHostnameNew"][".0"] = "studio-left"
        with open(path, "w") as f:
            json.dump(data, f)
        self.assertEqual(make(root, "--unit", "4").returncode, 0)
        self.assertEqual(saved(root, "NetworkSettings.0", "networksettingsHostnameNew", ".0"), "studio-left")
        self.assertIn('"UnitSerial": "SIMUNIT0004"', read(root, "tmp/systemconfig.json"))

    def test_bad_options_are_refused(self):
        for options in (["--unit", "0"], ["--unit", "256"], ["--unit", "x"], ["--address", "10.0.0.1"],
                        ["--address", "0.0.0.0/24"], ["--address", "10.0.0.1/33"], ["--hdmi-source", "720p"]):
            result = make(self.root("bad"), *options)
            self.assertEqual(result.returncode, 2, options)

    def test_the_unit_has_a_zone_file_and_the_kernel_setting_it_writes(self):
        root = self.root("unit")
        self.assertEqual(make(root).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(root, "etc/zoneinfo/UTC")))
        self.assertEqual(read(root, "proc/sys/net/ipv4/conf/all/force_igmp_version").strip(), "0")


if __name__ == "__main__":
    unittest.main()
