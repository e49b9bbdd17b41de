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

    def test_no_dpi_awareness_is_declared(self):
        # A DPI-aware program is not scaled at all: the fixed pixel layout
        # of the dialogs would shrink on a high-DPI screen.
        settings = self.settings()
        for name in (f"{{{SETTINGS_2005}}}dpiAware", f"{{{SETTINGS_2016}}}dpiAwareness"):
            self.assertIsNone(settings.find(name), name)

    def test_the_common_controls_are_version_6(self):
        # LoadIconMetric exists only there.
        identities = self.root.findall(
            f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
        found = [(i.get("name"), i.get("version")) for i in identities]
        self.assertIn(("Microsoft.Windows.Common-Controls", "6.0.0.0"), found)


if __name__ == "__main__":
    unittest.main()
