#!/usr/bin/env python3
"""Loads zorvane's JSON Lines records with pandas, as a user's notebook would.

Usage: load_records.py RECORDS.jsonl
The whole file is loaded, and the image records alone. Each column of the image records
must come back with one type: an object column holds one Python type in its
non-missing cells (str for text, dict for the nested objects), and text columns (path,
version, every *_base64) hold str only. Loaded alone, the image records' counts are
int64 and their flags bool. Prints each fault; exits 1 on any.
"""
import io
import sys

import pandas

TEXT_COLUMNS = ("path", "version", "time", "tail", "sha256")
COUNT_COLUMNS = ("offset", "controller", "boot_size", "main_size", "full_size", "length",
                 "save_length", "end")
FLAG_COLUMNS = ("complete", "saveable")


def faults_of(images):
    faults = []
    for name in images.columns:
        column = images[name]
        present = column[column.notna()]
        if column.dtype != object:
            continue
        kinds = {type(v).__name__ for v in present}
        if len(kinds) > 1:
            faults.append(f"{name}: {sorted(kinds)} in one column")
        if (name in TEXT_COLUMNS or name.endswith("_base64")) and kinds - {"str"}:
            faults.append(f"{name}: text as {sorted(kinds)}")
    for name in ("path", "version"):
        if name not in images.columns or images[name].isna().any():
            faults.append(f"{name}: missing in some image record")
    return faults


def typed_faults(images):
    faults = []
    for names, dtype in ((COUNT_COLUMNS, "int64"), (FLAG_COLUMNS, "bool")):
        for name in names:
            if str(images[name].dtype) != dtype:
                faults.append(f"{name}: {images[name].dtype}, not {dtype}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    records = pandas.read_json(sys.argv[1], lines=True)
    images = records[records["type"] == "image"].dropna(axis="columns", how="all")
    if images.empty:
        print("no image records")
        return 1
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = [line for line in f if line.startswith('{"type":"image"')]
    alone = pandas.read_json(io.StringIO("".join(lines)), lines=True)
    faults = faults_of(images) + faults_of(alone) + typed_faults(alone)
    for fault in faults:
        print(fault)
    print(f"{len(images)} image records, columns: " +
          ", ".join(f"{n}:{images[n].dtype}" for n in images.columns))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
