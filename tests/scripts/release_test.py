#!/usr/bin/python3
"""The release as a maintainer makes it and a Windows user checks it.

ReproducibleRelease clones the checkout's HEAD (what is committed, not the
working tree) twice, into two folders of different names and depths, tags
both clones v9.8.7 and runs scripts/release.sh in each, one after the other:
the two exes and zips must be the same bytes. The tagged version must reach
the version resource (read back by Windows' own calls under Wine) and the
Help address; the zip, SHA256SUMS and the winget manifests must describe
each other. Then the first clone is released again, signed with a
certificate made here by openssl, as PEM files and as a PKCS#12 file with a
password: osslsigncode verify accepts the signed program against the test
CA and refuses it with one byte changed.

SignedProgram signs the test build's quorvel.exe the same way and starts the
signed program under Wine.

    release_test.py --probe version_probe.exe [--program quorvel.exe] [unittest arguments]
"""

import argparse
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from timestamp_authority import TimestampAuthority  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
SIGN_EXE = os.path.join(ROOT, "scripts", "sign-exe.sh")
TAG = "v9.8.7"
VERSION = "9.8.7"
ZIP = f"quorvel-{VERSION}-windows-x64.zip"
SIGN_VARIABLES = ("QUORVEL_SIGN_CERT", "QUORVEL_SIGN_KEY", "QUORVEL_SIGN_PKCS12",
                  "QUORVEL_SIGN_PASSWORD", "QUORVEL_SIGN_TIMESTAMP_URL", "QUORVEL_RELEASE_URL_PATTERN")
PASSWORD = "pkcs12 pass: 'quoted' $HOME"
# A release builds in well under a minute; the machine may be loaded.
RELEASE_LIMIT_S = 900

probe_path = None
program_path = None


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def run(command, cwd=None, env=None, check=True, timeout=120):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} ended with {result.returncode}:\n{result.stdout}")
    return result


def git(clone, *arguments):
    return run(["git", "-c", "user.name=Release test", "-c", "user.email=release@quorvel.invalid",
                *arguments], cwd=clone).stdout.strip()


def release_environment(**signing):
    env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
    env.update(signing)
    return env


def release(clone, *arguments, check=True, **signing):
    return run([os.path.join(clone, "scripts", "release.sh"), "--skip-tests", *arguments], cwd=clone,
               env=release_environment(**signing), check=check, timeout=RELEASE_LIMIT_S)


def probe(exe, *arguments):
    """The probe's NAME=VALUE lines as a dictionary, and its exit status."""
    result = run([WINE_RUN, probe_path, exe, *arguments], check=False, timeout=120)
    found = {}
    for line in result.stdout.splitlines():
        name, sep, value = line.strip().partition("=")
        if sep:
            found[name] = value
    return found, result.returncode, result.stdout


def make_test_certificates(folder):
    """A throwaway CA and a code-signing certificate it issued, as PEM and as
    a PKCS#12 file locked with PASSWORD."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, cert = (os.path.join(folder, n) for n in ("signer.key", "signer.csr", "signer.pem"))
    extensions = os.path.join(folder, "signer.ext")
    with open(extensions, "w") as file:
        file.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                   "authorityKeyIdentifier=keyid\n")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
         "-days", "2", "-subj", "/CN=Quorvel Release Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
         "-subj", "/CN=Quorvel Release Test Signer/O=Quorvel developers"])
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
         "-days", "2", "-extfile", extensions, "-out", cert])
    pkcs12 = os.path.join(folder, "signer.p12")
    env = dict(os.environ, P12_PASSWORD=PASSWORD)
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca_cert, "-out", pkcs12,
         "-passout", "env:P12_PASSWORD"], env=env)
    return {"ca": ca_cert, "ca_key": ca_key, "cert": cert, "key": key, "pkcs12": pkcs12}


def verify(exe, ca):
    return run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", exe], check=False)


def with_one_byte_changed(exe, copy):
    shutil.copyfile(exe, copy)
    with open(copy, "r+b") as file:
        file.seek(os.path.getsize(copy) // 3)
        byte = file.read(1)
        file.seek(-1, os.SEEK_CUR)
        file.write(bytes([byte[0] ^ 0x01]))
    return copy


class ReproducibleRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvel-release-test-")
        cls.first = os.path.join(cls.work, "first")
        cls.second = os.path.join(cls.work, "a second folder", "deeper", "quorvel-checkout")
        for clone in (cls.first, cls.second):
            run(["git", "clone", "-q", "--no-hardlinks", ROOT, clone])
            for tag in git(clone, "tag", "--list").split():
                git(clone, "tag", "-d", tag)
            git(clone, "tag", TAG)
        cls.commit = git(cls.first, "rev-parse", "HEAD")
        cls.epoch = int(git(cls.first, "log", "-1", "--format=%ct", "HEAD"))
        cls.first_output = release(cls.first).stdout
        cls.first_build = cls.snapshot(cls.first)
        # Another folder, another moment.
        time.sleep(2)
        cls.second_output = release(cls.second).stdout
        cls.second_build = cls.snapshot(cls.second)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def snapshot(clone):
        """The files a release leaves, copied away before a later release in
        the same clone replaces them."""
        keep = tempfile.mkdtemp(prefix="snapshot-", dir=os.path.dirname(clone))
        shutil.copytree(os.path.join(clone, "dist"), os.path.join(keep, "dist"))
        shutil.copyfile(os.path.join(clone, "build", "release", "quorvel.exe"), os.path.join(keep, "quorvel.exe"))
        return keep

    def assert_version(self, exe, text, numbers, prerelease, in_address):
        """The version as Windows reads it from the file, and as Help sends it."""
        found, status, output = probe(exe)
        self.assertEqual(status, 0, output)
        self.assertEqual(found.get("file_version"), numbers)
        self.assertEqual(found.get("product_version"), numbers)
        self.assertEqual(found.get("FileVersion"), text)
        self.assertEqual(found.get("ProductVersion"), text)
        self.assertEqual(found.get("prerelease"), prerelease)
        self.assertEqual(found.get("OriginalFilename"), "quorvel.exe")
        with open(exe, "rb") as file:
            self.assertIn(f"/products/quorvel/help/?version={in_address}\0".encode(), file.read())

    def test_two_builds_of_one_commit_give_the_same_bytes(self):
        for name in ("quorvel.exe", os.path.join("dist", ZIP), os.path.join("dist", "SHA256SUMS")):
            with self.subTest(name):
                self.assertEqual(sha256_of(os.path.join(self.first_build, name)),
                                 sha256_of(os.path.join(self.second_build, name)))
        digest = sha256_of(os.path.join(self.first_build, "quorvel.exe"))
        self.assertIn(f"quorvel.exe  {digest}", self.first_output)
        self.assertIn(f"quorvel.exe  {digest}", self.second_output)

    def test_without_a_certificate_the_release_says_it_is_unsigned(self):
        for output in (self.first_output, self.second_output):
            self.assertIn("UNSIGNED", output)
        exe = os.path.join(self.first_build, "quorvel.exe")
        self.assertNotEqual(verify(exe, "/dev/null").returncode, 0)

    def test_the_zip_holds_the_program_a_read_me_and_the_licence(self):
        with zipfile.ZipFile(os.path.join(self.first_build, "dist", ZIP)) as archive:
            infos = archive.infolist()
            self.assertEqual([i.filename for i in infos], ["quorvel.exe", "README.txt", "LICENSE.txt"])
            with open(os.path.join(self.first_build, "quorvel.exe"), "rb") as file:
                self.assertEqual(archive.read("quorvel.exe"), file.read())
            readme = archive.read("README.txt").decode("utf-8")
            licence = archive.read("LICENSE.txt").decode("utf-8")
        moment = datetime.datetime.fromtimestamp(self.epoch, datetime.timezone.utc)
        expected_time = (moment.year, moment.month, moment.day, moment.hour, moment.minute,
                         moment.second - moment.second % 2)
        for info in infos:
            with self.subTest(info.filename):
                self.assertEqual(info.date_time, expected_time)
                self.assertEqual(info.extra, b"")
                self.assertEqual(info.create_system, 0)
        self.assertTrue(readme.startswith(f"Quorvel {VERSION}\r\n"))
        self.assertIn("Install. Copy quorvel.exe into a folder of your own", readme)
        self.assertIn("Quorvel never deletes or downloads mail", readme)
        self.assertNotIn("![", readme)
        self.assertNotIn("**", readme)
        self.assertNotIn("\n", readme.replace("\r\n", ""))
        self.assertIn("MIT License", licence)
        self.assertIn("Copyright (c) 2026 Quorvel developers", licence)

    def test_sha256sums_checks_the_zip(self):
        dist = os.path.join(self.first_build, "dist")
        with open(os.path.join(dist, "SHA256SUMS")) as sums:
            self.assertEqual(sums.read(), f"{sha256_of(os.path.join(dist, ZIP))}  {ZIP}\n")
        run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=dist)

    def test_settings_given_to_an_earlier_release_do_not_carry_over(self):
        clone = self.first
        exe = os.path.join(clone, "build", "release", "quorvel.exe")
        release(clone, "--", "-DQUORVEL_MICROSOFT_CLIENT_ID=earlier-release.invalid")
        with open(exe, "rb") as file:
            self.assertIn(b"earlier-release.invalid\0", file.read())
        # The next release of the same checkout, without that setting.
        release(clone)
        self.assertEqual(sha256_of(exe), sha256_of(os.path.join(self.first_build, "quorvel.exe")))

    def test_the_tag_reaches_the_version_resource_and_the_help_address(self):
        exe = os.path.join(self.first_build, "quorvel.exe")
        self.assert_version(exe, VERSION, f"{VERSION}.0", "0", VERSION)
        self.assertIn(f"== Quorvel {VERSION} (commit {self.commit})", self.first_output)

    def test_the_winget_manifests_carry_the_required_fields_and_the_zips_hash(self):
        folder = os.path.join(self.first_build, "dist", "winget", "manifests", "q", "Quorvel", "Quorvel", VERSION)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["Quorvel.Quorvel.installer.yaml", "Quorvel.Quorvel.locale.en-US.yaml",
                          "Quorvel.Quorvel.yaml"])
        manifests = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                text = file.read()
            manifest = yaml.safe_load(text)
            kind = manifest.get("ManifestType")
            with self.subTest(name):
                self.assertTrue(text.startswith(
                    f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.6.0.schema.json\n"))
                check_winget_manifest(self, manifest)
            manifests[kind] = manifest
        self.assertEqual(sorted(manifests), ["defaultLocale", "installer", "version"])
        self.assertEqual(manifests["version"]["DefaultLocale"], manifests["defaultLocale"]["PackageLocale"])
        installer = manifests["installer"]
        self.assertEqual(installer["InstallerType"], "zip")
        self.assertEqual(installer["NestedInstallerType"], "portable")
        self.assertEqual(installer["NestedInstallerFiles"],
                         [{"RelativeFilePath": "quorvel.exe", "PortableCommandAlias": "quorvel"}])
        [entry] = installer["Installers"]
        self.assertEqual(entry["Architecture"], "x64")
        zip_path = os.path.join(self.first_build, "dist", ZIP)
        self.assertEqual(entry["InstallerSha256"].lower(), sha256_of(zip_path))
        self.assertEqual(entry["InstallerUrl"], f"https://quorvel.invalid/releases/v{VERSION}/{ZIP}")
        with zipfile.ZipFile(zip_path) as archive:
            self.assertIn(installer["NestedInstallerFiles"][0]["RelativeFilePath"], archive.namelist())
        locale = manifests["defaultLocale"]
        self.assertEqual(locale["License"], "MIT")
        self.assertEqual(locale["PackageName"], "Quorvel")
        self.assertEqual(locale["Publisher"], "Quorvel developers")

    def test_an_untagged_or_changed_checkout_is_no_release(self):
        clone = self.second
        shutil.rmtree(os.path.join(clone, "dist"))
        with open(os.path.join(clone, "README.md"), "a") as file:
            file.write("\nchanged\n")
        result = release(clone, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the checkout has changes", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(clone, "dist")))
        git(clone, "checkout", "README.md")

        # A commit after the release v9.8.6: a development version of it.
        git(clone, "tag", "-d", TAG)
        git(clone, "tag", "v9.8.6")
        git(clone, "commit", "-q", "--allow-empty", "-m", "after the release")
        result = release(clone, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("HEAD carries no release tag", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(clone, "dist")))

        output = release(clone, "--untagged").stdout
        commit = git(clone, "rev-parse", "HEAD")
        dev = f"9.8.6-dev+{commit[:10]}"
        self.assertIn(f"== Quorvel {dev} (commit {commit})", output)
        self.assertTrue(os.path.exists(os.path.join(clone, "dist", f"quorvel-{dev}-windows-x64.zip")))
        exe = os.path.join(clone, "build", "release", "quorvel.exe")
        self.assert_version(exe, dev, "9.8.6.0", "1", f"9.8.6-dev%2B{commit[:10]}")

    def test_a_build_that_fails_says_why(self):
        clone = os.path.join(self.work, "broken")
        run(["git", "clone", "-q", "--no-hardlinks", self.first, clone])
        with open(os.path.join(clone, "app", "main.cpp"), "a") as file:
            file.write("\nint release_test_broken = not_declared_anywhere;\n")
        git(clone, "commit", "-q", "-a", "-m", "a commit that does not build")
        git(clone, "tag", "v9.8.8")
        result = release(clone, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the release build failed", result.stdout)
        self.assertIn("not_declared_anywhere", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(clone, "dist")))

    def test_a_certificate_signs_the_release_with_sha256(self):
        clone = self.first
        keys = make_test_certificates(tempfile.mkdtemp(prefix="keys-", dir=self.work))
        record = os.path.join(self.work, "osslsigncode-calls")
        wrapper = os.path.join(self.work, "bin")
        os.makedirs(wrapper, exist_ok=True)
        # The real osslsigncode, behind a step that notes each command line
        # as ps would show it, and the mode of the password file it is given.
        with open(os.path.join(wrapper, "osslsigncode"), "w") as file:
            file.write(f"""#!/bin/sh
printf '%s\\n' "$*" >> '{record}'
previous=
for argument in "$@"; do
    [ "$previous" = -readpass ] && stat -c 'password file mode %a' "$argument" >> '{record}'
    previous=$argument
done
[ -n "${{QUORVEL_SIGN_PASSWORD+set}}" ] && echo 'osslsigncode: the password in its environment' >> '{record}'
exec {shutil.which("osslsigncode")} "$@"
""")
        os.chmod(os.path.join(wrapper, "osslsigncode"), 0o755)
        # The build, too, notes whether it was handed the password.
        with open(os.path.join(wrapper, "ninja"), "w") as file:
            file.write(f"""#!/bin/sh
[ -n "${{QUORVEL_SIGN_PASSWORD+set}}" ] && echo 'ninja: the password in its environment' >> '{record}'
exec {shutil.which("ninja")} "$@"
""")
        os.chmod(os.path.join(wrapper, "ninja"), 0o755)
        path = wrapper + os.pathsep + os.environ["PATH"]
        unsigned = sha256_of(os.path.join(self.first_build, "quorvel.exe"))
        authority = TimestampAuthority(tempfile.mkdtemp(prefix="tsa-", dir=self.work), keys["ca"], keys["ca_key"])
        authority.start()
        self.addCleanup(authority.stop)

        cases = [
            ("PEM files", {"QUORVEL_SIGN_CERT": keys["cert"], "QUORVEL_SIGN_KEY": keys["key"]}),
            ("PKCS#12 and password", {"QUORVEL_SIGN_PKCS12": keys["pkcs12"], "QUORVEL_SIGN_PASSWORD": PASSWORD,
                                      "QUORVEL_RELEASE_URL_PATTERN": "https://downloads.quorvel.invalid/{file}"}),
            ("PEM files and a time stamp", {"QUORVEL_SIGN_CERT": keys["cert"], "QUORVEL_SIGN_KEY": keys["key"],
                                            "QUORVEL_SIGN_TIMESTAMP_URL": authority.url}),
        ]
        for what, signing in cases:
            with self.subTest(what):
                if os.path.exists(record):
                    os.remove(record)
                output = release(clone, PATH=path, **signing).stdout
                self.assertIn("signature: Authenticode SHA-256 by /CN=Quorvel Release Test Signer/O=Quorvel developers", output)
                self.assertNotIn("UNSIGNED", output)
                dist = os.path.join(clone, "dist")
                with zipfile.ZipFile(os.path.join(dist, ZIP)) as archive:
                    signed = os.path.join(self.work, "signed.exe")
                    with open(signed, "wb") as file:
                        file.write(archive.read("quorvel.exe"))
                checked = verify(signed, keys["ca"])
                self.assertEqual(checked.returncode, 0, checked.stdout)
                self.assertIn("Signature verification: ok", checked.stdout)
                self.assertRegex(checked.stdout, r"Message digest algorithm\s*:\s*SHA256")
                self.assertIn("Quorvel Release Test Signer", checked.stdout)
                if "QUORVEL_SIGN_TIMESTAMP_URL" in signing:
                    self.assertEqual(authority.requests, 1)
                    self.assertIn(f"time-stamped by {authority.url}", output)
                    self.assertIn("Timestamp Server Signature verification: ok", checked.stdout)
                    self.assertIn("Quorvel Test Time-Stamp Authority", checked.stdout)
                else:
                    self.assertIn("no time stamp", output)
                    self.assertIn("Timestamp is not available", checked.stdout)
                changed = verify(with_one_byte_changed(signed, signed + ".changed"), keys["ca"])
                self.assertNotEqual(changed.returncode, 0, changed.stdout)
                self.assertNotIn("Signature verification: ok", changed.stdout)
                # The signature is added to the build's program, not built
                # in: taken off again, the build's bytes remain, which anyone
                # can compare with a build of their own.
                self.assertEqual(sha256_of(os.path.join(clone, "build", "release", "quorvel.exe")), unsigned)
                stripped = os.path.join(self.work, "stripped.exe")
                if os.path.exists(stripped):
                    os.remove(stripped)
                run(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped])
                self.assertEqual(sha256_of(stripped), unsigned)
                with open(os.path.join(dist, "SHA256SUMS")) as sums:
                    self.assertEqual(sums.read(), f"{sha256_of(os.path.join(dist, ZIP))}  {ZIP}\n")
                installer = os.path.join(dist, "winget", "manifests", "q", "Quorvel", "Quorvel", VERSION,
                                         "Quorvel.Quorvel.installer.yaml")
                with open(installer) as file:
                    [entry] = yaml.safe_load(file)["Installers"]
                self.assertEqual(entry["InstallerSha256"].lower(), sha256_of(os.path.join(dist, ZIP)))
                if "QUORVEL_RELEASE_URL_PATTERN" in signing:
                    self.assertEqual(entry["InstallerUrl"], f"https://downloads.quorvel.invalid/{ZIP}")
                with open(record) as file:
                    calls = file.read()
                self.assertIn("sign ", calls)
                if "QUORVEL_SIGN_PASSWORD" in signing:
                    self.assertNotIn(PASSWORD, calls)
                    self.assertIn("-readpass", calls)
                    self.assertIn("password file mode 600", calls)
                    # Only the step that writes the password file holds it.
                    self.assertNotIn("the password in its environment", calls)

        with self.subTest("a wrong password"):
            result = release(clone, check=False, PATH=path, QUORVEL_SIGN_PKCS12=keys["pkcs12"],
                             QUORVEL_SIGN_PASSWORD="not the password")
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("signing failed", result.stdout)
            self.assertFalse(os.path.exists(os.path.join(clone, "dist")))
        with self.subTest("a time-stamp server that does not answer"):
            authority.stop()
            result = release(clone, check=False, QUORVEL_SIGN_CERT=keys["cert"], QUORVEL_SIGN_KEY=keys["key"],
                             QUORVEL_SIGN_TIMESTAMP_URL=authority.url)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("signing failed", result.stdout)
            self.assertFalse(os.path.exists(os.path.join(clone, "dist")))
        with self.subTest("a certificate without its key"):
            result = release(clone, check=False, QUORVEL_SIGN_CERT=keys["cert"])
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("go together", result.stdout)


# The schema's required properties per manifest type, and the patterns of
# the values this release writes (winget manifest schema 1.6.0).
WINGET_REQUIRED = {
    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
    "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                      "License", "ShortDescription", "ManifestType", "ManifestVersion"],
}
WINGET_INSTALLER_REQUIRED = ["Architecture", "InstallerUrl", "InstallerSha256"]
WINGET_PATTERNS = {
    "PackageIdentifier": r"[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}){1,7}",
    "PackageVersion": r"[^\\/:\*\?\"<>\|\x01-\x1f]{1,128}",
    "DefaultLocale": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*",
    "PackageLocale": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*",
    "ManifestVersion": r"(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
                       r"(\.(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])){2}",
    "InstallerUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.+",
    "InstallerSha256": r"[A-Fa-f0-9]{64}",
    "Architecture": r"x86|x64|arm|arm64|neutral",
    "InstallerType": r"msix|msi|appx|exe|zip|inno|nullsoft|wix|burn|pwa|portable",
    "NestedInstallerType": r"msix|msi|appx|exe|inno|nullsoft|wix|burn|portable",
}
WINGET_LENGTHS = {"Publisher": (2, 256), "PackageName": (2, 256), "License": (3, 512),
                  "ShortDescription": (3, 256), "InstallerUrl": (1, 2048)}


def check_winget_manifest(test, manifest):
    kind = manifest.get("ManifestType")
    test.assertIn(kind, WINGET_REQUIRED)
    test.assertEqual(manifest["ManifestVersion"], "1.6.0")
    for field in WINGET_REQUIRED[kind]:
        test.assertIn(field, manifest)
    records = [manifest] + list(manifest.get("Installers", []))
    if kind == "installer":
        test.assertGreaterEqual(len(manifest["Installers"]), 1)
        for installer in manifest["Installers"]:
            for field in WINGET_INSTALLER_REQUIRED:
                test.assertIn(field, installer)
            # The installer type may be given for all installers or for each.
            test.assertTrue("InstallerType" in installer or "InstallerType" in manifest)
            # A zip names what it holds and what that is.
            if installer.get("InstallerType", manifest.get("InstallerType")) == "zip":
                test.assertTrue("NestedInstallerType" in installer or "NestedInstallerType" in manifest)
                nested = installer.get("NestedInstallerFiles", manifest.get("NestedInstallerFiles"))
                test.assertTrue(nested)
                for file in nested:
                    test.assertIn("RelativeFilePath", file)
    for record in records:
        for field, pattern in WINGET_PATTERNS.items():
            if field in record:
                test.assertIsInstance(record[field], str, field)
                test.assertRegex(record[field], "^(?:" + pattern + ")$", field)
        for field, (shortest, longest) in WINGET_LENGTHS.items():
            if field in record:
                test.assertTrue(shortest <= len(record[field]) <= longest, field)
    test.assertEqual(manifest["PackageIdentifier"], "Quorvel.Quorvel")
    test.assertEqual(manifest["PackageVersion"], VERSION)


class SignedProgram(unittest.TestCase):
    def setUp(self):
        if not program_path:
            self.skipTest("no --program given")
        self.work = tempfile.mkdtemp(prefix="quorvel-signed-program-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_the_signed_program_verifies_and_runs_under_wine(self):
        keys = make_test_certificates(self.work)
        signed = os.path.join(self.work, "quorvel.exe")
        result = run([SIGN_EXE, program_path, signed],
                     env=release_environment(QUORVEL_SIGN_CERT=keys["cert"], QUORVEL_SIGN_KEY=keys["key"]))
        self.assertIn("signature: Authenticode SHA-256 by /CN=Quorvel Release Test Signer/O=Quorvel developers", result.stdout)
        checked = verify(signed, keys["ca"])
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("Signature verification: ok", checked.stdout)
        print(checked.stdout)
        self.assertNotEqual(verify(with_one_byte_changed(signed, signed + ".changed"), keys["ca"]).returncode, 0)

        with open(os.path.join(os.path.dirname(program_path), "generated", "version.txt")) as file:
            version = file.read().strip()
        found, status, output = probe(signed, "--run")
        self.assertEqual(status, 0, output)
        self.assertEqual(found.get("FileVersion"), version, output)
        self.assertEqual(found.get("window"), "found", output)
        self.assertEqual(found.get("exit"), "0", output)


def main():
    global probe_path, program_path
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program")
    known, rest = parser.parse_known_args()
    probe_path = os.path.abspath(known.probe)
    program_path = os.path.abspath(known.program) if known.program else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
