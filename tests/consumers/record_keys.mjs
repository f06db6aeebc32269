// The keys a record can hold, from the records' schema, each with its JSON type: what a
// consumer must declare to load every record with one type per column.
function resolved(node, defs) {
    return node.$ref ? resolved(defs[node.$ref.split("/").at(-1)], defs) : node;
}

// {kind, items (arrays), fields (objects of one fixed shape)}; null stands beside a type
// and is not one of its own.
function typeOf(node, defs) {
    const n = resolved(node, defs);
    if (n.oneOf) {
        const kinds = n.oneOf.map((alt) => resolved(alt, defs)).filter((alt) => alt.type !== "null");
        if (kinds.length === 1) return typeOf(kinds[0], defs);
        const types = kinds.map((alt) => typeOf(alt, defs));
        if (types.every((t) => t.kind === "object")) return { kind: "object" };
        throw new Error(`a key of several types: ${JSON.stringify(types)}`);
    }
    if (Array.isArray(n.type)) {
        const kinds = n.type.filter((t) => t !== "null");
        if (kinds.length !== 1) throw new Error(`a key of several types: ${JSON.stringify(kinds)}`);
        return typeOf({ ...n, type: kinds[0] }, defs);
    }
    if ("const" in n) return { kind: typeof n.const };
    if (n.enum) return { kind: typeof n.enum[0] };
    if (n.type === "integer" || n.type === "string" || n.type === "boolean") return { kind: n.type };
    if (n.type === "array") return { kind: "array", items: typeOf(n.items, defs) };
    if (n.type === "object") {
        return { kind: "object", fields: Object.entries(n.properties).map(([k, v]) => [k, typeOf(v, defs)]) };
    }
    throw new Error(`no type in ${JSON.stringify(n)}`);
}

// Map of key name to type, over every record type, a scan's and a comparison's alike: a
// file may hold both, and a loader must not drop what it has no column for.
export function recordKeys(schema) {
    const keys = new Map();
    for (const record of schema.oneOf.map((alt) => resolved(alt, schema.$defs))) {
        for (const [key, node] of Object.entries(record.properties)) {
            const type = typeOf(node, schema.$defs);
            if (keys.has(key) && JSON.stringify(keys.get(key)) !== JSON.stringify(type)) {
                throw new Error(`key ${key} has two types`);
            }
            keys.set(key, type);
        }
    }
    return keys;
}
