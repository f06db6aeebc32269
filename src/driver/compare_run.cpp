// The comparison's run: one ordered scan over both dumps; then the images are paired,
// their parts compared many pairs at once, and the pairs printed in order.
#include "driver/compare_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "compare/comparison.h"
#include "compare/field_diff.h"
#include "compare/pairing.h"
#include "driver/compare_bytes.h"
#include "driver/compare_plan.h"
#include "driver/compare_renderer.h"
#include "driver/compare_sort.h"
#include "driver/compare_store.h"
#include "driver/container_plan.h"
#include "driver/pair_compare.h"
#include "driver/usage_text.h"
#include "io/byte_sink.h"
#include "map/compare_page.h"
#include "platform/files.h"
#include "platform/stream_input.h"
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
constexpr const char* one_fifo = "--compare reads a FIFO for one dump only: A and B are one FIFO";
// Standard input as a path, to ask what it is.
constexpr const char* standard_input_path = "/dev/stdin";
constexpr const char* trouble = "zorvane: %s: %s\n";
constexpr const char* trouble_in_member = "zorvane: %s (%s): %s\n";
constexpr const char* trouble_at = "zorvane: %s: %s at 0x%X\n";
constexpr const char* trouble_in_member_at = "zorvane: %s (%s): %s at 0x%X\n";
constexpr const char* member_separator = "/";
constexpr const char* read_message = "unreadable data: the device reported an I/O error";
constexpr const char* reread_message = "could not be read again to compare its images";
constexpr const char* stream_failed = "the stream could not be read to its end";
constexpr const char* store_failed = "the temporary file of the comparison failed: ";
}  // namespace text

namespace status {
// Trouble outranks a difference: once something was reported, the status is 2 whatever the pairs
// showed.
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
constexpr std::size_t store_memory = 2 * 1024 * 1024;
// B's results searched ahead of A's being taken stay a few megabytes.
constexpr std::size_t ahead_bytes = 8 * 1024 * 1024;

// The name must be the whole argument or be followed by "=": "--catalog=x" matches "--catalog",
// "--catalogs" does not. The size test comes first so that the character after the name exists.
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

// Whether the two dumps are one FIFO (or pipe), which both sides would read from and
// split between them: by its identity, so that two names of it are found too.
bool one_fifo_twice(const std::string& a, const std::string& b) {
    const auto named = [](const std::string& path) {
        return path == "-" ? std::string(text::standard_input_path) : path;
    };
    const std::string path_a = named(a);
    const std::string path_b = named(b);
    if (!platform::names_fifo(path_a.c_str()) || !platform::names_fifo(path_b.c_str())) {
        return false;
    }
    return platform::identity_of(path_a.c_str()).same_place(platform::identity_of(path_b.c_str()));
}

// Where a message about one input points: the dump's path and its member names.
struct input_place {
    // A view and a pointer: the path and the names belong to someone else and must outlive the
    // place.
    std::string_view path;
    const std::vector<std::string>* member = nullptr;
};

// Trouble, as the scripting interface reports it: error records with --json, lines on
// standard error without.
class trouble_report {
  public:
    trouble_report(text_writer& out, text_writer& err, bool json)
        : out_(out), err_(err), json_(json) {}

    // Counts the report in either form, as run_compare takes its status from the count. The offset
    // chooses the shape of the plain line; the length goes into the JSON record only.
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
                // Nested names are joined from the outside in: "x.tar" and "fw.bin" become
                // "x.tar/fw.bin". The test keeps a separator from coming first.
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

    // The three tests are independent, so a single step can start a file, bring a range and end
    // the file, in that order. A file without a reader leaves current_ null, and its ranges and
    // its end are then passed over.
    void take(const scan_step& step) {
        if (step.starts_file) start_file(*step.file);
        if (step.range != nullptr && current_ != nullptr) take_range(*step.range, *step.texts);
        if (step.ends_file && current_ != nullptr) end_file(step);
    }

  private:
    void start_file(const planned_file& file) {
        const member_context* member = member_of(file);
        const bool named = member != nullptr && member->in_member;
        // place_ points into the planned file, which therefore has to stay alive until end_file
        // has reported its last trouble.
        place_ = {file.path, named ? &member->names : nullptr};
        // Cleared before the reader is tested, so that a file that did not open cannot add to the
        // store of the one before it.
        current_ = nullptr;
        if (!file.reader) {
            const bool unpack = member != nullptr && member->unpack_error;
            trouble_.say(place_, unpack ? error_kind::unpack : error_kind::open, file.open_error);
            return;
        }
        // To be done once for each reader, since take drops the mark. The side's numeric value is
        // the index, so stores_ must hold A and B in the order of dump_side.
        current_ = stores_[static_cast<std::size_t>(marks_.take(file.reader.get()))];
        dump_input input;
        input.path = file.path;
        input.in_member = named;
        if (named) input.member = member->names;
        // Borrowed from the planned file and dropped in end_file. It stays null for an ordinary
        // file, whose size then comes from the step.
        stream_ = file.streamed ? dynamic_cast<stream_spool*>(file.reader.get()) : nullptr;
        // Only an ordinary file's reader is kept for reading parts later; a stream's input has
        // none, and its images are compared by the digests in their entries.
        if (!file.streamed) input.file = file.reader;
        current_->add_input(std::move(input));
    }

    void take_range(const range_result& range, const rendered_texts& texts) {
        in_file_order(
            range,
            [&](std::size_t from, std::size_t to) {
                // Taken before the entries are added, so that an unreadable run still held by the
                // joiner is reported ahead of them.
                show_unreadable(joiner_.take());
                current_->add_entries(texts.reports(from, to));
            },
            [&](const unreadable_run& run) { show_unreadable(joiner_.add(run)); });
    }

    void end_file(const scan_step& step) {
        // The last run may still be held by the joiner. It has to come out while place_ names this
        // file, or it would be reported under the next one.
        show_unreadable(joiner_.take());
        std::uint64_t size = step.file_size;
        if (stream_ != nullptr) {
            // For a stream, the size is what the spool held by its end, and replaces the size
            // given by the step.
            size = stream_->held();
            const std::optional<std::uint64_t> failed = stream_->failed_at();
            const std::string why = stream_->failure_text();
            // A failure without a text of its own is reported as a read error with length 0; one
            // with a text is an unpacking error and carries that text.
            if (failed && why.empty()) {
                trouble_.say(place_, error_kind::read, text::stream_failed, *failed, 0);
            } else if (failed) {
                trouble_.say(place_, error_kind::unpack, why, *failed);
            }
        }
        // This is the input start_file added, which holds only as long as one file ends before the
        // next begins.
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

compared_image place_of(const loaded_image& image) {
    const dump_input& input = *image.input;
    return {input.path, input.in_member ? &input.member : nullptr, &image.record};
}

// One list for each input, in the store's order, empty for an input that is no member. The
// positions matter: the group numbers made from them are looked up by input number.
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

// The printer of the run's form, writing to `out`.
class chosen_printer {
  public:
    chosen_printer(text_writer& out, bool json, report_target target)
        : person_(out, target), scripts_(out), json_(json) {}
    comparison_printer& get() {
        return json_ ? static_cast<comparison_printer&>(scripts_) : person_;
    }
    comparison_text& person() { return person_; }

  private:
    comparison_text person_;
    comparison_json scripts_;
    bool json_;
};

// A pool thread's printer: it writes a pair's text into the pair's job, so that the
// pairs are formatted side by side and go out in order.
struct job_printer {
    job_printer(bool json, report_target target) : printer(writer, json, target) {}
    bool quiet = false;  // the pairs go out as values, not as this text
    string_append_sink sink;
    text_writer writer{sink, 16 * 1024};
    chosen_printer printer;
};

struct paired_refs {
    image_ref a;
    image_ref b;
};
struct by_a_order {
    bool operator()(const paired_refs& x, const paired_refs& y) const { return x.a.seq < y.a.seq; }
};
struct by_order {
    bool operator()(const image_ref& x, const image_ref& y) const { return x.seq < y.seq; }
};
using key_sort = record_sort<keyed_image, key_then_order>;
using pair_sort = record_sort<paired_refs, by_a_order>;
using only_sort = record_sort<image_ref, by_order>;

// Pairs the images of the two dumps with neither's list in memory: each side sorted by
// key, the two merged, and what that gives sorted back into the dumps' orders. Then the
// pairs are compared and formatted a batch at a time on the pool and printed in order,
// so the output is the same whatever the number of threads.
class dump_comparison {
  public:
    // `in_order`: a printer that takes each pair as values, in order, on this thread (the
    // map); the pairs' text is then not made.
    dump_comparison(dump_store& a, dump_store& b, compare_bytes& stream_bytes, work_pool& pool,
                    trouble_report& trouble, bool json, report_target target,
                    comparison_printer* in_order = nullptr)
        : a_(a),
          b_(b),
          stream_bytes_(stream_bytes),
          batch_(pool,
                 [this](pair_job* jobs, std::size_t n, pair_scratch& scratch, std::size_t slot) {
                     fetch_headers(jobs, n, scratch);
                     for (std::size_t i = 0; i < n; ++i)
                         compare_pair(jobs[i], scratch, *printers_[slot]);
                 }),
          trouble_(trouble),
          in_order_printer_(in_order),
          pairs_(sort_memory),
          only_a_(sort_memory),
          only_b_(sort_memory) {
        for (std::size_t i = 0; i < batch_.threads(); ++i) {
            printers_.push_back(std::make_unique<job_printer>(json, target));
            printers_.back()->quiet = in_order != nullptr;
        }
    }

    // Pairs the images; the temporary file's failure when that failed, else nothing.
    std::optional<std::string> pair() {
        groups_ = group_inputs(names_of(a_), names_of(b_));
        in_order_ = in_the_same_order();
        if (!in_order_) sort_pairs();
        return failure();
    }

    // Prints what pair() found; the counts, or nothing when the run was cut short.
    std::optional<comparison_counts> print(comparison_printer& printer, text_writer& out) {
        std::size_t set = 0;
        std::size_t count = fill(set);
        while (count != 0) {
            if (platform::interrupted() || lost()) return std::nullopt;
            batch_.start(set, count);
            const std::size_t next_count = fill(1 - set);
            batch_.wait();
            for (std::size_t i = 0; i < count; ++i) show_pair(out, batch_.job(set, i));
            set = 1 - set;
            count = next_count;
        }
        if (pairs_.failed() || platform::interrupted()) return std::nullopt;
        if (!print_only(printer, dump_side::a, a_, only_a_)) return std::nullopt;
        if (!print_only(printer, dump_side::b, b_, only_b_)) return std::nullopt;
        printer.summary(counts_);
        return counts_;
    }

    // The temporary file's failure once printing began, when it failed.
    std::optional<std::string> failure() const {
        if (!sort_failure_.empty()) return sort_failure_;
        for (const auto* sort : {&pairs_.failure(), &only_a_.failure(), &only_b_.failure()}) {
            if (!sort->empty()) return *sort;
        }
        if (a_.failed()) return a_.failure();
        if (b_.failed()) return b_.failure();
        if (stream_bytes_.failed()) return stream_bytes_.failure();
        return std::nullopt;
    }

  private:
    // The sorts keep a few megabytes each in memory; the rest waits in their files.
    static constexpr std::size_t sort_memory = 2 * 1024 * 1024;
    // The entries a batch reads from the stores.
    static constexpr std::size_t batch_bytes = 4 * 1024 * 1024;

    bool lost() const { return a_.failed() || b_.failed() || stream_bytes_.failed(); }

    // Reads the next pairs into a set of jobs; how many.
    std::size_t fill(std::size_t set) {
        std::size_t count = 0;
        std::size_t bytes = 0;
        paired_refs next;
        for (; count < batch_.size() && bytes < batch_bytes && next_pair(next); ++count) {
            pair_job& job = batch_.job(set, count);
            job.a.read(a_, next.a);
            job.b.read(b_, next.b);
            job.a.stream_bytes = &stream_bytes_;
            job.b.stream_bytes = &stream_bytes_;
            bytes += next.a.size + next.b.size;
        }
        return count;
    }

    // Whether image i of A has the key of image i of B, for every i: then the k-th of a
    // key in A is the k-th in B, and each pairs with the image in its own place, as when
    // a dump is compared with a copy of itself changed here and there.
    bool in_the_same_order() {
        if (a_.images() != b_.images()) return false;
        for (std::uint64_t i = 0; i < a_.images() && !lost(); ++i) {
            if (!(a_.key_of(i, groups_.a).key == b_.key_of(i, groups_.b).key)) return false;
        }
        return !lost();
    }

    void sort_pairs() {
        {
            key_sort sorted_a(sort_memory);
            key_sort sorted_b(sort_memory);
            for (std::uint64_t i = 0; i < a_.images() && !lost(); ++i) {
                sorted_a.push(a_.key_of(i, groups_.a));
            }
            for (std::uint64_t i = 0; i < b_.images() && !lost(); ++i) {
                sorted_b.push(b_.key_of(i, groups_.b));
            }
            sorted_a.finish();
            sorted_b.finish();
            merge(sorted_a, sorted_b);
            if (sorted_a.failed()) sort_failure_ = sorted_a.failure();
            if (sorted_b.failed()) sort_failure_ = sorted_b.failure();
        }
        pairs_.finish();
        only_a_.finish();
        only_b_.finish();
    }

    bool next_pair(paired_refs& next) {
        if (!in_order_) return pairs_.next(next);
        if (taken_ == a_.images()) return false;
        next = {a_.key_of(taken_, groups_.a).ref, b_.key_of(taken_, groups_.b).ref};
        ++taken_;
        return !lost();
    }

    // The k-th image of a key in A with the k-th in B.
    void merge(key_sort& sorted_a, key_sort& sorted_b) {
        join_sorted<keyed_image>([&](keyed_image& x) { return sorted_a.next(x); },
                                 [&](keyed_image& y) { return sorted_b.next(y); },
                                 [&](const keyed_image& x, const keyed_image& y) {
                                     pairs_.push({x.ref, y.ref});
                                 },
                                 [&](const keyed_image& x) { only_a_.push(x.ref); },
                                 [&](const keyed_image& y) { only_b_.push(y.ref); });
    }

    static void compare_pair(pair_job& job, pair_scratch& scratch, job_printer& printer) {
        const bool header_a = job.a.fetch_header();
        const bool header_b = job.b.fetch_header();
        if (!header_a || !header_b) return;
        // The fields are made of the header's bytes alone: the same bytes, the same fields.
        const bool same_header =
            std::memcmp(job.a.entry.header, job.b.entry.header, header_block::readable) == 0;
        job.a.decode(!same_header);
        job.b.decode(!same_header);
        compare_parts(job, scratch);
        job.changes.clear();
        if (!same_header) diff_fields(job.a.fields.fields(), job.b.fields.fields(), job.changes);
        pair_comparison pair;
        pair.a = place_of(job.a);
        pair.b = place_of(job.b);
        pair.fields = &job.changes;
        pair.parts = job.parts;
        job.verdict = pair.judged();
        job.text.clear();
        if (printer.quiet) return;
        printer.sink.retarget(&job.text);
        printer.printer.get().pair(pair);
        printer.writer.flush();
    }

    void show_pair(text_writer& out, const pair_job& job) {
        ++counts_.pairs;
        if (job.a.header_lost || job.b.header_lost) {
            // Nothing is known of the pair but that: it is not shown.
            ++counts_.unreadable;
            say_header_lost(job.a);
            say_header_lost(job.b);
            return;
        }
        switch (job.verdict) {
            case pair_comparison::verdict::same:
                ++counts_.same;
                break;
            case pair_comparison::verdict::differ:
                ++counts_.differ;
                break;
            case pair_comparison::verdict::unknown:
                ++counts_.unreadable;
                break;
        }
        if (in_order_printer_ != nullptr) {
            pair_comparison pair;
            pair.a = place_of(job.a);
            pair.b = place_of(job.b);
            pair.fields = &job.changes;
            pair.parts = job.parts;
            in_order_printer_->pair(pair);
        } else {
            out.put(job.text);
        }
        // Only the file that failed is named, at the first byte it could not give.
        say_unreadable(job.a, job.unreadable_a);
        say_unreadable(job.b, job.unreadable_b);
    }

    void say_header_lost(const loaded_image& image) {
        if (!image.header_lost) return;
        const dump_input& input = *image.input;
        trouble_.say({input.path, input.in_member ? &input.member : nullptr}, error_kind::read,
                     text::reread_message, image.entry.offset, header_block::readable);
    }

    void say_unreadable(const loaded_image& image, const std::optional<unreadable_span>& run) {
        if (!run) return;
        const compared_image place = place_of(image);
        trouble_.say({place.path, place.member}, error_kind::read, text::reread_message,
                     image.record.offset + run->at, run->length);
    }

    bool print_only(comparison_printer& printer, dump_side side, dump_store& store,
                    only_sort& images) {
        loaded_image& one = batch_.job(0, 0).a;
        image_ref next;
        while (images.next(next)) {
            if (platform::interrupted()) return false;
            one.read(store, next);
            if (store.failed()) return false;
            if (!one.fetch_header()) {
                say_header_lost(one);
                continue;
            }
            one.decode(false);
            printer.only(side, place_of(one));
            ++(side == dump_side::a ? counts_.only_a : counts_.only_b);
        }
        return !images.failed();
    }

    dump_store& a_;
    dump_store& b_;
    compare_bytes& stream_bytes_;
    pair_batch batch_;
    trouble_report& trouble_;
    comparison_printer* in_order_printer_;
    std::vector<std::unique_ptr<job_printer>> printers_;
    pair_sort pairs_;
    only_sort only_a_;
    only_sort only_b_;
    comparison_counts counts_;
    input_groups groups_;
    bool in_order_ = false;
    std::uint64_t taken_ = 0;
    std::string sort_failure_;
};

}  // namespace

// Only the bare option counts; "--compare=x" does not.
bool asks_for_compare(const std::vector<std::string>& args) {
    bool asked = false;
    for_each_option(args, [&](std::string_view arg) { asked = asked || arg == "--compare"; });
    return asked;
}

// The arguments must hold at least the program name. For example "tool --compare A B --json"
// becomes "tool --compare --json -- A B", with the options and the dumps each in their own order.
std::optional<std::vector<std::string>> options_before_dumps(const std::vector<std::string>& args) {
    std::vector<std::string> options{args.front()};
    std::vector<std::string> dumps;
    bool option_after_dump = false;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        // A lone "-" means standard input and counts as a dump, hence the test for two characters;
        // an empty argument is kept as a dump too.
        if (arg.size() < 2 || arg[0] != '-') {
            dumps.push_back(arg);
            continue;
        }
        // Turns true at the first option that finds a dump already collected, and stays true.
        option_after_dump = option_after_dump || !dumps.empty();
        options.push_back(arg);
        const bool takes_value = std::any_of(std::begin(valued_options), std::end(valued_options),
                                             [&](const char* name) { return arg == name; });
        // A separate value moves along with its option; otherwise the 4 of "--jobs 4" would be
        // taken for a dump. "--jobs=4" equals none of the names and carries its value itself.
        if (takes_value && i + 1 < args.size()) options.push_back(args[++i]);
    }
    if (!option_after_dump) return std::nullopt;
    options.emplace_back("--");
    options.insert(options.end(), dumps.begin(), dumps.end());
    // Here i stands at the "--" that ended the loop, if there was one. What follows it is copied
    // behind the dumps even if it starts with "-", and the old "--" is left out because one was
    // just added.
    if (i < args.size())
        options.insert(options.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       args.end());
    return options;
}

// Names the first conflict in argument order, without its value: "--catalog=x" is reported as
// "--catalog".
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
    if (one_fifo_twice(options.paths[0], options.paths[1])) return text::one_fifo;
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
    // A stream's ring holds a few ranges and the image bytes past them that are copied
    // for the comparison: up to the top of the save window.
    spool_geometry geometry;
    geometry.range_bytes = how.range_blocks * block_size;
    geometry.ranges_in_flight = std::min(how.slots, stream_ring_ranges);
    dump_plan dumps(options.paths, geometry);
    spool_geometry member_geometry = geometry;
    member_geometry.rings = std::make_shared<ring_pool>(jobs);
    member_geometry.readers = std::make_shared<reader_threads>();
    container_plan containers(dumps, options.max_depth, member_geometry);
    scan_plan& files = options.decompress ? static_cast<scan_plan&>(containers) : dumps;
    side_marks marks;
    marking_plan plan(files, marks);
    compare_bytes stream_bytes(store_memory);
    const compare_renderer renderer(stream_bytes);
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
    const report_target target =
        streams.out.is_interactive() ? report_target::terminal : report_target::file;
    // What the comparison rests on is lost: that alone is said, before anything else.
    const auto say_lost = [&](const std::string& why) {
        // The dump whose data was lost: a stream's when its bytes were.
        const bool lost_b = !a.failed() && (b.failed() || (!a.holds_stream() && b.holds_stream()));
        trouble.say({options.paths[lost_b ? 1 : 0]}, error_kind::spill, text::store_failed + why);
        return finish_run(streams, out, status::trouble);
    };
    if (a.failed()) return say_lost(a.failure());
    if (b.failed()) return say_lost(b.failure());
    if (stream_bytes.failed()) return say_lost(stream_bytes.failure());
    dump_comparison comparison(a, b, stream_bytes, pool, trouble, options.json, target,
                               page ? &*page : nullptr);
    if (const std::optional<std::string> why = comparison.pair()) return say_lost(*why);
    chosen_printer printer(out, options.json, target);
    if (!options.json && !page) {
        printer.person().dumps(platform::console_text(options.paths[0].c_str()),
                               platform::console_text(options.paths[1].c_str()));
    }
    comparison_printer& chosen = page ? *page : printer.get();
    const std::optional<comparison_counts> counts = comparison.print(chosen, out);
    if (platform::interrupted()) return finish_run(streams, out, status::trouble);
    if (const std::optional<std::string> why = comparison.failure()) return say_lost(*why);
    if (page) page->finish();
    if (!counts || trouble.count() != 0) return finish_run(streams, out, status::trouble);
    const bool all_same = counts->differ == 0 && counts->only_a == 0 && counts->only_b == 0 &&
                          counts->unreadable == 0;
    return finish_run(streams, out, all_same ? status::same : status::differ);
}

}  // namespace zorvane
