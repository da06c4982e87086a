#!/usr/bin/python3
"""Compares the byte layout of two .nemo archives: ours against one whose checkpoint real
PyTorch wrote. Sizes, checksums, weights and names' random parts may differ; the structure of
every tar header, zip header, data descriptor and end record, and the config's keys, must not.

    check_nemo_layout.py OURS.nemo REAL.nemo

Exits 1 and lists each difference when the layouts differ.
"""
import io
import re
import struct
import sys
import tarfile

import yaml

# Records torch.save has written since 2.1 that the real file's PyTorch (1.13) predates.
NEWER_TORCH_RECORDS = ["byteorder", ".data/serialization_id"]


def tar_layout(raw):
    """Per header block: its type and the fields that do not depend on the content."""
    out, at = [], 0
    while True:
        block = raw[at : at + 512]
        if block == bytes(512):
            break
        name = block[:100].rstrip(b"\0").decode()
        size = int(block[124:136].rstrip(b"\0 ") or b"0", 8)
        kind = chr(block[156]) if block[156] else "0"
        name = re.sub(r"[0-9a-f]{32}_", "<hex>_", name)
        entry = dict(kind=kind, name=name, mode=block[100:108], uid=block[108:116], gid=block[116:124],
                     magic=block[257:265], uname=block[265:297], gname=block[297:329])
        if kind == "x":
            body = raw[at + 512 : at + 512 + size].decode()
            entry["pax keys"] = sorted(re.findall(r"\d+ ([^=]+)=", body))
        out.append(entry)
        at += 512 + (size + 511) // 512 * 512
    return dict(headers=out, end_blocks_and_record_padding=len(raw) % 10240 == 0)


def zip_layout(ck):
    """Every end record, central header, local header and data descriptor, minus sizes and checksums."""
    facts = []
    end = len(ck) - 22
    esig, e1, e2, en1, en2, ecds, ecdo, eclen = struct.unpack_from("<IHHHHIIH", ck, end)
    lsig, ldisk, loffset, ldisks = struct.unpack_from("<IIQI", ck, end - 20)
    if lsig == 0x07064B50:
        sig64, size64, made64, needed64, d1, d2, n1, count, cds, central = struct.unpack_from("<IQHHIIQQQQ", ck, loffset)
        facts.append(("zip64 locator", lsig, ldisk, loffset == end - 76, ldisks))
        facts.append(("zip64 end", sig64, size64, made64, needed64, d1, d2, n1 == count, loffset == central + cds))
    else:
        count, cds, central = en2, ecds, ecdo
        facts.append(("zip64 locator", "missing"))
        facts.append(("zip64 end", "missing"))
    facts.append(("end", esig, e1, e2, en1 == en2 == min(count, 0xFFFF), ecds == cds, ecdo == central, eclen))
    order, at, previous_end = [], central, 0
    for _ in range(count):
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", ck, at)
        sig, made, needed, flags, method, time, date, crc, csize, usize, nlen, xlen, clen, disk, iattr, eattr, offset = fields
        name = ck[at + 46 : at + 46 + nlen].decode()
        facts.append(("central", sig, made, needed, flags, method, time, date, csize == usize, xlen, clen, disk, iattr,
                      eattr))
        at += 46 + nlen + xlen + clen
        folder, _, record = name.partition("/")
        order.append(record)

        lfields = struct.unpack_from("<IHHHHHIIIHH", ck, offset)
        lsig, lneeded, lflags, lmethod, ltime, ldate, lcrc, lcsize, lusize, lnlen, lxlen = lfields
        extra = ck[offset + 30 + lnlen : offset + 30 + lnlen + lxlen]
        xid, xsize = struct.unpack_from("<HH", extra) if len(extra) >= 4 else (None, None)
        data = offset + 30 + lnlen + lxlen
        facts.append(("local", folder, offset == previous_end, lsig, lneeded, lflags, lmethod, ltime, ldate, lcrc,
                      lcsize, lusize, xid, xsize == len(extra) - 4, set(extra[4:]) <= {ord("Z")}, data % 64))
        dsig, dcrc, dcsize, dusize = struct.unpack_from("<IIII", ck, data + usize)
        facts.append(("descriptor", dsig, dcrc == crc, dcsize == dusize == usize))
        previous_end = data + usize + 16
    facts.append(("directory follows the last entry", previous_end == central))
    return facts, order


def entry_order_matches(ours, real):
    expected = [r for r in ours if r not in NEWER_TORCH_RECORDS]
    storages = [r for r in ours if r.startswith("data/")]
    return expected == real and storages == sorted(storages) and ours[1] == "byteorder" and ours[-1] == NEWER_TORCH_RECORDS[1]


def config_keys(node, prefix=""):
    if isinstance(node, dict):
        return {k for key, value in node.items() for k in config_keys(value, prefix + "." + str(key))} | {prefix}
    return {prefix}


def describe(path):
    raw = open(path, "rb").read()
    with tarfile.open(fileobj=io.BytesIO(raw)) as tar:
        ck = tar.extractfile("./model_weights.ckpt").read()
        config = yaml.safe_load(tar.extractfile("./model_config.yaml"))
    zip_facts, order = zip_layout(ck)
    return dict(tar=tar_layout(raw), zip=zip_facts, order=order, config=config_keys(config))


def main():
    ours, real = describe(sys.argv[1]), describe(sys.argv[2])
    problems = []
    if ours["tar"] != real["tar"]:
        problems.append(f"tar headers differ:\n  ours {ours['tar']}\n  real {real['tar']}")
    if not entry_order_matches(ours["order"], real["order"]):
        problems.append(f"checkpoint records differ:\n  ours {ours['order']}\n  real {real['order']}")
    # The set of facts per record kind: every entry of a real file has the same structure.
    for kind in ("local", "descriptor", "central", "zip64 end", "zip64 locator", "end", "directory follows the last entry"):
        mine = {f[1:] for f in ours["zip"] if f[0] == kind}
        theirs = {f[1:] for f in real["zip"] if f[0] == kind}
        if mine != theirs:
            problems.append(f"zip {kind} records differ:\n  ours {sorted(mine)}\n  real {sorted(theirs)}")
    if ours["config"] != real["config"]:
        problems.append(f"config keys differ: only ours {sorted(ours['config'] - real['config'])}, "
                        f"only real {sorted(real['config'] - ours['config'])}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
