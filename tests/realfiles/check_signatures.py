"""Compares the signers and image digests of `kesto dump --json` with what osslsigncode
prints for the same files.

usage: check_signatures.py KESTO OSSLSIGNCODE FILE...

For each file whose certificate table holds a PKCS#7 record: the primary signer's
subject, issuer and serial number, the algorithm of the image digest, the digest the
signature carries ("Current message digest") and the one computed over the file
("Calculated message digest"). Prints the counts and every mismatch; exits 1 when there
is one.
"""

import json
import re
import subprocess
import sys

from check_format_parts import summary
from check_dump import check, compared, files_with, mismatches


def field(output, name):
    match = re.search(r"^\s*" + re.escape(name) + r"\s*:\s*(.*?)\s*$", output, re.M)
    return match.group(1) if match else None


def main():
    kesto, osslsigncode, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    run = subprocess.run([kesto, "dump", "--json", "--only", "certificates", *paths],
                         capture_output=True, text=True)
    for line in run.stdout.splitlines():
        dump = json.loads(line)
        records = [r for r in dump["certificates"] or [] if r["type"] == 2]
        if not records:
            continue
        path = dump["file"]
        files_with["signatures"] += 1
        files_with["files"] += 1
        output = subprocess.run([osslsigncode, "verify", "-in", path], capture_output=True,
                                text=True).stdout
        signer = records[0]["signer"]
        if signer is None:
            check(path, "signatures", "signer", None, field(output, "Subject"))
            continue
        check(path, "signatures", "signer",
              (signer["subject"], signer["issuer"], signer["serial"]),
              (field(output, "Subject"), field(output, "Issuer"), field(output, "Serial")))
        check(path, "signatures", "image digest algorithm", signer["image_digest_algorithm"],
              field(output, "Message digest algorithm"))
        check(path, "signatures", "digests",
              (signer["image_digest"].upper(), signer["computed_digest"].upper()),
              (field(output, "Current message digest"), field(output, "Calculated message digest")))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
