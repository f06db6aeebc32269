#!/usr/bin/env python3
"""Checks a JSON Lines file of zorvane records against the records' schema.

Usage: validate_records.py SCHEMA RECORDS.jsonl
Each line must be one JSON object whose first key is "type", with no key twice, and
valid against the schema. Prints every fault with its line number; exits 1 on any.
"""
import json
import sys

import jsonschema
from jsonschema.exceptions import best_match


def object_pairs(pairs):
    keys = [k for k, _ in pairs]
    duplicates = sorted({k for k in keys if keys.count(k) > 1})
    if duplicates:
        raise ValueError("key twice: " + ", ".join(duplicates))
    return dict(pairs)


def faults_of(line, validator):
    try:
        record = json.loads(line, object_pairs_hook=object_pairs)
    except ValueError as e:
        return [str(e)]
    if not isinstance(record, dict):
        return ["not an object"]
    if next(iter(record), None) != "type":
        return ['"type" is not the first key']
    # Under the oneOf a fault shows as "not valid under any"; the deepest error of the
    # branch that came closest names the field.
    error = best_match(validator.iter_errors(record))
    if error is None:
        return []
    where = "/".join(map(str, error.absolute_path)) or "(record)"
    return [f"{where}: {error.message[:300]}"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = 0
    count = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            count += 1
            for fault in faults_of(line, validator):
                faults += 1
                print(f"line {number}: {fault}")
    if count == 0:
        print("no records")
        return 1
    print(f"{count} records, {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
