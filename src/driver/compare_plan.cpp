// Opening a dump: the same kinds of path the scripting interface reads.
#include "driver/compare_plan.h"

#include "platform/files.h"
#include "platform/stream_input.h"

namespace zorvane {
namespace {

namespace text {
// Turns the paths of a comparison into opened files for the scan, and notes which dump each reader
// belongs to. A path becomes either a spooled stream or a plain input file; one that fails to open
// still yields a file, with the message in open_error and no reader. marking_plan wraps another
// plan and enters each reader in side_marks before handing the file out, and the entry stays until
// take removes it.
constexpr const char* input_is_terminal = "standard input is a terminal";
}  // namespace text

planned_file open_dump(const std::string& path, spool_geometry geometry) {
    planned_file file{path, nullptr, {}};
    const bool standard_input = path == "-";
    const platform::standard_input_kind kind =
        standard_input ? platform::standard_input_is() : platform::standard_input_kind::file;
    if (kind == platform::standard_input_kind::terminal) {
        file.open_error = text::input_is_terminal;
        return file;
    }
    // A FIFO given by path is spooled like piped standard input, since neither can be read again
    // at an earlier offset.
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

}  // namespace

std::optional<planned_file> dump_plan::next_file() {
    if (next_ >= paths_.size()) return std::nullopt;
    return open_dump(paths_[next_++], geometry_);
}

void side_marks::mark(const positional_reader* reader, dump_side side) {
    const std::lock_guard<std::mutex> lock(mutex_);
    sides_[reader] = side;
}

dump_side side_marks::take(const positional_reader* reader) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sides_.find(reader);
    if (found == sides_.end()) return dump_side::a;
    const dump_side side = found->second;
    // A second take of the same reader would find no mark and answer A.
    sides_.erase(found);
    return side;
}

std::optional<planned_file> marking_plan::next_file() {
    std::optional<planned_file> file = inner_.next_file();
    if (!file) return file;
    // Without a preset side, files that failed to open are counted too: when A does not open, the
    // next file is still B's.
    const dump_side side = side_ ? *side_ : (handed_++ == 0 ? dump_side::a : dump_side::b);
    if (file->reader) marks_.mark(file->reader.get(), side);
    if (file->members) {
        std::shared_ptr<scan_plan> members = file->members;
        // The nested plan presets the container's side, so containers inside containers inherit
        // it, and shares ownership of the plan it refers to.
        file->members = std::make_shared<marking_plan>(*members, marks_, side, members);
    }
    return file;
}

}  // namespace zorvane
