#!/usr/bin/env python3
"""Runs the README's pandas recipe as a user's notebook would, and checks what it loads.

Usage: load_records.py README SCHEMA DIRECTORY
The README's ```python block runs in DIRECTORY, which holds the records as all.jsonl.
The frame it names `records` must have one column for each key the schema gives a
record, of the pandas type that matches the schema's JSON type (counts UInt64, flags
boolean, text string, lists and objects object), and every cell must hold its record's
value, null where the record has none. The recipe's load_records() must give the same
types for the image records loaded alone. Prints each fault; exits 1 on any.
"""
import json
import os
import re
import sys

import pandas

DTYPES = {"integer": "UInt64", "boolean": "boolean", "string": "string",
          "array": "object", "object": "object"}


def resolved(node, defs):
    while "$ref" in node:
        node = defs[node["$ref"].rsplit("/", 1)[1]]
    return node


def json_type(node, defs):
    """The schema's JSON type of a key; null stands beside a type, not as one."""
    node = resolved(node, defs)
    if "oneOf" in node:
        kinds = {json_type(n, defs) for n in node["oneOf"]} - {"null"}
        if len(kinds) != 1:
            raise ValueError(f"a key of several types: {sorted(kinds)}")
        return kinds.pop()
    if "const" in node or "enum" in node:
        value = node["const"] if "const" in node else node["enum"][0]
        return {str: "string", bool: "boolean", int: "integer"}[type(value)]
    return node["type"]


def record_keys(schema):
    """Every key of every record type, a scan's and a comparison's alike: a file may hold
    both, and a loader must not drop what it has no column for."""
    defs = schema["$defs"]
    keys = {}
    for record in (resolved(n, defs) for n in schema["oneOf"]):
        for key, node in record["properties"].items():
            keys.setdefault(key, json_type(node, defs))
    return keys


def recipe(readme):
    with open(readme, encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```$", f.read(), re.S | re.M)
    if len(blocks) != 1:
        raise ValueError(f"{len(blocks)} python blocks in the README, not one")
    return blocks[0]


def type_faults(frame, keys, what):
    faults = [f"{what}: {name}: a column for no key of the schema"
              for name in frame.columns if name not in keys]
    for key, kind in keys.items():
        if key not in frame.columns:
            faults.append(f"{what}: {key}: no column")
        elif str(frame[key].dtype) != DTYPES[kind]:
            faults.append(f"{what}: {key}: {frame[key].dtype}, not {DTYPES[kind]}")
    return faults


def holds(cell, value, kind):
    if value is None:
        return cell is None or cell is pandas.NA
    if kind == "integer":
        return cell is not pandas.NA and not isinstance(value, bool) and int(cell) == value
    if kind == "boolean":
        return cell is not pandas.NA and bool(cell) is value
    if kind == "string":
        return isinstance(cell, str) and cell == value
    return type(cell) is type(value) and cell == value


def value_faults(frame, records, keys):
    if len(frame) != len(records):
        return [f"{len(frame)} rows for {len(records)} records"]
    faults = []
    for key, kind in keys.items():
        if key not in frame.columns:
            continue
        for number, (cell, record) in enumerate(zip(frame[key], records), 1):
            if not holds(cell, record.get(key), kind):
                faults.append(f"line {number}: {key} is {cell!r}, the record has "
                              f"{record.get(key)!r}")
                break
    return faults


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    readme, schema_path, directory = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        keys = record_keys(json.load(f))
    code = recipe(readme)
    os.chdir(directory)
    names = {}
    exec(compile(code, "README.md (python)", "exec"), names)
    with open("all.jsonl", encoding="utf-8") as f:
        lines = f.readlines()
    records = [json.loads(line) for line in lines]
    with open("images.jsonl", "w", encoding="utf-8") as f:
        f.writelines(line for line in lines if line.startswith('{"type":"image"'))
    faults = (type_faults(names["records"], keys, "all records") +
              value_faults(names["records"], records, keys) +
              type_faults(names["load_records"]("images.jsonl"), keys, "image records alone"))
    for fault in faults:
        print(fault)
    print(f"{len(records)} records, {len(keys)} columns, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
