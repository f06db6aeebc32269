// Runs the README's DuckDB recipe as a user would, in the directory that holds its
// all.jsonl, and checks what the typed view it defines makes of the records: one column
// for each key the schema gives a record, of the SQL type that matches the schema's JSON
// type, and every value as the record holds it.
//
// Usage: node query_records.mjs SCHEMA RECIPE.sql
// Prints the rows of the recipe's last statement as JSON Lines on standard output, the
// faults on standard error; exits 1 on any fault.
import { readFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

import { DuckDBInstance } from "@duckdb/node-api";

import { recordKeys } from "./record_keys.mjs";

// The SQL type a declared column must have for a key of this JSON type.
function sqlType(type) {
    switch (type.kind) {
        case "integer":
            return "UBIGINT";
        case "string":
            return "VARCHAR";
        case "boolean":
            return "BOOLEAN";
        case "array":
            return `${sqlType(type.items)}[]`;
        default: {
            // An object of one fixed shape is a struct; one of several shapes stays JSON.
            if (!type.fields) return "JSON";
            const fields = type.fields.map(([name, t]) => `${name} ${sqlType(t)}`);
            return `STRUCT(${fields.join(", ")})`;
        }
    }
}

// Whether a cell, as getRowObjectsJson gives it, holds the record's value; a struct has
// every field of its type, null where the record's object has none.
function holds(cell, value, type) {
    if (value === undefined || value === null) return cell === null;
    if (cell === null) return false;
    switch (type.kind) {
        case "integer":
            return cell === String(value);
        case "array":
            return Array.isArray(cell) && cell.length === value.length &&
                cell.every((item, i) => holds(item, value[i], type.items));
        case "object":
            if (!type.fields) return isDeepStrictEqual(JSON.parse(cell), value);
            return Object.keys(value).every((name) => type.fields.some(([field]) => field === name)) &&
                type.fields.every(([field, t]) => holds(cell[field], value[field], t));
        default:
            return isDeepStrictEqual(cell, value);
    }
}

// DuckDB quotes the names of a struct's fields that are words of its own ("offset").
function unquoted(sqlTypeName) {
    return sqlTypeName.replaceAll('"', "");
}

// Big integers as JSON numbers, as the records write them.
function asJson(key, value) {
    if (typeof value !== "bigint") return value;
    return Number.isSafeInteger(Number(value)) ? Number(value) : String(value);
}

function typeFaults(described, keys) {
    const faults = [];
    const declared = new Map(described.map((row) => [row.column_name, row.column_type]));
    for (const [key, type] of keys) {
        const want = sqlType(type);
        if (!declared.has(key)) faults.push(`${key}: no column`);
        else if (unquoted(declared.get(key)) !== want) {
            faults.push(`${key}: ${declared.get(key)}, not ${want}`);
        }
    }
    for (const name of declared.keys()) {
        if (!keys.has(name)) faults.push(`${name}: a column for no key of the schema`);
    }
    return faults;
}

function valueFaults(rows, records, keys) {
    const faults = [];
    if (rows.length !== records.length) {
        faults.push(`${rows.length} rows for ${records.length} records`);
    }
    rows.forEach((row, i) => {
        for (const [key, type] of keys) {
            if (faults.length < 10 && !holds(row[key], records[i]?.[key], type)) {
                const has = JSON.stringify(records[i]?.[key]);
                faults.push(`line ${i + 1}: ${key} is ${JSON.stringify(row[key])}, the record has ${has}`);
            }
        }
    });
    return faults;
}

async function main([schemaPath, recipePath]) {
    if (!recipePath) {
        console.error("usage: node query_records.mjs SCHEMA RECIPE.sql");
        return 2;
    }
    const keys = recordKeys(JSON.parse(readFileSync(schemaPath, "utf8")));
    const connection = await (await DuckDBInstance.create(":memory:")).connect();
    const result = await connection.runAndReadAll(readFileSync(recipePath, "utf8"));
    for (const row of result.getRowObjectsJS()) console.log(JSON.stringify(row, asJson));

    const described = (await connection.runAndReadAll("DESCRIBE records")).getRowObjectsJson();
    const rows = (await connection.runAndReadAll("SELECT * FROM records")).getRowObjectsJson();
    const lines = readFileSync("all.jsonl", "utf8").split("\n");
    const records = lines.filter((line) => line !== "").map((line) => JSON.parse(line));
    const faults = [...typeFaults(described, keys), ...valueFaults(rows, records, keys)];
    for (const fault of faults) console.error(fault);
    return faults.length === 0 ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2));
