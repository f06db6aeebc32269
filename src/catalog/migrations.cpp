// Every schema this tool ever wrote, and how each becomes the next. Version 1 did not say
// whether an input's containers were looked into, nor kept an image's family fields;
// version 2 kept no list of a container's members, so every container was unpacked
// again; version 3 kept each input's records as one text, and keyed members by their
// names as text, so that names differing only in bytes that are no UTF-8 were one row.
#include "catalog/schema.h"

#include <rapidjson/document.h>

#include <string>

#include "catalog/member_key.h"

namespace zorvane::catalog {
namespace {

// Version 3's inputs come over one by one: a member's key is made from its names, as
// version 3 held them (as text), and no input is given again from its rows until it has
// been read again, since version 3 kept no header of its images.
sql_status copy_inputs(sql_connection& db) {
    sql_rows rows;
    const auto all = db.prepare(
        "SELECT id, path, path_text, member, size, mtime_ns, device, inode, catalogued_at, "
        "complete, containers_checked FROM inputs_v3 ORDER BY id");
    sql_status status = db.run(all, {}, &rows);
    if (status != sql_status::ok) return status;
    const auto put = db.prepare(
        "INSERT INTO inputs (id, path, path_text, member_key, member, formats, size, mtime_ns, "
        "device, inode, catalogued_at, complete, containers_checked, replayable) "
        "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::vector<sql_value> values;
    std::string key;
    std::string path;
    std::string path_text;
    std::string catalogued_at;
    for (std::size_t r = 0; r < rows.count && status == sql_status::ok; ++r) {
        const std::string member = rows.at(r, 3).value_or(std::string());
        key.clear();
        if (!member.empty()) {
            std::vector<std::string> names;
            rapidjson::Document parsed;
            parsed.Parse(member.data(), member.size());
            if (!parsed.HasParseError() && parsed.IsArray()) {
                for (const auto& name : parsed.GetArray())
                    if (name.IsString())
                        names.emplace_back(name.GetString(), name.GetStringLength());
            }
            key = member_key_of(names);
            // A row whose names did not parse keeps a key of its own.
            if (names.empty()) key += "\x02" + std::to_string(rows.number(r, 0));
        }
        db.bytes_of(rows.at(r, 1).value_or(std::string()), path);
        const auto optional_number = [&](std::size_t column) {
            return rows.is_null(r, column) ? sql_value::none()
                                           : sql_value::number(rows.number(r, column));
        };
        // The values point into these, which live until the row is put in.
        path_text = rows.at(r, 2).value_or(std::string());
        catalogued_at = rows.at(r, 8).value_or(std::string());
        values.assign({sql_value::number(rows.number(r, 0)), sql_value::blob(path),
                       sql_value::string(path_text), sql_value::blob(key),
                       sql_value::string(member), optional_number(4), optional_number(5),
                       optional_number(6), optional_number(7), sql_value::string(catalogued_at),
                       sql_value::flag(rows.flag(r, 9)), sql_value::flag(rows.flag(r, 10)),
                       sql_value::flag(false)});
        status = db.run(put, values, nullptr);
    }
    return status;
}

constexpr std::string_view to_4_first =
    "DROP VIEW IF EXISTS image_sightings;"
    "DROP INDEX IF EXISTS sightings_by_image;"
    "DROP INDEX IF EXISTS inputs_by_path_text;"
    "DROP INDEX IF EXISTS images_by_controller;"
    "ALTER TABLE sightings RENAME TO sightings_v3;"
    "ALTER TABLE inputs RENAME TO inputs_v3;"
    "ALTER TABLE images RENAME TO images_v3;"
    "DROP TABLE containers;";

constexpr std::string_view to_4_images =
    "INSERT INTO images (id, sha256, header_only, controller, version, \"date\", \"time\", "
    "boot_size, boot_cs16, main_start, main_size, main_cs16, full_size, length, save_length, "
    "header, holders, first_catalogued) "
    "SELECT id, sha256, header_only, controller, version, \"date\", \"time\", boot_size, "
    "boot_cs16, main_start, main_size, main_cs16, full_size, length, save_length, NULL, "
    "(SELECT count(DISTINCT s.input_id) FROM sightings_v3 s WHERE s.image_id = images_v3.id), "
    "first_catalogued FROM images_v3;";

constexpr std::string_view to_4_last =
    "INSERT INTO sightings (input_id, \"offset\", image_id, after_header, tail) "
    "SELECT input_id, \"offset\", image_id, 0, NULL FROM sightings_v3;"
    "INSERT INTO holdings (input_id, image_id) "
    "SELECT DISTINCT input_id, image_id FROM sightings_v3;"
    "DROP TABLE sightings_v3;"
    "DROP TABLE inputs_v3;"
    "DROP TABLE images_v3;";

// The tables of this version, without the rows that the schema's text puts in.
std::string current_tables() {
    std::string tables(schema_text());
    const std::size_t version_table = tables.find("CREATE TABLE schema_version");
    const std::size_t after = tables.find(");", version_table);
    tables.erase(version_table, after + 2 - version_table);
    const std::size_t insert = tables.rfind("INSERT INTO schema_version");
    tables.erase(insert);
    return tables;
}

sql_status to_4(sql_connection& db, const dialect& words) {
    sql_status status = db.execute(words(to_4_first));
    if (status == sql_status::ok) status = db.execute(words(current_tables()));
    if (status == sql_status::ok) status = db.execute(words(to_4_images));
    if (status == sql_status::ok) status = copy_inputs(db);
    if (status == sql_status::ok) status = db.execute(words(to_4_last));
    if (status == sql_status::ok) status = db.execute(db.ids_taken("images"));
    if (status == sql_status::ok) status = db.execute(db.ids_taken("inputs"));
    if (status == sql_status::ok) status = db.execute("UPDATE schema_version SET version = 4");
    return status;
}

sql_status run_statements(sql_connection& db, const dialect& words, std::string_view text) {
    return db.execute(words(text));
}

}  // namespace

const std::vector<migration>& migrations() {
    static const std::vector<migration> steps = {
        {1,
         [](sql_connection& db, const dialect& words) {
             return run_statements(
                 db, words,
                 "ALTER TABLE inputs ADD COLUMN containers_checked BOOLEAN NOT NULL DEFAULT FALSE;"
                 "ALTER TABLE images ADD COLUMN family TEXT;"
                 "UPDATE schema_version SET version = 2;");
         }},
        {2,
         [](sql_connection& db, const dialect& words) {
             return run_statements(
                 db, words,
                 "CREATE TABLE containers (path @BYTES@ NOT NULL UNIQUE, path_text TEXT NOT NULL, "
                 "size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL, device BIGINT NOT NULL, "
                 "inode BIGINT NOT NULL, max_depth INTEGER NOT NULL, catalogued_at TEXT NOT NULL, "
                 "members TEXT NOT NULL);"
                 "UPDATE schema_version SET version = 3;");
         }},
        {3, to_4},
    };
    return steps;
}

}  // namespace zorvane::catalog
