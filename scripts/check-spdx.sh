#!/usr/bin/env python3
"""Checks SPDX 2.3 JSON documents against the rules of SPDX 2.3
that the project's bills use; prints each breach as "file: clause: what"
and exits 1 if there is one.

  scripts/check-spdx.sh prova.spdx.json...

Clauses: 6 (document creation information), 7 (package), 8 (file), 10
(other licensing information), 11 (relationship), and Annex D (licence
expressions, against the identifiers the bills may name)."""
import hashlib
import json
import re
import sys

IDSTRING = re.compile(r"^SPDXRef-[A-Za-z0-9.\-]+$")
CREATED = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
ACTOR = re.compile(r"^(Person|Organization): .+|^NOASSERTION$")
CREATOR = re.compile(r"^(Person|Organization|Tool): .+$")
URI = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*://[^\s#]+$")
PURL = re.compile(r"^pkg:[a-z][a-z0-9.+\-]*/[^\s]+$")
# Clause 7.10 / 8.4: algorithms and the length of their hexadecimal value.
CHECKSUM_LENGTHS = {
    "SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128,
    "SHA3-256": 64, "SHA3-384": 96, "SHA3-512": 128, "MD2": 32, "MD4": 32,
    "MD5": 32, "MD6": None, "BLAKE2b-256": 64, "BLAKE2b-384": 96,
    "BLAKE2b-512": 128, "BLAKE3": None, "ADLER32": 8,
}
# Clause 11.1: the relationship types of SPDX 2.3.
RELATIONSHIP_TYPES = set("""
DESCRIBES DESCRIBED_BY CONTAINS CONTAINED_BY DEPENDS_ON DEPENDENCY_OF
DEPENDENCY_MANIFEST_OF BUILD_DEPENDENCY_OF DEV_DEPENDENCY_OF
OPTIONAL_DEPENDENCY_OF PROVIDED_DEPENDENCY_OF TEST_DEPENDENCY_OF
RUNTIME_DEPENDENCY_OF EXAMPLE_OF GENERATES GENERATED_FROM ANCESTOR_OF
DESCENDANT_OF VARIANT_OF DISTRIBUTION_ARTIFACT PATCH_FOR PATCH_APPLIED
COPY_OF FILE_ADDED FILE_DELETED FILE_MODIFIED EXPANDED_FROM_ARCHIVE
DYNAMIC_LINK STATIC_LINK DATA_FILE_OF TEST_CASE_OF BUILD_TOOL_OF
DEV_TOOL_OF TEST_OF TEST_TOOL_OF DOCUMENTATION_OF OPTIONAL_COMPONENT_OF
METAFILE_OF PACKAGE_OF AMENDS PREREQUISITE_FOR HAS_PREREQUISITE
REQUIREMENT_DESCRIPTION_FOR SPECIFICATION_FOR OTHER
""".split())
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER",
            "OPERATING-SYSTEM", "DEVICE", "FIRMWARE", "SOURCE", "ARCHIVE",
            "FILE", "INSTALL", "OTHER"}
REFERENCE_CATEGORIES = {"SECURITY", "PACKAGE-MANAGER", "PACKAGE_MANAGER",
                        "PERSISTENT-ID", "PERSISTENT_ID", "OTHER"}
FILE_TYPES = {"SOURCE", "BINARY", "ARCHIVE", "APPLICATION", "AUDIO", "IMAGE",
              "TEXT", "VIDEO", "DOCUMENTATION", "SPDX", "OTHER"}
# The SPDX licence list's identifiers (Annex A), from Debian's copy of the
# list (node-spdx-license-ids, node-spdx-exceptions) where it is
# installed; else the few the bills use.
LICENSES = {"MIT", "LGPL-2.1-or-later", "GPL-3.0-or-later", "GPL-2.0-or-later",
            "ZPL-2.1", "BSD-3-Clause", "CC0-1.0", "Apache-2.0"}
EXCEPTIONS = {"GCC-exception-3.1", "GCC-exception-2.0"}
for variable, path in ((LICENSES, "/usr/share/nodejs/spdx-license-ids/index.json"),
                       (EXCEPTIONS, "/usr/share/nodejs/spdx-exceptions/index.json")):
    try:
        with open(path, encoding="utf-8") as stream:
            listed = set(json.load(stream))
    except (OSError, ValueError):
        continue
    if variable & listed == variable:  # a list that knows what the bills use
        variable.clear()
        variable.update(listed)


def license_expression(text):
    """Annex D: NONE, NOASSERTION, or ids joined by AND, OR, WITH and
    parentheses. Returns what is wrong, or None."""
    if text in ("NONE", "NOASSERTION"):
        return None
    tokens = re.findall(r"\(|\)|[^\s()]+", text)
    position = 0

    def compound():
        nonlocal position
        term = simple()
        if term:
            return term
        while position < len(tokens) and tokens[position] in ("AND", "OR"):
            position += 1
            term = simple()
            if term:
                return term
        return None

    def simple():
        nonlocal position
        if position >= len(tokens):
            return "ends early"
        token = tokens[position]
        if token == "(":
            position += 1
            inner = compound()
            if inner:
                return inner
            if position >= len(tokens) or tokens[position] != ")":
                return "unbalanced parenthesis"
            position += 1
            return None
        position += 1
        if token not in LICENSES and not re.match(r"^LicenseRef-[A-Za-z0-9.\-]+$", token):
            return "unknown licence %r" % token
        if position < len(tokens) and tokens[position] == "WITH":
            position += 1
            if position >= len(tokens) or tokens[position] not in EXCEPTIONS:
                return "unknown exception after WITH"
            position += 1
        return None

    wrong = compound()
    if not wrong and position != len(tokens):
        wrong = "unexpected %r" % tokens[position]
    return wrong


def check(path):
    errors = []

    def fault(clause, what):
        errors.append("%s: %s: %s" % (path, clause, what))

    try:
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
    except (OSError, ValueError) as error:
        fault("JSON", str(error))
        return errors

    # 6: document creation information.
    if document.get("spdxVersion") != "SPDX-2.3":
        fault("6.1", "spdxVersion is %r" % document.get("spdxVersion"))
    if document.get("dataLicense") != "CC0-1.0":
        fault("6.2", "dataLicense is not CC0-1.0")
    if document.get("SPDXID") != "SPDXRef-DOCUMENT":
        fault("6.3", "the document's SPDXID is not SPDXRef-DOCUMENT")
    if not isinstance(document.get("name"), str) or not document.get("name"):
        fault("6.4", "no document name")
    if not URI.match(str(document.get("documentNamespace", ""))):
        fault("6.5", "documentNamespace is not a URI without '#'")
    info = document.get("creationInfo", {})
    creators = info.get("creators")
    if not creators or not all(isinstance(c, str) and CREATOR.match(c) for c in creators):
        fault("6.8", "creators must be 'Person: ', 'Organization: ' or 'Tool: ' entries")
    if not CREATED.match(str(info.get("created", ""))):
        fault("6.9", "created is not YYYY-MM-DDThh:mm:ssZ")

    elements = {"SPDXRef-DOCUMENT": "document"}

    def identify(element, clause, kind):
        spdxid = element.get("SPDXID", "")
        if not IDSTRING.match(spdxid):
            fault(clause, "SPDXID %r is not SPDXRef-[letters, digits, '.', '-']" % spdxid)
        elif spdxid in elements:
            fault(clause, "SPDXID %s is not unique" % spdxid)
        elements[spdxid] = kind

    def checksums(element, clause, required_sha1):
        sums = element.get("checksums", [])
        if required_sha1 and not any(c.get("algorithm") == "SHA1" for c in sums):
            fault(clause, "%s has no SHA1 checksum" % element.get("SPDXID"))
        for c in sums:
            algorithm = c.get("algorithm")
            value = str(c.get("checksumValue", ""))
            if algorithm not in CHECKSUM_LENGTHS:
                fault(clause, "unknown checksum algorithm %r" % algorithm)
            elif not re.match(r"^[0-9a-f]+$", value) or (
                    CHECKSUM_LENGTHS[algorithm] and len(value) != CHECKSUM_LENGTHS[algorithm]):
                fault(clause, "%s checksum %r is not lower-case hexadecimal of its length" % (algorithm, value))

    # 7: packages.
    packages = document.get("packages", [])
    for package in packages:
        identify(package, "7.2", "package")
        name = package.get("SPDXID")
        if not package.get("name"):
            fault("7.1", "%s has no name" % name)
        location = package.get("downloadLocation")
        if location not in ("NONE", "NOASSERTION") and not re.match(r"^[A-Za-z+]+://|^git\+|^[a-z]+:", str(location)):
            fault("7.7", "%s: downloadLocation %r" % (name, location))
        for field, clause in (("supplier", "7.5"), ("originator", "7.6")):
            if field in package and not ACTOR.match(str(package[field])):
                fault(clause, "%s: %s %r" % (name, field, package[field]))
        analyzed = package.get("filesAnalyzed", True)
        if not isinstance(analyzed, bool):
            fault("7.8", "%s: filesAnalyzed is not a boolean" % name)
        if not analyzed:
            for field in ("packageVerificationCode", "licenseInfoFromFiles", "hasFiles"):
                if field in package:
                    fault("7.8", "%s: %s with filesAnalyzed false" % (name, field))
        code = package.get("packageVerificationCode")
        if analyzed and not code:
            fault("7.9", "%s: filesAnalyzed true without packageVerificationCode" % name)
        if code and not re.match(r"^[0-9a-f]{40}$", str(code.get("packageVerificationCodeValue", ""))):
            fault("7.9", "%s: packageVerificationCodeValue is not 40 hexadecimal digits" % name)
        checksums(package, "7.10", False)
        for field, clause in (("licenseConcluded", "7.13"), ("licenseDeclared", "7.15")):
            if field in package:
                wrong = license_expression(str(package[field]))
                if wrong:
                    fault(clause, "%s: %s: %s" % (name, field, wrong))
        for entry in package.get("licenseInfoFromFiles", []):
            wrong = license_expression(entry)
            if wrong:
                fault("7.14", "%s: %s" % (name, wrong))
        for ref in package.get("externalRefs", []):
            if ref.get("referenceCategory") not in REFERENCE_CATEGORIES:
                fault("7.21", "%s: referenceCategory %r" % (name, ref.get("referenceCategory")))
            if ref.get("referenceType") == "purl" and not PURL.match(str(ref.get("referenceLocator", ""))):
                fault("7.21", "%s: purl %r" % (name, ref.get("referenceLocator")))
            if not ref.get("referenceLocator") or re.search(r"\s", ref.get("referenceLocator", "")):
                fault("7.21", "%s: a referenceLocator with spaces or none" % name)
        if "primaryPackagePurpose" in package and package["primaryPackagePurpose"] not in PURPOSES:
            fault("7.24", "%s: primaryPackagePurpose %r" % (name, package["primaryPackagePurpose"]))

    # 8: files.
    files = document.get("files", [])
    for entry in files:
        identify(entry, "8.2", "file")
        name = entry.get("SPDXID")
        if not str(entry.get("fileName", "")).startswith("./"):
            fault("8.1", "%s: fileName %r is not a relative path starting ./" % (name, entry.get("fileName")))
        if not entry.get("checksums"):
            fault("8.4", "%s has no checksums" % name)
        checksums(entry, "8.4", True)
        for kind in entry.get("fileTypes", []):
            if kind not in FILE_TYPES:
                fault("8.3", "%s: fileType %r" % (name, kind))
        if "licenseConcluded" in entry:
            wrong = license_expression(str(entry["licenseConcluded"]))
            if wrong:
                fault("8.5", "%s: %s" % (name, wrong))
        for info_in_file in entry.get("licenseInfoInFiles", []):
            wrong = license_expression(info_in_file)
            if wrong:
                fault("8.6", "%s: %s" % (name, wrong))

    # 10: every LicenseRef an expression names is defined once, with its text.
    defined = {}
    for info in document.get("hasExtractedLicensingInfos", []):
        identifier = str(info.get("licenseId", ""))
        if not re.match(r"^LicenseRef-[A-Za-z0-9.\-]+$", identifier):
            fault("10.1", "licenseId %r is not LicenseRef-[letters, digits, '.', '-']" % identifier)
        elif identifier in defined:
            fault("10.1", "%s is defined twice" % identifier)
        if not info.get("extractedText"):
            fault("10.2", "%s has no extractedText" % identifier)
        defined[identifier] = info
    expressions = [str(p.get(field, "")) for p in packages for field in ("licenseConcluded", "licenseDeclared")]
    expressions += [str(e) for p in packages for e in p.get("licenseInfoFromFiles", [])]
    expressions += [str(f.get("licenseConcluded", "")) for f in files]
    expressions += [str(e) for f in files for e in f.get("licenseInfoInFiles", [])]
    for reference in sorted({r for text in expressions for r in re.findall(r"LicenseRef-[A-Za-z0-9.\-]+", text)}):
        if reference not in defined:
            fault("10.1", "%s is named but not in hasExtractedLicensingInfos" % reference)

    # 11: relationships; what each package contains.
    relationships = document.get("relationships", [])
    contained = {}
    for relationship in relationships:
        kind = relationship.get("relationshipType")
        if kind not in RELATIONSHIP_TYPES:
            fault("11.1", "relationshipType %r" % kind)
        left = relationship.get("spdxElementId")
        right = relationship.get("relatedSpdxElement")
        if left not in elements:
            fault("11.1", "spdxElementId %r names no element of the document" % left)
        if right not in elements and right not in ("NONE", "NOASSERTION") and not str(right).startswith("DocumentRef-"):
            fault("11.1", "relatedSpdxElement %r names no element of the document" % right)
        if kind == "CONTAINS" and elements.get(left) == "package":
            contained.setdefault(left, []).append(right)
        if kind == "CONTAINED_BY" and elements.get(right) == "package":
            contained.setdefault(right, []).append(left)
    for package in packages:
        for spdxid in package.get("hasFiles", []):
            contained.setdefault(package.get("SPDXID"), []).append(spdxid)
    if not document.get("documentDescribes") and not any(
            r.get("spdxElementId") == "SPDXRef-DOCUMENT" and r.get("relationshipType") == "DESCRIBES"
            for r in relationships):
        fault("6", "the document DESCRIBES nothing")
    by_id = {f.get("SPDXID"): f for f in files}
    for package in packages:
        name = package.get("SPDXID")
        inside = [spdxid for spdxid in contained.get(name, []) if elements.get(spdxid) == "file"]
        if not package.get("filesAnalyzed", True) and inside:
            fault("7.8", "%s has filesAnalyzed false but contains %s" % (name, ", ".join(inside)))
        code = package.get("packageVerificationCode")
        if code and inside:
            sums = sorted(c["checksumValue"] for spdxid in inside for c in by_id[spdxid].get("checksums", [])
                          if c.get("algorithm") == "SHA1")
            expected = hashlib.sha1("".join(sums).encode()).hexdigest()
            if code.get("packageVerificationCodeValue") != expected:
                fault("7.9", "%s: packageVerificationCodeValue is not the SHA1 of its files' SHA1s" % name)
    for entry in files:
        if not any(entry.get("SPDXID") in inside for inside in contained.values()):
            fault("8", "%s is in no package" % entry.get("SPDXID"))
    return errors


def main():
    if len(sys.argv) < 2:
        print("usage: scripts/check-spdx.sh <document.spdx.json>...", file=sys.stderr)
        return 2
    errors = [e for path in sys.argv[1:] for e in check(path)]
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
