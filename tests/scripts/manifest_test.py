#!/usr/bin/python3
"""The program's manifest, read as Windows reads it: XML names in their
namespaces, where a right name in a wrong namespace is silently ignored."""

import os
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.join(HERE, "..", "..", "res", "quorvel.manifest")

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2017 = "http://schemas.microsoft.com/SMI/2017/WindowsSettings"


class Manifest(unittest.TestCase):
    def setUp(self):
        self.root = ElementTree.parse(MANIFEST).getroot()

    def settings(self):
        found = self.root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
        self.assertEqual(len(found), 1)
        return found[0]

    def test_gdi_scaling_is_on_in_the_namespace_of_windows_10_1703(self):
        values = [e.text.strip() for e in self.settings().findall(f"{{{SETTINGS_2017}}}gdiScaling")]
        self.assertEqual(values, ["true"])

    def test_per_monitor_v2_awareness_with_its_fallbacks(self):
        # Windows 10 1703 and later take the first value they know of the
        # list; 8.1 and 1511 read only the older dpiAware element.
        settings = self.settings()
        awareness = settings.findall(f"{{{SETTINGS_2016}}}dpiAwareness")
        self.assertEqual([e.text.strip() for e in awareness], ["PerMonitorV2, PerMonitor"])
        aware = settings.findall(f"{{{SETTINGS_2005}}}dpiAware")
        self.assertEqual([e.text.strip().lower() for e in aware], ["true/pm"])

    def test_the_common_controls_are_version_6(self):
        # LoadIconMetric exists only there.
        identities = self.root.findall(
            f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
        found = [(i.get("name"), i.get("version")) for i in identities]
        self.assertIn(("Microsoft.Windows.Common-Controls", "6.0.0.0"), found)


if __name__ == "__main__":
    unittest.main()
