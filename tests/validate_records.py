#!/usr/bin/env python3
"""Checks a JSON Lines file of zorvane records against the records' schema.

Usage: validate_records.py SCHEMA RECORDS.jsonl
Each line must be one JSON object whose first key is "type", with no key twice, and
valid against the schema. Prints every fault with its line number; exits 1 on any.

First the schema itself must prove one type per key: every object it allows lists its
keys (no others), and each key, wherever it appears in any record at the same place
(its name and the names of the keys around it, "fields.a" apart from "a"), allows one
JSON type, plus null for some. A record that validates then has one type per key, as a dataframe or an
SQL engine needs.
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


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, int):
        return "integer"
    return {str: "string", float: "number", list: "array", dict: "object"}[type(value)]


def types_allowed(node, defs):
    """The JSON types a subschema allows; a bare {} would allow all and is refused."""
    if node is False:
        return set()
    if "$ref" in node:
        return types_allowed(defs[node["$ref"].rsplit("/", 1)[1]], defs)
    if "oneOf" in node:
        return set().union(*(types_allowed(n, defs) for n in node["oneOf"]))
    if "const" in node:
        return {json_type(node["const"])}
    if "enum" in node:
        return {json_type(v) for v in node["enum"]}
    if "type" in node:
        return {node["type"]} if isinstance(node["type"], str) else set(node["type"])
    return {"any"}


def objects_of(node, defs, seen, where=""):
    """Every object schema reachable from `node`, each once, with the keys that lead to it
    from the record's top ("fields." for the entries of a "fields" array)."""
    if not isinstance(node, dict) or (id(node), where) in seen:
        return
    seen.add((id(node), where))
    if "$ref" in node:
        yield from objects_of(defs[node["$ref"].rsplit("/", 1)[1]], defs, seen, where)
    if "properties" in node and node.get("type") == "object":
        yield node, where
    for key in ("oneOf", "allOf"):
        for sub in node.get(key, []):
            yield from objects_of(sub, defs, seen, where)
    for name, sub in node.get("properties", {}).items():
        yield from objects_of(sub, defs, seen, where + name + ".")
    if isinstance(node.get("items"), dict):
        yield from objects_of(node["items"], defs, seen, where)


def one_type_faults(schema):
    defs = schema["$defs"]
    types = {}
    faults = []
    for obj, where in objects_of(schema, defs, set()):
        if obj.get("additionalProperties") is not False:
            faults.append(f"an object allows keys it does not list: {sorted(obj['properties'])}")
        for name, sub in obj["properties"].items():
            types.setdefault(where + name, set()).update(types_allowed(sub, defs))
    for name, allowed in sorted(types.items()):
        if len(allowed - {"null"}) != 1 or "any" in allowed:
            faults.append(f'key "{name}" allows {sorted(allowed)}')
    return faults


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
    schema_faults = one_type_faults(schema)
    for fault in schema_faults:
        print(f"schema: {fault}")
    if schema_faults:
        return 1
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
