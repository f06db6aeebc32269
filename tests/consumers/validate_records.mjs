// Checks zorvane's JSON Lines records with Ajv 8 in strict mode, as a JavaScript consumer
// of the records would: the schema must compile with every strict check on (no keyword
// without the type it applies to, no required key left undefined, no unknown keyword or
// format), and every line must be valid against it.
//
// Usage: node validate_records.mjs SCHEMA RECORDS.jsonl
// Prints each fault with its line number; exits 1 on any, or when there is no record.
import { readFileSync } from "node:fs";

import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

function compiled(schemaPath) {
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    addFormats(ajv);
    return ajv.compile(JSON.parse(readFileSync(schemaPath, "utf8")));
}

// The first faults of one record, where they are and what they say.
function faultsOf(validate, line) {
    let record;
    try {
        record = JSON.parse(line);
    } catch (e) {
        return [e.message];
    }
    if (validate(record)) return [];
    // Under the schema's oneOf every record type's branch reports its own faults; the
    // deepest ones come from the branch the record meant, and name the field.
    const depth = (e) => e.instancePath.split("/").length;
    return [...validate.errors]
        .sort((a, b) => depth(b) - depth(a))
        .slice(0, 3)
        .map((e) => `${e.instancePath || "(record)"} ${e.message} (${e.schemaPath})`);
}

function main([schemaPath, recordsPath]) {
    if (!recordsPath) {
        console.error("usage: node validate_records.mjs SCHEMA RECORDS.jsonl");
        return 2;
    }
    let validate;
    try {
        validate = compiled(schemaPath);
    } catch (e) {
        console.log(`schema: ${e.message}`);
        return 1;
    }
    const lines = readFileSync(recordsPath, "utf8").split("\n");
    if (lines.at(-1) === "") lines.pop();
    let faults = 0;
    lines.forEach((line, index) => {
        for (const fault of faultsOf(validate, line)) {
            faults += 1;
            console.log(`line ${index + 1}: ${fault}`);
        }
    });
    if (lines.length === 0) {
        console.log("no records");
        return 1;
    }
    console.log(`${lines.length} records, ${faults} faults`);
    return faults === 0 ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
