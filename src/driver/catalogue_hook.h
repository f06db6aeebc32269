// What the scripting run does for --catalog: it asks whether a file may be passed over
// (the catalogue's own) or replayed (unchanged since it was catalogued), tells when an
// input starts and ends, and writes its records through the catalogue's tap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/record_tap.h"
#include "catalog/tap_thread.h"
#include "io/text_writer.h"
#include "scan/ordered_scan.h"

namespace zorvane {

class catalogue_hook {
  public:
    // `containers_checked`: the run opens containers (--decompress), `max_depth` levels deep.
    catalogue_hook(std::string where, std::unique_ptr<catalog::catalogue> catalogue,
                   text_writer& out, bool rescan, bool containers_checked, std::size_t max_depth);

    // The records are written here, and reach `out` with "seen" in each image record.
    text_writer& records() { return records_; }

    bool is_own_file(std::string_view name, const file_identity& identity) const {
        return catalogue_->is_own_file(name, identity);
    }
    bool may_be_own_file(std::string_view name) const { return catalogue_->may_be_own_file(name); }
    // False with --rescan, and for a catalogue that held nothing: every file is read.
    bool replays() const { return !rescan_ && catalogue_->looks_up(); }
    bool containers_checked() const { return containers_checked_; }
    // What the catalogue holds of the files directly in one directory; false where it
    // cannot tell for many at once.
    bool directory_files(std::string_view prefix, std::string_view first, std::string_view last,
                         std::vector<catalog::catalogued_file>& into, std::size_t& count) {
        return catalogue_->directory_files(prefix, first, last, into, count);
    }
    bool directory_first_files(std::string_view prefix, std::size_t most,
                               std::vector<catalog::catalogued_file>& into, std::size_t& count) {
        return catalogue_->directory_first_files(prefix, most, into, count);
    }

    // The walk has ended: it asks nothing more.
    void walk_ended() { catalogue_->end_lookups(); }

    // True, with the records to give in place of scanning `file` and its id in the
    // catalogue, when it has not changed; `records` is taken by exchange.
    bool replay_for(const std::string& path, const file_identity& identity, std::int64_t& input_id,
                    std::string& records);
    // The inputs to give in place of unpacking `file`, a container the catalogue holds
    // unchanged, in archive order; nothing without --decompress.
    std::shared_ptr<const std::vector<catalog::stored_member>> members_for(
        const std::string& path, const file_identity& identity);

    // Before the input's begin record is written, or the error written in its place.
    void input_starts(const planned_file& file);
    // In place of the scan of files given from the catalogue: their records, each file's
    // whole, travel to the tap as one piece.
    void replay(std::shared_ptr<const replayed_files> files);
    // After its end record: its rows go in now.
    void input_ended() { records_.flush(); }
    // While the run waits for a slow input: what has ended is committed.
    void idle() {
        records_.flush();
        queue_.commit();
    }
    // At the end of the run: everything written reaches `out`, and is committed.
    void finish() {
        idle();
        queue_.finish();
    }
    bool output_failed() const { return queue_.output_failed(); }

    // After finish().
    const std::optional<std::string>& failure() const { return tap_.failure(); }
    // After finish(): the line for the user when the catalogue could not be opened after
    // all, on its thread; the run then wrote nothing.
    std::optional<std::string> open_failure() const;

  private:
    std::string where_;
    std::unique_ptr<catalog::catalogue> catalogue_;
    catalog::record_tap tap_;
    catalog::tap_thread queue_;
    text_writer records_;
    bool rescan_;
    bool containers_checked_;
    std::size_t max_depth_;
};

// Opens the catalogue `where` names; nothing, with a line for the user, when it cannot.
std::unique_ptr<catalog::catalogue> open_catalogue(const std::string& where, std::string& message);

}  // namespace zorvane
