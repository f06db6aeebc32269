// The scripting interface's run: the walk feeds the ordered scan, the workers render each
// image record, one writer emits every file's records whole and in order.
#include "driver/scripting_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "catalog/catalogue_address.h"
#include "driver/catalogue_hook.h"
#include "driver/classic_renderer.h"
#include "driver/compare_run.h"
#include "driver/container_plan.h"
#include "driver/entry_checks.h"
#include "driver/named_paths.h"
#include "driver/path_walk.h"
#include "driver/reader_watch.h"
#include "driver/replayed_shelf.h"
#include "driver/scripting_options.h"
#include "driver/usage_text.h"
#include "map/layout_renderer.h"
#include "map/scan_page.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stream_input.h"
#include "record/image_digest.h"
#include "record/record_frames.h"
#include "report/json_printer.h"
#include "report/progress_line.h"
#include "scan/ordered_scan.h"
#include "scan/plan_ahead.h"
#include "scan/stream_spool.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* short_message = "shorter than one 512-byte block";
constexpr const char* read_message = "unreadable data: the device reported an I/O error";
constexpr const char* list_unreadable = "the list of paths could not be read to its end";
constexpr const char* input_is_terminal = "standard input is a terminal";
constexpr const char* stream_failed = "the stream could not be read to its end";
constexpr const char* waiting_lost = "the records waiting for later bytes could not be held: ";
}  // namespace text

namespace status {
constexpr int clean = 0;
constexpr int errors = 1;
constexpr int usage = 2;
}  // namespace status

// Ranges in flight stay few enough that a dense file's records, made ahead by the
// workers, cost some megabytes at most.
constexpr std::size_t most_slots = 32;
// A stream's bytes come faster than one worker searches them only from a fast pipe.
constexpr std::size_t stream_ranges = 4;
// Results of ranges searched ahead of the file being written: enough for every stream
// read at once to be some 16 MiB ahead, and no more than a few MiB of records.
constexpr std::size_t ahead_slots = 1024;
constexpr std::size_t ahead_bytes = 16 * 1024 * 1024;
// Unpacked bytes come through a ring whose ranges are twice as long: each range costs the
// unpacking thread, a worker and the writer a hand-over, and over many zips at once those
// cost more than the search (64 zips of 16 MiB took a fifth less time so).
constexpr std::size_t unpacked_range_blocks = 1024;
// Open files besides those planned ahead: the walk's directories, the files in flight.
constexpr std::size_t reserved_files = 256;
constexpr std::size_t member_ring_bytes = 2 * 1024 * 1024;
constexpr unsigned wait_ms = 100;
// Unchanged files given from the catalogue travel to the writer this many at a time: the
// catalogue's thread starts on each batch only once it is whole, and what it has left of
// the last one is the run's tail (256 files left a tail of some 2 ms).
constexpr std::size_t replayed_together = 32;
constexpr std::size_t replayed_bytes = 256 * 1024;
// Room past that for the file that ends a batch, so that its records mostly fit.
constexpr std::size_t own_records_room = 64 * 1024;
// Files the walk opens ahead of the scan, each holding a descriptor: at the walk's calls in
// flight, some milliseconds of a network share's work. With fewer descriptors to spare
// than the least, the scan's workers open the files, a few at once.
constexpr std::size_t opened_ahead = 256;
constexpr std::size_t least_opened_ahead = 32;
// Files whose entries the walk looks at ahead of a run that replays: at least one query's.
constexpr std::size_t identities_ahead = 1024;
// A run into a catalogue has three busy threads of its own (the records', the database
// writer's and its checkpoints'): on a machine with room, the scan leaves them their
// processors. With all of them scanning, the catalogue fell some 15 ms behind a 35 ms scan
// of the tree and the run took that much longer; the scan alone was no faster than with
// three fewer.
constexpr std::size_t catalogue_threads = 3;
constexpr std::size_t processors_to_share = 8;

std::size_t default_jobs(bool catalogue) {
    const std::size_t processors = processor_count();
    if (!catalogue || processors < processors_to_share) return processors;
    return processors - catalogue_threads;
}

struct json_scratch final : render_scratch {
    sha256_digest digest;
    aligned_buffer buffer{digest_piece_size};
};

// The path and, inside a container, the member names that every record of a file carries.
record_source source_of(const planned_file& file) {
    const member_context* member = member_of(file);
    const bool named = member != nullptr && member->in_member;
    return {file.path, named ? &member->names : nullptr};
}

// What a record that waits for a stream keeps: its header, where it lies, and the digest
// when it could be made in the worker.
struct waiting_record {
    std::uint64_t offset;
    std::uint8_t header[header_block::readable];
    std::uint8_t has_digest;
    sha256_bytes digest;
};

// For the catalogue, an image record travels as a frame with what the catalogue keeps of
// it; its key is its digest, or for an image without one the digest of its header block.
void append_image_frame(std::string& into, sha256_digest& digest, const record_source& source,
                        const image_record& image, const std::optional<sha256_bytes>& sha256) {
    frames::image_fact fact;
    fact.offset = image.offset;
    sha256_bytes key{};
    if (sha256) {
        key = *sha256;
    } else {
        digest.update(image.header.data(), header_block::size);
        key = digest.finish();
    }
    std::memcpy(fact.key, key.data(), sizeof fact.key);
    fact.header_only = sha256 ? 0 : 1;
    if (image.tail) {
        fact.has_tail = 1;
        std::memcpy(fact.tail, image.tail->data(), sizeof fact.tail);
    }
    std::memcpy(fact.header, image.header.data(), header_block::readable);
    const std::size_t at = frames::start_frame(into, frames::kind::image, &fact, sizeof fact);
    append_open_image_record(into, source, image, sha256 ? &*sha256 : nullptr);
    frames::end_frame(into, at);
}

class json_renderer final : public header_renderer, public waited_finisher {
  public:
    // `framed`: the records go to a catalogue, as frames.
    json_renderer(bool sha256, bool framed) : sha256_(sha256), framed_(framed) {}

    void render(const found_in_range& found, rendered_texts& into) const override {
        image_record image = decode_image(found.header, found.offset, found.file.size());
        const settled_facts facts = settle_image(found, image, true);
        std::optional<sha256_bytes> digest;
        json_scratch* scratch = nullptr;
        if (sha256_ || framed_) {
            if (!into.scratch) into.scratch = std::make_unique<json_scratch>();
            scratch = static_cast<json_scratch*>(into.scratch.get());
        }
        if (sha256_ && facts.complete && gets_digest(image)) {
            digest = digest_range(scratch->digest, found.file, image.offset, image.save_length,
                                  scratch->buffer);
        }
        if (!facts.complete || !facts.tail) {
            // In a stream whose tail or end lies further than this range may wait for.
            waiting_record state{};
            state.offset = found.offset;
            std::memcpy(state.header, found.header.data(), header_block::readable);
            state.has_digest = digest ? 1 : 0;
            if (digest) state.digest = *digest;
            const auto index = static_cast<std::uint32_t>(into.report_end.size());
            into.wait(waiting_for(index, image, true, true), &state, sizeof state);
            return;
        }
        if (framed_) {
            append_image_frame(into.report, scratch->digest, source_of(found.source), image,
                               digest);
            return;
        }
        append_image_record(into.report, source_of(found.source), image,
                            sha256_ ? &digest : nullptr);
    }

    // The record of a header that waited, in the file being written.
    void finish(const waited_header& waited, std::string& into) const override {
        waiting_record state{};
        std::memcpy(&state, waited.state, sizeof state);
        image_record image = decode_image(header_block(state.header), state.offset, waited.held);
        image.tail = waited.tail;
        std::optional<sha256_bytes> digest;
        if (state.has_digest != 0) digest = state.digest;
        if (framed_) {
            append_image_frame(into, finish_digest_, source_, image, digest);
            return;
        }
        append_image_record(into, source_, image, sha256_ ? &digest : nullptr);
    }
    void finish_in(const record_source& source) { source_ = source; }

  private:
    bool sha256_;
    bool framed_;
    // Only the writer finishes waited records, one at a time.
    mutable sha256_digest finish_digest_;
    record_source source_{};
};

// A file met in a walk, opened in its directory by the worker that first reads it.
class walk_opener final : public file_opener {
  public:
    walk_opener(std::shared_ptr<const platform::directory> directory, std::string name)
        : directory_(std::move(directory)), name_(std::move(name)) {}

    std::shared_ptr<positional_reader> open(std::string& error, file_identity& identity) override {
        auto input = std::make_shared<platform::input_file>();
        const bool opened = input->open_in(*directory_, name_.c_str());
        directory_.reset();  // the walk may have let it go; this was its last use here
        if (!opened) {
            error = input->open_error();
            return nullptr;
        }
        identity = input->identity();
        return input;
    }

  private:
    std::shared_ptr<const platform::directory> directory_;
    std::string name_;
};

// Files as the walk finds them, opened as the scan reaches them. With `open_later`, a
// file met in a walk is opened by the scan's worker that takes it, so that the opens of a
// tree run side by side; the containers look at each file's opening here, so with them
// the walk opens it at once. The catalogue takes a file's identity from whichever open.
class walk_plan final : public scan_plan {
  public:
    walk_plan(path_walk& walk, spool_geometry stream_geometry, catalogue_hook* catalogue,
              bool open_later, entry_checks* checks)
        : walk_(walk),
          stream_geometry_(stream_geometry),
          catalogue_(catalogue),
          open_later_(open_later),
          checks_(checks) {}
    std::optional<planned_file> next_file() override {
        if (held_) return std::exchange(held_, std::nullopt);
        std::shared_ptr<replayed_files> unchanged;
        walk_item item;
        while (walk_.next(item)) {
            std::optional<planned_file> file = plan(item);
            if (!file) continue;
            if (!found_ && !found_members_) {
                if (!unchanged) return file;
                held_ = std::move(file);  // after the unchanged files before it
                break;
            }
            if (!unchanged) {
                unchanged = shelf_.take();
                unchanged->records.reserve(replayed_bytes + own_records_room);
                unchanged->files.reserve(replayed_together);
            }
            if (found_)
                unchanged->add(std::move(file->path), file->identity, found_id_, found_records_);
            // A container's members are inputs of their own, each with its records.
            if (found_members_) {
                for (const catalog::stored_member& member : *found_members_)
                    unchanged->add(file->path, file->identity, member.input_id, member.records);
            }
            if (unchanged->files.size() >= replayed_together ||
                unchanged->records.size() >= replayed_bytes)
                break;
        }
        // The walk is done: its helpers end while the files it gave are written.
        if (!unchanged && checks_ != nullptr) checks_->end();
        if (!unchanged) return std::nullopt;
        planned_file together{unchanged->files.front().path, nullptr, std::string()};
        together.replayed = std::move(unchanged);
        return together;
    }

  private:
    // Nothing for the catalogue's own files, which a walk passes over. For a file the
    // catalogue holds unchanged, found_records_ holds its records (found_members_ its
    // members', for a container), and it has no reader.
    std::optional<planned_file> plan(walk_item& item) {
        found_ = false;
        found_members_.reset();
        planned_file file{std::move(item.path), nullptr, std::move(item.reason)};
        if (item.what == walk_item::kind::open_error) return file;
        if (item.what == walk_item::kind::standard_input) return open_standard_input(file);
        if (item.what == walk_item::kind::stream) return open_stream(file);
        file_identity entry;
        // Where the entry could not tell the catalogue what it needs (a system whose
        // directory entries give no identity), the file is opened here and told by that.
        bool told_by_entry = true;
        // A catalogue that replays nothing looks at an entry only where its name could be
        // the catalogue's own: the first run over a tree asks nothing of the others.
        if (catalogue_ != nullptr && item.directory != nullptr && !catalogue_->replays() &&
            catalogue_->may_be_own_file(item.name)) {
            entry = item.directory->identity_of(item.name);
            if (catalogue_->is_own_file(item.name, entry)) return std::nullopt;
            told_by_entry = entry.known;
        }
        if (catalogue_ != nullptr && item.directory != nullptr && catalogue_->replays()) {
            // A file the catalogue holds unchanged is known by its entry alone: the
            // second run over a tree opens none of its files.
            checked_file* checked = checks_ != nullptr
                                        ? &checks_->check(walk_, *item.directory, file.path,
                                                          item.name, item.looked.identity)
                                        : nullptr;
            entry = checked != nullptr ? checked->identity : item.directory->identity_of(item.name);
            if (entry.known && catalogue_->is_own_file(item.name, entry)) return std::nullopt;
            const bool looked_up = checked != nullptr && checked->looked_up;
            if (entry.known && (looked_up ? replay_checked(file, *checked) : replay(file, entry)))
                return file;
            told_by_entry = entry.known;
        }
        // The walk opened it ahead, side by side with the files around it.
        std::shared_ptr<platform::input_file> input = std::move(item.looked.opened);
        if (!input && open_later_ && item.directory != nullptr && told_by_entry) {
            file.opener =
                std::make_shared<walk_opener>(std::move(item.directory), std::move(item.name));
            return file;
        }
        bool opened = item.looked.open;
        if (!input) {
            input = std::make_shared<platform::input_file>();
            opened = item.directory != nullptr ? input->open_in(*item.directory, item.name.c_str())
                                               : input->open(file.path.c_str());
        }
        if (!opened) {
            file.open_error = input->open_error();
            return file;
        }
        file.identity = input->identity();
        // What the entry told stands, unless the file changed between it and the open.
        if (catalogue_ != nullptr && file.identity != entry) {
            if (item.directory != nullptr && catalogue_->is_own_file(item.name, file.identity))
                return std::nullopt;
            if (replay(file, file.identity)) return file;
        }
        file.reader = std::move(input);
        return file;
    }

    bool replay(planned_file& file, const file_identity& identity) {
        found_ = catalogue_->replay_for(file.path, identity, found_id_, found_records_);
        if (!found_) found_members_ = catalogue_->members_for(file.path, identity);
        if (!found_ && !found_members_) return false;
        file.identity = identity;
        return true;
    }

    // The same, from what the look-up ahead found.
    bool replay_checked(planned_file& file, checked_file& checked) {
        found_ = checked.unchanged;
        if (found_) {
            found_id_ = checked.held.id;
            found_records_.swap(checked.held.records);
        } else {
            found_members_ = catalogue_->members_for(file.path, checked.identity);
        }
        if (!found_ && !found_members_) return false;
        file.identity = checked.identity;
        return true;
    }

    planned_file open_standard_input(planned_file& file) {
        switch (platform::standard_input_is()) {
            case platform::standard_input_kind::terminal:
                file.open_error = text::input_is_terminal;
                return std::move(file);
            case platform::standard_input_kind::file: {
                auto input = std::make_shared<platform::input_file>();
                if (input->open_standard_input()) {
                    file.reader = std::move(input);
                } else {
                    file.open_error = input->open_error();
                }
                return std::move(file);
            }
            case platform::standard_input_kind::stream:
                break;
        }
        auto input = std::make_unique<platform::stream_input>();
        input->open_standard_input();
        return streamed(file, std::move(input));
    }

    planned_file open_stream(planned_file& file) {
        auto input = std::make_unique<platform::stream_input>();
        std::string reason;
        if (!input->open(file.path.c_str(), reason)) {
            file.open_error = reason;
            return std::move(file);
        }
        return streamed(file, std::move(input));
    }

    planned_file streamed(planned_file& file, std::unique_ptr<byte_stream> input) {
        file.reader = std::make_shared<stream_spool>(std::move(input), stream_geometry_);
        file.streamed = true;
        return std::move(file);
    }

    path_walk& walk_;
    spool_geometry stream_geometry_;
    catalogue_hook* catalogue_;
    bool open_later_;
    entry_checks* checks_;
    std::optional<planned_file> held_;  // the changed file that ended a run of unchanged ones
    bool found_ = false;
    std::string found_records_;
    std::int64_t found_id_ = -1;
    std::shared_ptr<const std::vector<catalog::stored_member>> found_members_;
    replayed_shelf shelf_;
};

struct run_totals {
    std::uint64_t files = 0;
    std::uint64_t images = 0;
    std::uint64_t errors = 0;
    std::uint64_t unchanged = 0;  // inputs given from the catalogue
};

class json_writer {
  public:
    json_writer(text_writer& out, json_renderer& renderer, catalogue_hook* catalogue)
        : out_(catalogue != nullptr ? catalogue->records() : out),
          renderer_(renderer),
          catalogue_(catalogue) {}

    void take(const scan_step& step) {
        if (stopped_) return;
        if (step.starts_file && step.file->replayed) {
            replay(step.file->replayed);
            return;
        }
        if (step.starts_file) start_file(*step.file, step.file_size);
        if (step.range != nullptr) take_range(*step.range, *step.texts);
        // Tails the stream brought are taken before its bytes may go.
        if (waits_) waits_->advance(*stream_);
        check_waiting();
        if (!step.ends_file || stopped_) return;
        show_unreadable(joiner_.take());
        if (stream_ != nullptr) end_stream();
        if (stopped_) return;
        line_.clear();
        append_end_record(line_, source_, file_images_, file_size_);
        put_record(frames::kind::end, &file_size_, sizeof file_size_);
        if (catalogue_ != nullptr) catalogue_->input_ended();
    }

    void error(std::string_view path, std::string_view message) {
        error(record_source{path}, error_kind::open, message);
    }

    // True once records were lost: the run ends at the error that says so, with no end
    // and no summary, as no count could be true.
    bool stopped() const { return stopped_; }

    const run_totals& finish() {
        line_.clear();
        append_summary_record(
            line_, totals_.files, totals_.images, totals_.errors,
            catalogue_ != nullptr ? std::optional(totals_.unchanged) : std::nullopt);
        put_record(frames::kind::other);
        return totals_;
    }

  private:
    // Inputs the catalogue holds unchanged: their records as they were, not read again.
    void replay(const std::shared_ptr<const replayed_files>& unchanged) {
        std::string_view records(unchanged->records);
        frames::frame frame;
        while (frames::read_frame(records, frame)) {
            if (frame.what == frames::kind::image) ++totals_.images;
            frames::replay_head head;
            if (frame.what == frames::kind::replay && frame.values.size() >= sizeof head) {
                std::memcpy(&head, frame.values.data(), sizeof head);
                totals_.images += head.images;
            }
            records.remove_prefix(frame.size);
        }
        totals_.files += unchanged->files.size();
        totals_.unchanged += unchanged->files.size();
        catalogue_->replay(unchanged);
    }

    void error(const record_source& source, error_kind kind, std::string_view message) {
        line_.clear();
        append_error_record(line_, source, kind, message, std::nullopt, std::nullopt);
        put_record(frames::kind::error);
        ++totals_.errors;
    }

    // The record in line_; for the catalogue, in a frame with its values.
    void put_record(frames::kind what, const void* values = nullptr, std::uint32_t size = 0) {
        if (catalogue_ == nullptr) {
            put(line_);
            return;
        }
        framed_.clear();
        frames::append_frame(framed_, what, values, size, line_);
        put(framed_);
    }

    void put(std::string_view text) {
        if (stopped_) return;
        if (waits_) {
            waits_->put(text);
            check_waiting();
        } else {
            out_.put(text);
        }
    }

    // What waited is gone: it is said straight away, behind what already went out.
    void check_waiting() {
        if (stopped_ || !waits_ || !waits_->failed()) return;
        line_.clear();
        append_error_record(line_, source_, error_kind::spill,
                            text::waiting_lost + waits_->failure(), std::nullopt, std::nullopt);
        if (catalogue_ != nullptr) {
            framed_.clear();
            frames::append_frame(framed_, frames::kind::error, nullptr, 0, line_);
            out_.put(framed_);
        } else {
            out_.put(line_);
        }
        ++totals_.errors;
        stopped_ = true;
    }

    void start_file(const planned_file& file, std::uint64_t size) {
        context_ = file.context;
        source_ = source_of(file);
        const member_context* member = member_of(file);
        // An error in a member's place is a part of its container too.
        if (catalogue_ != nullptr) catalogue_->input_starts(file);
        if (!file.reader) {
            const bool unpack = member != nullptr && member->unpack_error;
            error(source_, unpack ? error_kind::unpack : error_kind::open, file.open_error);
            return;
        }
        ++totals_.files;
        file_images_ = 0;
        file_size_ = size;
        stream_ = file.streamed ? dynamic_cast<stream_spool*>(file.reader.get()) : nullptr;
        formats_.clear();
        if (member != nullptr) formats_.assign(member->formats.begin(), member->formats.end());
        line_.clear();
        append_begin_record(line_, source_,
                            stream_ != nullptr ? std::nullopt : std::optional<std::uint64_t>(size),
                            member != nullptr ? &formats_ : nullptr);
        put_record(frames::kind::begin);
        if (stream_ != nullptr) {
            renderer_.finish_in(source_);
            waits_.emplace(out_, renderer_);
        }
        if (size >= block_size) return;
        // A stream that failed before its first block says why at its end instead.
        if (stream_ != nullptr && stream_->failed_at()) return;
        error(source_, error_kind::short_file, text::short_message);
    }

    // Everything the stream held is known now; a failed read ended it where it stopped,
    // and a member that cannot be unpacked further says why.
    void end_stream() {
        waits_->end_stream(*stream_);
        check_waiting();
        waits_.reset();
        if (stopped_) return;
        file_size_ = stream_->held();
        const std::optional<std::uint64_t> failed = stream_->failed_at();
        const std::string why = stream_->failure_text();
        stream_ = nullptr;
        if (!failed) return;
        line_.clear();
        if (why.empty()) {
            append_error_record(line_, source_, error_kind::read, text::stream_failed, *failed, 0);
        } else {
            append_error_record(line_, source_, error_kind::unpack, why, *failed, std::nullopt);
        }
        put_record(frames::kind::error);
        ++totals_.errors;
    }

    // The records of the images between two unreadable runs go out in one piece, straight
    // from the worker's text; in a stream some may have to wait.
    void take_range(const range_result& range, const rendered_texts& texts) {
        in_file_order(
            range,
            [&](std::size_t from, std::size_t to) {
                show_unreadable(joiner_.take());
                put_records(texts, from, to);
                file_images_ += to - from;
                totals_.images += to - from;
            },
            [&](const unreadable_run& run) { show_unreadable(joiner_.add(run)); });
    }

    void put_records(const rendered_texts& texts, std::size_t from, std::size_t to) {
        if (waits_) {
            waits_->put_range(texts, &rendered_texts::reports, from, to);
        } else {
            out_.put(texts.reports(from, to));
        }
    }

    void show_unreadable(const std::optional<unreadable_run>& run) {
        if (!run) return;
        line_.clear();
        append_error_record(line_, source_, error_kind::read, text::read_message, run->offset,
                            run->length);
        put_record(frames::kind::error);
        ++totals_.errors;
    }

    text_writer& out_;
    json_renderer& renderer_;
    catalogue_hook* catalogue_;
    std::string line_;
    std::string framed_;
    unreadable_joiner joiner_;
    std::uint64_t file_images_ = 0;
    std::uint64_t file_size_ = 0;
    std::shared_ptr<const void> context_;  // keeps source_'s member names
    record_source source_{};
    std::vector<std::string_view> formats_;
    stream_spool* stream_ = nullptr;       // while the file being written is a stream
    std::optional<waiting_output> waits_;  // its records that wait for later bytes
    run_totals totals_;
    bool stopped_ = false;
};

int usage_error(console_streams& streams, const std::string& message) {
    text_writer err(streams.err);
    err.print(usage_text::usage_error, message);
    err.print(usage_text::scripting);
    return status::usage;
}

// A catalogue that cannot be used: a server that cannot be reached is no mistake in the
// command line, so it has no usage text.
int catalogue_error(console_streams& streams, const std::string& where,
                    const std::string& message) {
    if (!catalog::names_server(where)) return usage_error(streams, message);
    text_writer err(streams.err);
    err.print(usage_text::usage_error, message);
    return status::usage;
}

// The progress line of the file being written, on a terminal.
class file_progress {
  public:
    file_progress(platform::error_output& err, progress_erasing_sink& console)
        : err_(err), console_(console) {}
    ~file_progress() { end(); }
    file_progress(const file_progress&) = delete;
    file_progress& operator=(const file_progress&) = delete;

    void take(const scan_step& step) {
        if (!err_.is_terminal()) return;
        if (step.starts_file && step.file->reader) start(*step.file, step.file_size);
        if (step.range != nullptr) {
            const std::uint64_t end =
                (step.range->range.first_block + step.range->range.blocks) * block_size;
            scanned_ = end < step.file_size ? end : step.file_size;
            images_ += static_cast<std::uint32_t>(step.range->offsets.size());
        }
        if (step.ends_file) {
            end();
            return;
        }
        tick();
    }
    void tick() {
        if (!meter_) return;
        // Inside a compressed file, the share of that file read tells the time left.
        const std::uint64_t done = source_read_ ? source_read_->load() : scanned_;
        meter_->update(platform::monotonic_ms(), done, images_);
    }

  private:
    void start(const planned_file& file, std::uint64_t size) {
        const member_context* member = member_of(file);
        source_read_.reset();
        scanned_ = 0;
        if (member != nullptr && member->source.size != 0) {
            meter_.emplace(err_, member->source.size, member->source.started_ms);
            source_read_ = member->source.read;
        } else if (file.streamed) {
            meter_.emplace(err_, progress_meter::unknown_total, platform::monotonic_ms());
        } else {
            meter_.emplace(err_, size, platform::monotonic_ms());
        }
        console_.attach(&*meter_);
    }

    void end() {
        console_.attach(nullptr);
        meter_.reset();
        images_ = 0;
    }

    platform::error_output& err_;
    progress_erasing_sink& console_;
    std::optional<progress_meter> meter_;
    std::shared_ptr<const std::atomic<std::uint64_t>> source_read_;
    std::uint64_t scanned_ = 0;
    std::uint32_t images_ = 0;
};

int scan_all(const scripting_options& options, named_paths& named, text_writer& out,
             file_progress& progress, const nul_separated_paths* list, reader_watch& reader,
             catalogue_hook* catalogue) {
    json_renderer renderer(options.sha256, catalogue != nullptr);
    const std::size_t jobs = options.jobs != 0 ? options.jobs : default_jobs(catalogue != nullptr);
    // One thread is the writer's; with one job it also does the scanning.
    work_pool pool(jobs > 1 ? jobs : 0);
    ordered_scan::settings how;
    // Twice as many ranges in flight as workers, so none waits while the writer takes
    // its next range; half-size ranges keep a dense file's records made ahead small.
    how.slots = 2 * jobs + 2 < most_slots ? 2 * jobs + 2 : most_slots;
    how.range_blocks = options.decompress ? unpacked_range_blocks : 512;
    // Streams (pipes, members being unpacked) bring their bytes at their own pace: as
    // many are read at once as there are jobs, each searched by a few workers, the later
    // ones ahead of the one being written while their kept results stay small.
    how.open_streams = jobs;
    how.stream_ranges = stream_ranges;
    how.ahead_slots = jobs > 1 ? ahead_slots : 0;
    // A run into a catalogue holds each record twice ahead (its text and its values), and
    // the catalogue's own pages besides: half the room keeps its memory where a scan's is.
    how.ahead_bytes = catalogue != nullptr ? ahead_bytes / 2 : ahead_bytes;
    how.release_early = true;
    // The map decodes each header and draws the blank blocks the workers found.
    how.keep_headers = how.find_fills = options.html;
    spool_geometry geometry;
    geometry.range_bytes = how.range_blocks * block_size;
    // A pipe's ring holds as many bytes whatever the length of its ranges.
    geometry.ranges_in_flight = how.slots * 512 / how.range_blocks;
    // Digests read an image's bytes past its range; without them tails can wait.
    if (!options.sha256) geometry.lookahead = small_lookahead;
    // With workers, they open the files they take; containers are told by a file's
    // first bytes as it is planned, so with --decompress the walk opens each.
    const bool open_later = jobs > 1 && !options.decompress;
    // With workers, the walk (and the opens, where the workers do not make them) runs
    // ahead on a thread of their own. It sleeps once it is that far ahead, until half of
    // them were taken, and its wake-up takes a few hundred microseconds: files not yet
    // open wait four times as many, where the limit of open files leaves room for the
    // directory each may hold open (in a tree of one file per directory). Containers are
    // opened behind it, as the scan reaches them: an archive's next member is read only
    // once the last has ended, separate archives side by side.
    std::size_t planned_ahead = 2 * how.slots;
    if (open_later && platform::open_files_limit() >= 8 * planned_ahead + reserved_files)
        planned_ahead *= 4;
    // The files of a directory are looked up in the catalogue together, their entries
    // looked at by the walk's threads; --rescan looks nothing up.
    std::optional<entry_checks> checks;
    if (catalogue != nullptr && catalogue->replays()) checks.emplace(*catalogue);
    // The walk asks for what the run needs of each file ahead of it, side by side: its
    // identity when the catalogue may replay it, else the open file, as many as the
    // descriptors left allow (each file may hold its directory open too). The catalogue's
    // own files, which may lie in the tree, are never opened: closing any descriptor of a
    // database file lets go of the locks the catalogue holds on it.
    walk_settings side_by_side;
    const std::size_t limit = platform::open_files_limit();
    const std::size_t taken = 8 * planned_ahead + reserved_files;
    const std::size_t room = limit > taken ? (limit - taken) / 2 : 0;
    if (checks) {
        side_by_side.look = file_look::identity;
        side_by_side.most_looked = identities_ahead;
    } else if (room >= least_opened_ahead) {
        side_by_side.look = file_look::open;
        side_by_side.most_looked = std::min(room, opened_ahead);
        if (catalogue != nullptr)
            side_by_side.never_opened = [catalogue](std::string_view name) {
                return catalogue->may_be_own_file(name);
            };
    }
    path_walk walk(named, !(list != nullptr && *options.files0_from == "-"), side_by_side);
    walk_plan walked(walk, geometry, catalogue, open_later, checks ? &*checks : nullptr);
    std::optional<plan_ahead> ahead;
    if (jobs > 1) ahead.emplace(walked, planned_ahead);
    scan_plan& files = ahead ? static_cast<scan_plan&>(*ahead) : walked;
    // Members are read many at once: each holds a smaller ring, which lets go as it goes.
    spool_geometry member_geometry = geometry;
    const std::uint64_t member_ring_ranges = member_ring_bytes / geometry.range_bytes;
    if (member_geometry.ranges_in_flight > member_ring_ranges)
        member_geometry.ranges_in_flight = member_ring_ranges;
    member_geometry.rings = std::make_shared<ring_pool>(jobs);
    member_geometry.readers = std::make_shared<reader_threads>();
    container_plan containers(files, options.max_depth, member_geometry);
    scan_plan& plan = options.decompress ? static_cast<scan_plan&>(containers) : files;
    const map::layout_renderer drawn(renderer);
    ordered_scan scan(plan, options.html ? static_cast<const header_renderer&>(drawn) : renderer,
                      pool, how);
    std::optional<map::scan_page> page;
    if (options.html) page.emplace(out);
    json_writer writer(page ? page->records() : out, renderer, catalogue);
    // With a catalogue, its thread writes standard output: the progress line, which
    // shares the console with it, stays off.
    const auto output_failed = [&] {
        return catalogue != nullptr ? catalogue->output_failed() : out.failed();
    };
    // The watch flushes the writer, which the catalogue's thread owns when there is one;
    // a run into a catalogue notices a reader gone at its next write.
    const auto reader_left = [&] { return catalogue == nullptr && reader.gone(); };
    scan_step step;
    for (;;) {
        if (platform::interrupted() || output_failed() || writer.stopped() || reader_left()) break;
        const ordered_scan::status got = scan.next(step, wait_ms);
        // A stream stopped by the request ends as if it had ended: its end is not true.
        if (platform::interrupted()) break;
        if (got == ordered_scan::status::finished) break;
        if (got == ordered_scan::status::waiting) {
            if (catalogue != nullptr) {
                catalogue->idle();
            } else {
                progress.tick();
            }
            continue;
        }
        if (page) page->take(step, source_of(*step.file));
        writer.take(step);
        if (catalogue == nullptr) progress.take(step);
        scan.release();
    }
    scan.stop();
    if (platform::interrupted() || output_failed() || writer.stopped() || reader.went()) {
        if (catalogue != nullptr) catalogue->finish();
        return status::errors;
    }
    if (list != nullptr && list->read_failed())
        writer.error(*options.files0_from, text::list_unreadable);
    const bool clean = writer.finish().errors == 0;
    if (page) page->finish();
    if (catalogue == nullptr) return clean ? status::clean : status::errors;
    catalogue->finish();
    return clean && !catalogue->failure() ? status::clean : status::errors;
}

// With --catalog, the run goes through the catalogue; it says when it could not keep
// everything.
int scan_all(const scripting_options& options, named_paths& named, text_writer& out,
             file_progress& progress, const nul_separated_paths* list, reader_watch& reader,
             console_streams& streams) {
    if (!options.catalog) return scan_all(options, named, out, progress, list, reader, nullptr);
    std::string message;
    std::unique_ptr<catalog::catalogue> opened = open_catalogue(*options.catalog, message);
    if (!opened) return catalogue_error(streams, *options.catalog, message);
    catalogue_hook catalogue(*options.catalog, std::move(opened), out, options.rescan,
                             options.decompress, options.max_depth);
    const int status = scan_all(options, named, out, progress, list, reader, &catalogue);
    if (const std::optional<std::string> why = catalogue.open_failure())
        return catalogue_error(streams, *options.catalog, *why);
    if (catalogue.failure()) {
        out.flush();
        text_writer err(streams.err);
        err.print(usage_text::catalog_incomplete, *catalogue.failure());
    }
    return status;
}

}  // namespace

int run_scripting(const std::vector<std::string>& args, console_streams& streams) {
    const parsed_options parsed = parse_scripting_options(args);
    if (!parsed.error.empty() && parsed.options.compare)
        return compare_usage_error(streams, parsed.error);
    if (!parsed.error.empty()) return usage_error(streams, parsed.error);
    const scripting_options& options = parsed.options;
    progress_erasing_sink console(streams.out);
    text_writer out(console);
    file_progress progress(streams.err, console);
    reader_watch reader(out, streams.out);
    if (options.help || options.version) {
        out.print(usage_text::banner, tool_version);
        if (options.help) print_help(out);
        return finish_run(streams, out, status::clean);
    }
    if (options.compare) return run_compare(options, streams);
    if (!options.files0_from) {
        argument_paths named(options.paths);
        return finish_run(streams, out,
                          scan_all(options, named, out, progress, nullptr, reader, streams));
    }
    platform::stream_input list;
    std::string reason;
    if (*options.files0_from == "-") {
        list.open_standard_input();
    } else if (!list.open(options.files0_from->c_str(), reason)) {
        text_writer err(streams.err);
        err.print(usage_text::usage_error,
                  "cannot read --files0-from " + *options.files0_from + ": " + reason);
        err.print(usage_text::scripting);
        return status::usage;
    }
    nul_separated_paths named(list);
    return finish_run(streams, out,
                      scan_all(options, named, out, progress, &named, reader, streams));
}

}  // namespace zorvane
