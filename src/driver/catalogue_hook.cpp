/*
 * Ties a scripting run to its catalogue. Questions about unchanged files go straight to the
 * catalogue, while records pass from the buffer records_ through queue_ and tap_ on their way to
 * the output. Notes of starting inputs and replayed files enter the same queue, so records_ has to
 * be flushed before anything that must come after the text it still holds. Opening can fail at
 * once in open_catalogue or later, and both failures are worded alike.
 */
#include "driver/catalogue_hook.h"

#include "catalog/catalogue_address.h"
#include "catalog/known_passwords.h"
#include "driver/container_plan.h"

namespace zorvane {
namespace {

constexpr std::uint64_t slow_input_bytes = 64 * 1024 * 1024;

std::string cannot_use(const std::string& where, const std::string& why) {
    return "cannot use the catalogue " + catalog::shown_catalogue(where) + ": " + why;
}

}  // namespace

// Members are built in the order the class declares them, and each refers to the one before: tap_
// to the catalogue, queue_ to tap_, records_ to queue_. Reordering the declarations would break
// this, and also the destruction, which runs backwards from records_.
catalogue_hook::catalogue_hook(std::string where, std::unique_ptr<catalog::catalogue> catalogue,
                               text_writer& out, bool rescan, bool containers_checked,
                               std::size_t max_depth)
    : where_(std::move(where)),
      catalogue_(std::move(catalogue)),
      tap_(*catalogue_, out),
      queue_(tap_, out),
      records_(queue_),
      rescan_(rescan),
      containers_checked_(containers_checked),
      max_depth_(max_depth) {}

bool catalogue_hook::replay_for(const std::string& path, const file_identity& identity,
                                std::int64_t& input_id, std::string& records) {
    if (rescan_) return false;
    return catalogue_->unchanged(path, identity, containers_checked_, input_id, records);
}

std::shared_ptr<const std::vector<catalog::stored_member>> catalogue_hook::members_for(
    const std::string& path, const file_identity& identity) {
    // Without opened containers there are no members to give back, so the catalogue is not asked.
    // The depth goes along with the question because the run's limit bears on which members it
    // would find.
    if (rescan_ || !containers_checked_) return nullptr;
    return catalogue_->unchanged_container(path, identity, max_depth_);
}

void catalogue_hook::input_starts(const planned_file& file) {
    // A stream or a large file takes its time: the inputs before it are committed first,
    // so that neither they nor other writers wait for it.
    if (file.streamed || file.identity.size >= slow_input_bytes) idle();
    catalog::input_note note;
    note.path = file.path;
    note.identity = file.identity;  // unknown for a stream, which is never replayed
    note.containers_checked = containers_checked_;
    note.streamed = file.streamed;
    note.alone = file.streamed || file.identity.size >= catalog::alone_input_bytes;
    // A file that is no member leaves the container, names and formats of the note at their
    // defaults.
    if (const member_context* member = member_of(file)) {
        note.container = member->container;
        note.in_member = member->in_member;
        if (member->in_member) note.member_names = member->names;
        // Joined by commas in the order given: two formats a and b become "a,b", and none gives an
        // empty text.
        std::string formats;
        for (const auto& format : member->formats) {
            if (!formats.empty()) formats += ',';
            formats += format;
        }
        note.formats = std::move(formats);
    }
    note.max_depth = max_depth_;
    queue_.input_starts(std::move(note));
}

void catalogue_hook::replay(std::shared_ptr<const replayed_files> files) {
    // What was written before them goes first.
    records_.flush();
    queue_.replay(std::move(files), containers_checked_);
}

std::unique_ptr<catalog::catalogue> open_catalogue(const std::string& where, std::string& message) {
    // Refused before any attempt to open, with a fixed message that does not repeat the text
    // given.
    if (catalog::address_of(where) == catalog::catalogue_address::connection_settings) {
        message = catalog::connection_settings_refused;
        return nullptr;
    }
    std::string why;
    std::unique_ptr<catalog::catalogue> opened = catalog::catalogue::open(where, why);
    if (opened) return opened;
    message = cannot_use(where, why);
    return nullptr;
}

std::optional<std::string> catalogue_hook::open_failure() const {
    if (!queue_.open_failure()) return std::nullopt;
    return cannot_use(where_, *queue_.open_failure());
}

}  // namespace zorvane
