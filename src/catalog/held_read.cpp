/*
 * Replaces the read transaction by age, which is checked only when refresh runs, not by a timer.
 */
#include "catalog/held_read.h"

namespace zorvane::catalog {

void held_read::refresh() {
    if (!db_.holds_reads()) return;
    if (old()) end();
    if (open_) return;
    // A failed begin leaves open_ false, so the next refresh tries again.
    open_ = db_.begin_read() == sql_status::ok;
    since_ = std::chrono::steady_clock::now();
}

void held_read::end() {
    if (!open_) return;
    open_ = false;
    db_.commit();
}

bool held_read::old() const {
    return open_ && std::chrono::steady_clock::now() - since_ >= longest_;
}

}  // namespace zorvane::catalog
