// Every schema this tool ever wrote, and how each becomes the next. Version 1 did not say
// whether an input's containers were looked into, nor kept an image's family fields;
// version 2 kept no list of a container's members, so every container was unpacked again.
#include "catalog/schema.h"

namespace zorvane::catalog {

const std::vector<migration>& migrations() {
    static const std::vector<migration> steps = {
        {1,
         "ALTER TABLE inputs ADD COLUMN containers_checked BOOLEAN NOT NULL DEFAULT FALSE;"
         "ALTER TABLE images ADD COLUMN family TEXT;"
         "UPDATE schema_version SET version = 2;"},
        {2,
         "CREATE TABLE containers (path @BYTES@ NOT NULL UNIQUE, path_text TEXT NOT NULL, "
         "size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL, device BIGINT NOT NULL, "
         "inode BIGINT NOT NULL, max_depth INTEGER NOT NULL, catalogued_at TEXT NOT NULL, "
         "members TEXT NOT NULL);"
         "UPDATE schema_version SET version = 3;"},
    };
    return steps;
}

}  // namespace zorvane::catalog
