/*
 * Gathers one container's row while its records pass, and hands it back when another container
 * starts, if nothing has spoiled it. Calls come as part_starts, then member_begins and member_ends
 * in turn for each member. One member not stored, or an error, clears whole_ until the next
 * container begins.
 */
#include "catalog/container_tally.h"

#include <utility>

namespace zorvane::catalog {
std::optional<container_rows> container_tally::part_starts(std::uint64_t container,
                                                           const std::string& path,
                                                           const file_identity& identity,
                                                           std::size_t max_depth) {
    if (container == container_) return std::nullopt;
    std::optional<container_rows> ended;
    // A member still open here never reached its end, so the row is dropped, as is one without
    // members or a known identity.
    if (container_ != 0 && whole_ && !member_open_ && rows_.identity.known &&
        !rows_.members.empty())
        ended = std::move(rows_);
    container_ = container;
    // The row may just have been moved from, so it is built afresh.
    rows_ = container_rows{};
    rows_.path = path;
    rows_.identity = identity;
    rows_.max_depth = max_depth;
    names_seen_.clear();
    whole_ = true;
    member_open_ = false;
    return ended;
}

void container_tally::member_begins(std::string_view path_text, const std::string& member) {
    if (container_ == 0) return;
    if (rows_.members.empty()) rows_.path_text.assign(path_text);
    member_open_ = true;
    // Two members under one name share one input: the catalogue keeps only the last.
    if (!names_seen_.insert(member).second) whole_ = false;
    rows_.members.push_back(member);
}

void container_tally::member_ends(bool stored) {
    if (container_ == 0) return;
    member_open_ = false;
    if (!stored) whole_ = false;
}

}  // namespace zorvane::catalog
