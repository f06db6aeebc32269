// The comparison's run: one ordered scan over both dumps; then the images are paired,
// their parts compared many pairs at once, and the pairs printed in order.
#include "driver/compare_run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "compare/comparison.h"
#include "compare/field_diff.h"
#include "compare/pairing.h"
#include "driver/compare_plan.h"
#include "driver/compare_renderer.h"
#include "driver/compare_store.h"
#include "driver/container_plan.h"
#include "driver/pair_compare.h"
#include "driver/usage_text.h"
#include "map/compare_page.h"
#include "platform/files.h"
#include "report/comparison_text.h"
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
constexpr const char* member_separator = "/";
constexpr const char* read_message = "unreadable data: the device reported an I/O error";
constexpr const char* reread_message = "could not be read again to compare its images";
constexpr const char* stream_failed = "the stream could not be read to its end";
constexpr const char* store_failed = "the temporary file of the comparison failed";
}  // namespace text

namespace status {
constexpr int same = 0;
constexpr int differ = 1;
constexpr int trouble = 2;
}  // namespace status

// The options of the scripting interface that mean nothing to a comparison.
constexpr const char* foreign_options[] = {"--sha256", "--files0-from", "--catalog", "--rescan"};
// The options whose value may come as the next argument.
constexpr const char* valued_options[] = {"--jobs", "--max-depth", "--files0-from", "--catalog"};

constexpr std::size_t most_slots = 32;
constexpr std::size_t stream_ranges = 4;
constexpr std::size_t stream_ring_ranges = 8;
constexpr unsigned wait_ms = 100;
// What each dump's entries may hold in memory before they go on in a temporary file.
constexpr std::size_t store_memory = 4 * 1024 * 1024;
// B's results searched ahead of A's being taken stay a few megabytes.
constexpr std::size_t ahead_bytes = 8 * 1024 * 1024;

bool names_option(std::string_view arg, std::string_view name) {
    return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                           arg[name.size()] == '=');
}

// The options before the first path.
template <typename Visit>
void for_each_option(const std::vector<std::string>& args, Visit&& visit) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" || arg.empty() || arg[0] != '-' || arg == "-") return;
        visit(arg);
    }
}

// Where a message about one input points: the dump's path and its member names.
struct input_place {
    std::string_view path;
    const std::vector<std::string>* member = nullptr;
};

// Trouble, as the scripting interface reports it: error records with --json, lines on
// standard error without.
class trouble_report {
  public:
    trouble_report(text_writer& out, text_writer& err, bool json)
        : out_(out), err_(err), json_(json) {}

    void say(const input_place& place, error_kind kind, std::string_view message,
             std::optional<std::uint64_t> offset = std::nullopt,
             std::optional<std::uint64_t> length = std::nullopt) {
        ++count_;
        if (json_) {
            line_.clear();
            append_error_record(line_, record_source{place.path, place.member}, kind, message,
                                offset, length);
            out_.put(line_);
            return;
        }
        names_.clear();
        if (place.member != nullptr) {
            for (const std::string& name : *place.member) {
                if (!names_.empty()) names_ += text::member_separator;
                names_ += name;
            }
        }
        const bool named = !names_.empty();
        if (offset && named) {
            err_.print(text::trouble_in_member_at, place.path, names_, message, *offset);
        } else if (offset) {
            err_.print(text::trouble_at, place.path, message, *offset);
        } else if (named) {
            err_.print(text::trouble_in_member, place.path, names_, message);
        } else {
            err_.print(text::trouble, place.path, message);
        }
        err_.flush();
    }
    std::uint64_t count() const { return count_; }

  private:
    text_writer& out_;
    text_writer& err_;
    bool json_;
    std::string line_;
    std::string names_;
    std::uint64_t count_ = 0;
};

// Takes the scan's steps in order: each file's start, its ranges' entries, its end.
class dump_collector {
  public:
    dump_collector(dump_store& a, dump_store& b, side_marks& marks, trouble_report& trouble)
        : stores_{&a, &b}, marks_(marks), trouble_(trouble) {}

    void take(const scan_step& step) {
        if (step.starts_file) start_file(*step.file);
        if (step.range != nullptr && current_ != nullptr) take_range(*step.range, *step.texts);
        if (step.ends_file && current_ != nullptr) end_file(step);
    }

  private:
    void start_file(const planned_file& file) {
        const member_context* member = member_of(file);
        const bool named = member != nullptr && member->in_member;
        place_ = {file.path, named ? &member->names : nullptr};
        current_ = nullptr;
        if (!file.reader) {
            const bool unpack = member != nullptr && member->unpack_error;
            trouble_.say(place_, unpack ? error_kind::unpack : error_kind::open, file.open_error);
            return;
        }
        current_ = stores_[static_cast<std::size_t>(marks_.take(file.reader.get()))];
        dump_input input;
        input.path = file.path;
        input.in_member = named;
        if (named) input.member = member->names;
        stream_ = file.streamed ? dynamic_cast<stream_spool*>(file.reader.get()) : nullptr;
        if (!file.streamed) input.file = file.reader;
        current_->add_input(std::move(input));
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
                trouble_.say(place_, error_kind::read, text::stream_failed, *failed, 0);
            } else if (failed) {
                trouble_.say(place_, error_kind::unpack, why, *failed);
            }
        }
        current_->last_input().size = size;
        stream_ = nullptr;
        current_ = nullptr;
    }

    void show_unreadable(const std::optional<unreadable_run>& run) {
        if (!run) return;
        trouble_.say(place_, error_kind::read, text::read_message, run->offset, run->length);
    }

    dump_store* stores_[2];
    side_marks& marks_;
    trouble_report& trouble_;
    dump_store* current_ = nullptr;
    stream_spool* stream_ = nullptr;
    input_place place_{};
    unreadable_joiner joiner_;
};

const std::vector<std::string>* names_in(const planned_file& file) {
    const member_context* member = member_of(file);
    return member != nullptr && member->in_member ? &member->names : nullptr;
}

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

// Pairs a batch at a time: the pool compares their parts, then they are printed in
// order, so the output is the same whatever the number of threads.
class dump_comparison {
  public:
    dump_comparison(dump_store& a, dump_store& b, work_pool& pool, comparison_printer& printer,
                    trouble_report& trouble)
        : a_(a), b_(b), batch_(pool), printer_(printer), trouble_(trouble) {}

    comparison_counts run() {
        const input_groups groups = group_inputs(names_of(a_), names_of(b_));
        const image_pairing pairing = pair_images(a_.keys(groups.a), b_.keys(groups.b));
        const std::vector<image_pairing::pair>& pairs = pairing.pairs;
        for (std::size_t from = 0; from < pairs.size(); from += batch_.size()) {
            if (platform::interrupted()) return counts_;
            const std::size_t count = std::min(batch_.size(), pairs.size() - from);
            for (std::size_t i = 0; i < count; ++i) {
                batch_.job(i).a.load(a_, pairs[from + i].a);
                batch_.job(i).b.load(b_, pairs[from + i].b);
            }
            batch_.run(count);
            for (std::size_t i = 0; i < count; ++i) show_pair(batch_.job(i), pairs[from + i]);
        }
        if (platform::interrupted()) return counts_;
        loaded_image& one = batch_.job(0).a;
        for (const std::size_t i : pairing.only_a) {
            one.load(a_, i);
            printer_.only(dump_side::a, place_of(a_, i, one.record));
            ++counts_.only_a;
        }
        for (const std::size_t i : pairing.only_b) {
            one.load(b_, i);
            printer_.only(dump_side::b, place_of(b_, i, one.record));
            ++counts_.only_b;
        }
        printer_.summary(counts_);
        return counts_;
    }

  private:
    void show_pair(const pair_job& job, const image_pairing::pair& p) {
        pair_comparison pair;
        pair.a = place_of(a_, p.a, job.a.record);
        pair.b = place_of(b_, p.b, job.b.record);
        diff_fields(job.a.fields.fields(), job.b.fields.fields(), changes_);
        pair.fields = &changes_;
        pair.parts = job.parts;
        ++counts_.pairs;
        ++(pair.same() ? counts_.same : counts_.differ);
        printer_.pair(pair);
        if (job.read_failed) {
            const compared_image& place = job.a.file != nullptr ? pair.a : pair.b;
            trouble_.say({place.path, place.member}, error_kind::read, text::reread_message);
        }
    }

    dump_store& a_;
    dump_store& b_;
    pair_batch batch_;
    comparison_printer& printer_;
    trouble_report& trouble_;
    comparison_counts counts_;
    std::vector<field_change> changes_;
};

}  // namespace

bool asks_for_compare(const std::vector<std::string>& args) {
    bool asked = false;
    for_each_option(args, [&](std::string_view arg) { asked = asked || arg == "--compare"; });
    return asked;
}

std::optional<std::vector<std::string>> options_before_dumps(const std::vector<std::string>& args) {
    std::vector<std::string> options{args.front()};
    std::vector<std::string> dumps;
    bool option_after_dump = false;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') {
            dumps.push_back(arg);
            continue;
        }
        option_after_dump = option_after_dump || !dumps.empty();
        options.push_back(arg);
        const bool takes_value = std::any_of(std::begin(valued_options), std::end(valued_options),
                                             [&](const char* name) { return arg == name; });
        if (takes_value && i + 1 < args.size()) options.push_back(args[++i]);
    }
    if (!option_after_dump) return std::nullopt;
    options.emplace_back("--");
    options.insert(options.end(), dumps.begin(), dumps.end());
    if (i < args.size())
        options.insert(options.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       args.end());
    return options;
}

std::string compare_option_conflict(const std::vector<std::string>& args) {
    std::string conflict;
    for_each_option(args, [&](std::string_view arg) {
        for (const char* name : foreign_options) {
            if (conflict.empty() && names_option(arg, name)) {
                conflict = text::not_with + std::string(name);
            }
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
    how.keep_headers = how.find_fills = options.html;
    // A stream's ring holds a few ranges and the image bytes past them that its digests
    // need: up to the top of the save window.
    spool_geometry geometry;
    geometry.range_bytes = how.range_blocks * block_size;
    geometry.ranges_in_flight = std::min(how.slots, stream_ring_ranges);
    dump_plan dumps(options.paths, geometry);
    spool_geometry member_geometry = geometry;
    member_geometry.rings = std::make_shared<ring_pool>(jobs);
    container_plan containers(dumps, options.max_depth, member_geometry);
    scan_plan& files = options.decompress ? static_cast<scan_plan&>(containers) : dumps;
    side_marks marks;
    marking_plan plan(files, marks);
    const compare_renderer renderer;
    dump_store a(store_memory);
    dump_store b(store_memory);
    std::optional<map::compare_page> page;
    if (options.html) page.emplace(out, options.paths[0], options.paths[1]);
    trouble_report trouble(page ? page->records() : out, err, options.json || page);
    {
        ordered_scan scan(plan, renderer, pool, how);
        dump_collector collector(a, b, marks, trouble);
        scan_step step;
        for (;;) {
            if (platform::interrupted() || out.failed()) break;
            const ordered_scan::status got = scan.next(step, wait_ms);
            if (got == ordered_scan::status::finished) break;
            if (got == ordered_scan::status::waiting) continue;
            collector.take(step);
            if (page) page->take(step, {step.file->path, names_in(*step.file)});
            scan.release();
        }
        scan.stop();
    }
    if (platform::interrupted() || out.failed()) return finish_run(streams, out, status::trouble);
    comparison_text person(
        out, streams.out.is_interactive() ? report_target::terminal : report_target::file);
    comparison_json scripts(out);
    if (!options.json && !page) {
        person.dumps(platform::console_text(options.paths[0].c_str()),
                     platform::console_text(options.paths[1].c_str()));
    }
    comparison_printer& printer = page           ? *page
                                  : options.json ? static_cast<comparison_printer&>(scripts)
                                                 : person;
    const comparison_counts counts = dump_comparison(a, b, pool, printer, trouble).run();
    if (platform::interrupted()) return finish_run(streams, out, status::trouble);
    if (a.failed() || b.failed()) {
        trouble.say({options.paths[0]}, error_kind::read, text::store_failed);
    }
    if (page) page->finish();
    if (trouble.count() != 0) return finish_run(streams, out, status::trouble);
    const bool all_same = counts.differ == 0 && counts.only_a == 0 && counts.only_b == 0;
    return finish_run(streams, out, all_same ? status::same : status::differ);
}

}  // namespace zorvane
