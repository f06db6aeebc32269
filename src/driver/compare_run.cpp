// The comparison's run: one ordered scan over both dumps, the workers digesting each
// image's pieces as they find it; then the images are paired and each pair compared
// from what the scan kept, never holding a whole image.
#include "driver/compare_run.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "compare/comparison.h"
#include "compare/field_diff.h"
#include "compare/image_parts.h"
#include "compare/pairing.h"
#include "compare/part_compare.h"
#include "driver/compare_store.h"
#include "driver/container_plan.h"
#include "driver/usage_text.h"
#include "io/aligned_buffer.h"
#include "platform/stream_input.h"
#include "record/image_digest.h"
#include "record/image_record.h"
#include "report/comparison_text.h"
#include "report/description_fields.h"
#include "report/json_printer.h"
#include "report/progress_line.h"
#include "scan/ordered_scan.h"
#include "scan/stream_spool.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* needs_two = "--compare needs two dumps, A and B";
constexpr const char* needs_b = "--compare needs dump B as well";
constexpr const char* only_two = "--compare takes two dumps, A and B, not ";
constexpr const char* not_with = "--compare cannot be used with ";
constexpr const char* one_standard_input = "--compare reads standard input for one dump only";
constexpr const char* trouble = "zorvane: %s: %s\n";
constexpr const char* trouble_in_member = "zorvane: %s (%s): %s\n";
constexpr const char* trouble_at = "zorvane: %s: %s at 0x%X\n";
constexpr const char* trouble_in_member_at = "zorvane: %s (%s): %s at 0x%X\n";
constexpr const char* read_message = "unreadable data: the device reported an I/O error";
constexpr const char* input_is_terminal = "standard input is a terminal";
constexpr const char* stream_failed = "the stream could not be read to its end";
constexpr const char* store_failed = "the temporary file of the comparison failed";
}  // namespace text

namespace status {
constexpr int same = 0;
constexpr int differ = 1;
constexpr int trouble = 2;
}  // namespace status

// The options of the scripting interface that mean nothing to a comparison.
constexpr const char* foreign_options[] = {"--sha256", "--files0-from", "--catalog"};

constexpr std::size_t most_slots = 32;
constexpr std::size_t stream_ranges = 4;
constexpr std::size_t member_ring_ranges = 8;
constexpr unsigned wait_ms = 100;
// What each dump's entries may hold in memory before they go on in a temporary file.
constexpr std::size_t store_memory = 4 * 1024 * 1024;
// B's results searched ahead of A's being taken stay a few megabytes.
constexpr std::size_t ahead_bytes = 8 * 1024 * 1024;

bool names_option(std::string_view arg, std::string_view name) {
    return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                           arg[name.size()] == '=');
}

// A dump named on the command line, opened as the scripting interface opens a path: a
// file, standard input, or a FIFO read as it comes.
planned_file open_dump(const std::string& path, spool_geometry geometry) {
    planned_file file{path, nullptr, {}};
    const bool standard_input = path == "-";
    platform::standard_input_kind kind = platform::standard_input_kind::file;
    if (standard_input) kind = platform::standard_input_is();
    if (kind == platform::standard_input_kind::terminal) {
        file.open_error = text::input_is_terminal;
        return file;
    }
    if (kind == platform::standard_input_kind::stream ||
        (!standard_input && platform::names_fifo(path.c_str()))) {
        auto input = std::make_unique<platform::stream_input>();
        std::string reason;
        if (standard_input) {
            input->open_standard_input();
        } else if (!input->open(path.c_str(), reason)) {
            file.open_error = reason;
            return file;
        }
        file.reader = std::make_shared<stream_spool>(std::move(input), geometry);
        file.streamed = true;
        return file;
    }
    auto input = std::make_shared<platform::input_file>();
    const bool opened = standard_input ? input->open_standard_input() : input->open(path.c_str());
    if (opened) {
        file.reader = std::move(input);
    } else {
        file.open_error = input->open_error();
    }
    return file;
}

// The two dumps, A first.
class dump_plan final : public scan_plan {
  public:
    dump_plan(const std::vector<std::string>& paths, spool_geometry geometry)
        : paths_(paths), geometry_(geometry) {}
    std::optional<planned_file> next_file() override {
        if (next_ >= paths_.size()) return std::nullopt;
        return open_dump(paths_[next_++], geometry_);
    }

  private:
    const std::vector<std::string>& paths_;
    spool_geometry geometry_;
    std::size_t next_ = 0;
};

// Which dump each file the scan reads belongs to, by its reader: a container's members
// come from plans of their own, so each is marked as it is handed out.
class side_marks {
  public:
    void mark(const positional_reader* reader, dump_side side) {
        const std::lock_guard<std::mutex> lock(mutex_);
        sides_[reader] = side;
    }
    dump_side take(const positional_reader* reader) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sides_.find(reader);
        if (found == sides_.end()) return dump_side::a;
        const dump_side side = found->second;
        sides_.erase(found);
        return side;
    }

  private:
    std::mutex mutex_;
    std::map<const positional_reader*, dump_side> sides_;
};

class marking_plan final : public scan_plan {
  public:
    // `side` fixed: every file is that dump's; else the first file is A's, the next B's.
    marking_plan(scan_plan& inner, side_marks& marks, std::optional<dump_side> side,
                 std::shared_ptr<scan_plan> owned = nullptr)
        : inner_(inner), marks_(marks), side_(side), owned_(std::move(owned)) {}

    std::optional<planned_file> next_file() override {
        std::optional<planned_file> file = inner_.next_file();
        if (!file) return file;
        const dump_side side = side_ ? *side_ : (handed_++ == 0 ? dump_side::a : dump_side::b);
        if (file->reader) marks_.mark(file->reader.get(), side);
        if (file->members) {
            auto members = file->members;
            file->members = std::make_shared<marking_plan>(*members, marks_, side, members);
        }
        return file;
    }

  private:
    scan_plan& inner_;
    side_marks& marks_;
    std::optional<dump_side> side_;
    std::shared_ptr<scan_plan> owned_;
    std::size_t handed_ = 0;
};

struct compare_scratch final : render_scratch {
    sha256_digest digest;
    aligned_buffer buffer{digest_piece_size};
};

// For each header: its entry, with the digest of every piece of every part the file
// holds. In a stream the bytes are waited for: all of them lie within its reach.
class compare_renderer final : public header_renderer {
  public:
    void render(const found_in_range& found, rendered_texts& into) const override {
        const image_record image = decode_image(found.header, found.offset, found.file.size());
        const part_layout layout = layout_of(image);
        const auto pieces = static_cast<std::uint32_t>(digested_pieces(layout));
        std::size_t at = begin_entry(into.report, found.offset, found.header.data(), pieces);
        if (!into.scratch) into.scratch = std::make_unique<compare_scratch>();
        auto& scratch = static_cast<compare_scratch&>(*into.scratch);
        if (!reads_parts(layout)) {
            digest_part(found, layout[0], scratch, into.report, at);
            return;
        }
        if (!found.file.size_known()) found.file.wait_for(found.offset + extent_of(layout));
        for (const part_span& span : layout)
            at = digest_part(found, span, scratch, into.report, at);
    }

  private:
    // The digests of the part's pieces from `at` in `into`; pieces the file does not
    // hold whole are left zero. Returns where the next part's go.
    static std::size_t digest_part(const found_in_range& found, const part_span& span,
                                   compare_scratch& scratch, std::string& into, std::size_t at) {
        const std::uint64_t pieces = pieces_in(span);
        const std::size_t room = scratch.buffer.size() / piece_size * piece_size;
        std::uint64_t done = 0;
        while (done < pieces) {
            const part_span first = piece_of(span, done);
            const std::uint64_t wanted = std::min<std::uint64_t>(span.end - first.start, room);
            const read_outcome got =
                found.file.read_up_to(found.offset + first.start, scratch.buffer.data(),
                                      static_cast<std::size_t>(wanted));
            std::uint64_t k = done;
            for (; k < pieces; ++k) {
                const part_span piece = piece_of(span, k);
                const std::uint64_t from = piece.start - first.start;
                if (piece.end - first.start > got.bytes) break;
                scratch.digest.update(scratch.buffer.data() + from,
                                      static_cast<std::size_t>(piece.size()));
                const sha256_bytes sum = scratch.digest.finish();
                std::memcpy(into.data() + at + k * sizeof(piece_digest), sum.data(),
                            sizeof(piece_digest));
            }
            if (got.bytes < wanted) break;  // the end of the file, or unreadable bytes
            done = k;
        }
        return at + static_cast<std::size_t>(pieces) * sizeof(piece_digest);
    }
};

// Where one dump's step came from, for its records and messages.
struct step_source {
    std::string_view path;
    const std::vector<std::string>* member = nullptr;
};

class trouble_report {
  public:
    trouble_report(text_writer& out, text_writer& err, bool json)
        : out_(out), err_(err), json_(json) {}

    void say(const step_source& source, error_kind kind, std::string_view message,
             std::optional<std::uint64_t> offset = std::nullopt,
             std::optional<std::uint64_t> length = std::nullopt) {
        ++count_;
        if (json_) {
            line_.clear();
            append_error_record(line_, record_source{source.path, source.member}, kind, message,
                                offset, length);
            out_.put(line_);
            return;
        }
        const bool named = source.member != nullptr && !source.member->empty();
        std::string names;
        if (named) {
            for (const std::string& name : *source.member) {
                if (!names.empty()) names += '/';
                names += name;
            }
        }
        if (offset) {
            if (named) {
                err_.print(text::trouble_in_member_at, source.path, names, message, *offset);
            } else {
                err_.print(text::trouble_at, source.path, message, *offset);
            }
        } else if (named) {
            err_.print(text::trouble_in_member, source.path, names, message);
        } else {
            err_.print(text::trouble, source.path, message);
        }
        err_.flush();
    }
    std::uint64_t count() const { return count_; }

  private:
    text_writer& out_;
    text_writer& err_;
    bool json_;
    std::string line_;
    std::uint64_t count_ = 0;
};

// Takes the scan's steps in order: each file's start, its ranges' entries, its end.
class dump_collector {
  public:
    dump_collector(dump_store& a, dump_store& b, side_marks& marks, trouble_report& trouble)
        : stores_{&a, &b}, marks_(marks), trouble_(trouble) {}

    void take(const scan_step& step) {
        if (step.starts_file) start_file(*step.file, step.file_size);
        if (step.range != nullptr && current_ != nullptr) take_range(*step.range, *step.texts);
        if (step.ends_file && current_ != nullptr) end_file(step);
    }

  private:
    void start_file(const planned_file& file, std::uint64_t size) {
        const member_context* member = member_of(file);
        const bool named = member != nullptr && member->in_member;
        source_ = {file.path, named ? &member->names : nullptr};
        current_ = nullptr;
        if (!file.reader) {
            const bool unpack = member != nullptr && member->unpack_error;
            trouble_.say(source_, unpack ? error_kind::unpack : error_kind::open, file.open_error);
            return;
        }
        current_ = stores_[static_cast<std::size_t>(marks_.take(file.reader.get()))];
        dump_input input;
        input.path = file.path;
        input.in_member = named;
        if (named) input.member = member->names;
        current_->add_input(std::move(input));
        stream_ = file.streamed ? dynamic_cast<stream_spool*>(file.reader.get()) : nullptr;
        (void)size;
    }

    void take_range(const range_result& range, const rendered_texts& texts) {
        in_file_order(
            range,
            [&](std::size_t from, std::size_t to) {
                show_unreadable(joiner_.take());
                current_->add_entries(texts.reports(from, to));
            },
            [&](const unreadable_run& run) { show_unreadable(joiner_.add(run)); });
    }

    void end_file(const scan_step& step) {
        show_unreadable(joiner_.take());
        std::uint64_t size = step.file_size;
        if (stream_ != nullptr) {
            size = stream_->held();
            const std::optional<std::uint64_t> failed = stream_->failed_at();
            const std::string why = stream_->failure_text();
            if (failed && why.empty()) {
                trouble_.say(source_, error_kind::read, text::stream_failed, *failed, 0);
            } else if (failed) {
                trouble_.say(source_, error_kind::unpack, why, *failed);
            }
        }
        current_->last_input().size = size;
        stream_ = nullptr;
        current_ = nullptr;
    }

    void show_unreadable(const std::optional<unreadable_run>& run) {
        if (!run) return;
        trouble_.say(source_, error_kind::read, text::read_message, run->offset, run->length);
    }

    dump_store* stores_[2];
    side_marks& marks_;
    trouble_report& trouble_;
    dump_store* current_ = nullptr;
    stream_spool* stream_ = nullptr;
    step_source source_{};
    unreadable_joiner joiner_;
};

// One side of a pair, loaded from its store.
struct loaded_image {
    std::vector<std::uint8_t> buffer;
    image_entry_view entry;
    image_record record;
    part_layout layout{};
    std::uint64_t held = 0;  // of the image's first bytes, in its file and read
    description_fields fields;

    void load(dump_store& store, std::size_t index) {
        entry = store.load(index, buffer);
        const std::uint64_t size = store.input_of(index).size;
        record = decode_image(header_block(entry.header), entry.offset, size);
        layout = layout_of(record);
        const std::uint64_t in_file = size > entry.offset ? size - entry.offset : 0;
        const std::uint64_t read = reads_parts(layout) ? extent_of(layout) : header_block::size;
        held = std::min(in_file, read);
        fields.collect(record);
    }

    // The digests of each part in turn; only the header's when the parts were not read.
    part_side side(std::size_t part) const {
        part_side s{layout[part], nullptr, held};
        if (part != 0 && !reads_parts(layout)) return s;
        std::size_t skip = 0;
        for (std::size_t i = 0; i < part; ++i) skip += pieces_in(layout[i]);
        s.digests = entry.digests + skip;
        return s;
    }
};

compared_image place_of(const dump_store& store, std::size_t index, const image_record& record) {
    const dump_input& input = store.input_of(index);
    return {input.path, input.in_member ? &input.member : nullptr, &record};
}

std::vector<std::vector<std::string>> names_of(const dump_store& store) {
    std::vector<std::vector<std::string>> names;
    for (const dump_input& input : store.inputs()) names.push_back(input.member);
    return names;
}

// The comparison printed for scripts, one record a line.
class comparison_json final : public comparison_printer {
  public:
    explicit comparison_json(text_writer& out) : out_(out) {}
    void pair(const pair_comparison& pair) override {
        line_.clear();
        append_pair_record(line_, pair);
        out_.put(line_);
    }
    void only(dump_side side, const compared_image& image) override {
        line_.clear();
        append_only_record(line_, side, image);
        out_.put(line_);
    }
    void summary(const comparison_counts& counts) override {
        line_.clear();
        append_comparison_summary(line_, counts);
        out_.put(line_);
    }

  private:
    text_writer& out_;
    std::string line_;
};

comparison_counts compare_dumps(dump_store& a, dump_store& b, comparison_printer& printer) {
    const input_groups groups = group_inputs(names_of(a), names_of(b));
    const image_pairing pairing = pair_images(a.keys(groups.a), b.keys(groups.b));
    comparison_counts counts;
    loaded_image left;
    loaded_image right;
    std::vector<field_change> changes;
    for (const image_pairing::pair& p : pairing.pairs) {
        left.load(a, p.a);
        right.load(b, p.b);
        pair_comparison pair;
        pair.a = place_of(a, p.a, left.record);
        pair.b = place_of(b, p.b, right.record);
        diff_fields(left.fields.fields(), right.fields.fields(), changes);
        pair.fields = &changes;
        for (std::size_t i = 0; i < part_count; ++i) {
            pair.parts[i] = compare_part(left.side(i), right.side(i));
        }
        ++counts.pairs;
        ++(pair.same() ? counts.same : counts.differ);
        printer.pair(pair);
    }
    for (const std::size_t i : pairing.only_a) {
        left.load(a, i);
        printer.only(dump_side::a, place_of(a, i, left.record));
        ++counts.only_a;
    }
    for (const std::size_t i : pairing.only_b) {
        right.load(b, i);
        printer.only(dump_side::b, place_of(b, i, right.record));
        ++counts.only_b;
    }
    printer.summary(counts);
    return counts;
}

}  // namespace

// The options before the first path; a value given apart ("--jobs 4") may look like a
// path, which only ends the look early.
template <typename Visit>
void for_each_option(const std::vector<std::string>& args, Visit&& visit) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" || arg.empty() || arg[0] != '-' || arg == "-") return;
        visit(arg);
    }
}

bool asks_for_compare(const std::vector<std::string>& args) {
    bool asked = false;
    for_each_option(args, [&](std::string_view arg) { asked = asked || arg == "--compare"; });
    return asked;
}

std::string compare_option_conflict(const std::vector<std::string>& args) {
    std::string conflict;
    for_each_option(args, [&](std::string_view arg) {
        for (const char* name : foreign_options) {
            if (conflict.empty() && names_option(arg, name))
                conflict = text::not_with + std::string(name);
        }
    });
    return conflict;
}

std::string compare_usage_problem(const scripting_options& options) {
    if (options.help || options.version) return {};
    const std::size_t n = options.paths.size();
    if (n == 0) return text::needs_two;
    if (n == 1) return text::needs_b;
    if (n > 2) return text::only_two + std::to_string(n);
    if (options.paths[0] == "-" && options.paths[1] == "-") return text::one_standard_input;
    return {};
}

int compare_usage_error(console_streams& streams, const std::string& message) {
    text_writer err(streams.err);
    err.print(usage_text::usage_error, message);
    err.print(usage_text::compare);
    return status::trouble;
}

int run_compare(const scripting_options& options, console_streams& streams) {
    progress_erasing_sink console(streams.out);
    text_writer out(console);
    text_writer err(streams.err);
    const std::size_t jobs = options.jobs != 0 ? options.jobs : processor_count();
    work_pool pool(jobs > 1 ? jobs : 0);
    ordered_scan::settings how;
    how.slots = 2 * jobs + 2 < most_slots ? 2 * jobs + 2 : most_slots;
    how.range_blocks = 512;
    // Both dumps are read at once: B is searched while A's results are taken.
    how.open_streams = jobs > 2 ? jobs : 2;
    how.stream_ranges = stream_ranges;
    how.ahead_slots = jobs > 1 ? how.slots : 0;
    how.ahead_bytes = ahead_bytes;
    how.release_early = true;
    spool_geometry geometry;
    geometry.range_bytes = how.range_blocks * block_size;
    geometry.ranges_in_flight = how.slots;
    dump_plan dumps(options.paths, geometry);
    spool_geometry member_geometry = geometry;
    if (member_geometry.ranges_in_flight > member_ring_ranges)
        member_geometry.ranges_in_flight = member_ring_ranges;
    member_geometry.rings = std::make_shared<ring_pool>(jobs);
    container_plan containers(dumps, options.max_depth, member_geometry);
    scan_plan& files = options.decompress ? static_cast<scan_plan&>(containers) : dumps;
    side_marks marks;
    marking_plan plan(files, marks, std::nullopt);
    compare_renderer renderer;
    ordered_scan scan(plan, renderer, pool, how);
    dump_store a(store_memory);
    dump_store b(store_memory);
    trouble_report trouble(out, err, options.json);
    dump_collector collector(a, b, marks, trouble);
    scan_step step;
    for (;;) {
        if (platform::interrupted() || out.failed()) break;
        const ordered_scan::status got = scan.next(step, wait_ms);
        if (got == ordered_scan::status::finished) break;
        if (got == ordered_scan::status::waiting) continue;
        collector.take(step);
        scan.release();
    }
    scan.stop();
    if (platform::interrupted() || out.failed()) return finish_run(streams, out, status::trouble);
    comparison_text person(out, streams.out.is_interactive());
    comparison_json scripts(out);
    if (!options.json) {
        person.dumps(platform::console_text(options.paths[0].c_str()),
                     platform::console_text(options.paths[1].c_str()));
    }
    comparison_printer& printer = options.json ? static_cast<comparison_printer&>(scripts) : person;
    const comparison_counts counts = compare_dumps(a, b, printer);
    if (a.failed() || b.failed())
        trouble.say({options.paths[0]}, error_kind::read, text::store_failed);
    if (trouble.count() != 0) return finish_run(streams, out, status::trouble);
    const bool all_same = counts.differ == 0 && counts.only_a == 0 && counts.only_b == 0;
    return finish_run(streams, out, all_same ? status::same : status::differ);
}

}  // namespace zorvane
