// Every schema this tool ever wrote, and how each becomes the next. Version 1 did not say
// whether an input's containers were looked into, nor kept an image's family fields.
#include "catalog/schema.h"

namespace zorvane::catalog {

const std::vector<migration>& migrations() {
    static const std::vector<migration> steps = {
        {1,
         "ALTER TABLE inputs ADD COLUMN containers_checked BOOLEAN NOT NULL DEFAULT FALSE;"
         "ALTER TABLE images ADD COLUMN family TEXT;"
         "UPDATE schema_version SET version = 2;"},
    };
    return steps;
}

}  // namespace zorvane::catalog
