#!/usr/bin/python3
"""Writes a release's files into one folder, byte for byte the same for the
same inputs: the zip a Windows user downloads (quorvel.exe, README.txt,
LICENSE.txt), SHA256SUMS, and the winget manifests that point at the zip.

    release_package.py --version 1.2.0 --exe quorvel.exe --readme README.md
                       --license LICENSE --epoch 1767225600 --out dist
                       [--url-pattern https://.../v{version}/{file}]

Every member of the zip carries the commit's time (--epoch) and the same
attributes, in a fixed order, without the extra fields that name a user or
a file system."""

import argparse
import datetime
import hashlib
import os
import re
import sys
import zipfile

PACKAGE_IDENTIFIER = "Quorvel.Quorvel"
PUBLISHER = "Quorvel developers"
PACKAGE_NAME = "Quorvel"
SHORT_DESCRIPTION = "A small tray program that tells you when mail is waiting in your POP3 mailboxes."
LICENSE_NAME = "MIT"
MANIFEST_VERSION = "1.6.0"
DEFAULT_LOCALE = "en-US"
COMMAND_ALIAS = "quorvel"
DEFAULT_URL_PATTERN = "https://quorvel.invalid/releases/v{version}/{file}"
WINDOWS_SECTION = "## Using Quorvel on Windows"
# FILE_ATTRIBUTE_ARCHIVE, as Windows' own zip folders write it.
MEMBER_ATTRIBUTES = 0x20


def zip_name(version):
    return f"quorvel-{version}-windows-x64.zip"


def windows_text(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def windows_readme(readme_markdown, version):
    """The README's section for Windows users as plain text: no pictures the
    zip does not hold, no markup a text editor would show."""
    lines = readme_markdown.splitlines()
    try:
        start = lines.index(WINDOWS_SECTION)
    except ValueError:
        sys.exit(f"release_package.py: the README has no section {WINDOWS_SECTION!r}")
    section = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("!["):
            continue
        line = line.replace("**", "").replace("`", "")
        section.append(re.sub(r"\*([^*\s][^*]*)\*", r"\1", line))
    while section and not section[0].strip():
        section.pop(0)
    while section and not section[-1].strip():
        section.pop()
    title = f"Quorvel {version}"
    head = [title, "=" * len(title), "",
            "Quorvel is free software under the MIT licence: see LICENSE.txt.", ""]
    return "\n".join(head + section) + "\n"


def write_zip(path, members, epoch):
    # A zip's times are local, two-second DOS times; the commit's UTC time
    # stands for all of them, never earlier than the format can hold.
    moment = datetime.datetime.fromtimestamp(max(epoch, 315532800), datetime.timezone.utc)
    date_time = (moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second)
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = MEMBER_ATTRIBUTES
            archive.writestr(info, data, compresslevel=9)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def yaml_text(value):
    """A YAML scalar in double quotes, as the manifests' values may hold a
    colon or a hash."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def winget_manifests(version, url, sha256, release_date):
    schema = "https://aka.ms/winget-manifest.{}." + MANIFEST_VERSION + ".schema.json"
    common = [f"PackageIdentifier: {PACKAGE_IDENTIFIER}", f"PackageVersion: {yaml_text(version)}"]
    version_manifest = [f"# yaml-language-server: $schema={schema.format('version')}"] + common + [
        f"DefaultLocale: {DEFAULT_LOCALE}",
        "ManifestType: version",
        f"ManifestVersion: {MANIFEST_VERSION}",
    ]
    installer_manifest = [f"# yaml-language-server: $schema={schema.format('installer')}"] + common + [
        "InstallerType: zip",
        "NestedInstallerType: portable",
        "NestedInstallerFiles:",
        "  - RelativeFilePath: quorvel.exe",
        f"    PortableCommandAlias: {COMMAND_ALIAS}",
        "MinimumOSVersion: 10.0.0.0",
        f"ReleaseDate: {release_date}",
        "Installers:",
        "  - Architecture: x64",
        f"    InstallerUrl: {yaml_text(url)}",
        f"    InstallerSha256: {sha256.upper()}",
        "ManifestType: installer",
        f"ManifestVersion: {MANIFEST_VERSION}",
    ]
    locale_manifest = [f"# yaml-language-server: $schema={schema.format('defaultLocale')}"] + common + [
        f"PackageLocale: {DEFAULT_LOCALE}",
        f"Publisher: {yaml_text(PUBLISHER)}",
        f"PackageName: {PACKAGE_NAME}",
        f"License: {LICENSE_NAME}",
        f"ShortDescription: {yaml_text(SHORT_DESCRIPTION)}",
        "Tags:",
        "  - mail",
        "  - pop3",
        "  - tray",
        "ManifestType: defaultLocale",
        f"ManifestVersion: {MANIFEST_VERSION}",
    ]
    return [
        (f"{PACKAGE_IDENTIFIER}.yaml", version_manifest),
        (f"{PACKAGE_IDENTIFIER}.installer.yaml", installer_manifest),
        (f"{PACKAGE_IDENTIFIER}.locale.{DEFAULT_LOCALE}.yaml", locale_manifest),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--url-pattern", default=DEFAULT_URL_PATTERN)
    args = parser.parse_args()

    if not re.fullmatch(r"[0-9A-Za-z.+-]+", args.version):
        sys.exit(f"release_package.py: {args.version!r} is no version")
    with open(args.exe, "rb") as file:
        exe = file.read()
    with open(args.readme, encoding="utf-8") as file:
        readme = windows_readme(file.read(), args.version)
    with open(args.license, encoding="utf-8") as file:
        license_text = file.read()

    os.makedirs(args.out, exist_ok=True)
    name = zip_name(args.version)
    zip_path = os.path.join(args.out, name)
    write_zip(zip_path, [("quorvel.exe", exe), ("README.txt", windows_text(readme)),
                         ("LICENSE.txt", windows_text(license_text))], args.epoch)
    digest = sha256_of(zip_path)
    with open(os.path.join(args.out, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as sums:
        sums.write(f"{digest}  {name}\n")

    url = args.url_pattern.replace("{version}", args.version).replace("{file}", name)
    if not re.fullmatch(r"[Hh][Tt][Tt][Pp][Ss]?://.+", url):
        sys.exit(f"release_package.py: the download address {url!r} is not http(s)")
    release_date = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc).date().isoformat()
    # The folder layout of the community repository the manifests go to.
    folder = os.path.join(args.out, "winget", "manifests", PACKAGE_IDENTIFIER[0].lower(),
                          *PACKAGE_IDENTIFIER.split("."), args.version)
    os.makedirs(folder, exist_ok=True)
    for file_name, lines in winget_manifests(args.version, url, digest, release_date):
        with open(os.path.join(folder, file_name), "w", encoding="utf-8", newline="\n") as manifest:
            manifest.write("\n".join(lines) + "\n")
    print(f"{digest}  {zip_path}")


if __name__ == "__main__":
    main()
