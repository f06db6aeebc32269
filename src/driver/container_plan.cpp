// A stack of open containers, innermost last. Each level keeps the one it reads through
// alive, and a member's stream keeps its level alive, so a reader thread still inside the
// archive library when a run is interrupted never reads through a freed level.
#include "driver/container_plan.h"

#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "unpack/archive_reader.h"
#include "unpack/stream_decoder.h"
#include "unpack/zip_overlap.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* encrypted = "encrypted member: no password is asked";
constexpr const char* too_deep = "a container nested deeper than --max-depth";
constexpr const char* overlap = "members whose data overlap (a zip bomb): not unpacked";
}  // namespace text

constexpr std::size_t source_piece = 256 * 1024;

// The one content of a compressed file comes as fast as its library decodes it, on one
// thread: each range of it costs a hand-over to a worker and back and a wake of the worker
// waiting for its bytes, which at short ranges took that thread a tenth of its time. Three
// long ones in the ring keep the workers as busy as eight short ones did.
constexpr std::uint64_t decoded_range_bytes = 2 * 1024 * 1024;
constexpr std::uint64_t decoded_ranges = 3;

// A file read front to back through its positional reads, letting a stream's ring go as
// it goes.
class positional_stream final : public seekable_stream {
  public:
    explicit positional_stream(std::shared_ptr<positional_reader> file)
        : file_(std::move(file)), read_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        const read_outcome got =
            file_->read_up_to(position_, into, size < source_piece ? size : source_piece);
        position_ += got.bytes;
        read_->store(position_, std::memory_order_relaxed);
        file_->release_before(position_);
        if (got.bytes == 0 && got.failed) failed_ = true;
        return got.bytes;
    }
    bool failed() const override { return failed_; }
    std::int64_t seek(std::int64_t offset, int whence) override {
        const auto size = static_cast<std::int64_t>(file_->size());
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                       : size;
        if (offset < -base) return -1;
        position_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<std::int64_t>(position_);
    }
    std::shared_ptr<const std::atomic<std::uint64_t>> progress() const { return read_; }

  private:
    std::shared_ptr<positional_reader> file_;
    std::shared_ptr<std::atomic<std::uint64_t>> read_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

struct level {
    std::shared_ptr<level> parent;            // read through, kept alive
    std::unique_ptr<byte_stream> own_source;  // the file itself, at the outermost level
    std::unique_ptr<archive_reader> reader;
    std::unique_ptr<byte_stream> decoded;  // its one content, decoded by its own library
    std::vector<std::string> names;        // of the member this level is, or none
    std::vector<std::string> formats;
    source_progress source;  // of the outermost file
    // Of containers: an archive and the compressed stream it comes in are one level (a
    // .tar.gz), but a compressed stream inside another is a level of its own, as an
    // archive inside an archive is, or a file compressed ten thousand times over would be
    // decoded through every layer.
    std::size_t depth = 1;
    bool archive = false;     // members follow; else one content
    bool compressed = false;  // its one content is judged as the next level
    bool handed_out = false;
};

// A member's bytes for its stream, holding its level (and so every outer one).
class level_stream final : public byte_stream {
  public:
    level_stream(std::shared_ptr<level> holder, byte_stream& data)
        : holder_(std::move(holder)), data_(data) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        return data_.read(into, size);
    }
    bool failed() const override { return data_.failed(); }
    std::string failure_text() const override { return data_.failure_text(); }

  private:
    std::shared_ptr<level> holder_;
    byte_stream& data_;
};

member_context& member_context_of(planned_file& file) {
    return *static_cast<member_context*>(const_cast<void*>(file.context.get()));
}

planned_file unpack_error(const std::string& path, std::vector<std::string> names,
                          std::vector<std::string> formats, std::string message) {
    planned_file file{path, nullptr, std::move(message)};
    auto context = std::make_shared<member_context>();
    context->names = std::move(names);
    context->formats = std::move(formats);
    context->unpack_error = true;
    file.context = std::move(context);
    return file;
}

// What one file of the walk gives: itself when it is no container, else the members of
// its containers, a stack of them open innermost last. It is opened at the first ask, on
// whichever worker asks, so that separate files are opened side by side.
class container_lane final : public scan_plan {
  public:
    container_lane(planned_file file, std::uint64_t serial, std::size_t max_depth,
                   spool_geometry geometry, std::shared_ptr<ring_pool> buffers)
        : file_(std::move(file)),
          serial_(serial),
          max_depth_(max_depth),
          geometry_(std::move(geometry)),
          buffers_(std::move(buffers)) {}

    std::optional<planned_file> next_file() override;

  private:
    std::optional<planned_file> open_outermost();
    std::optional<planned_file> next_member();
    std::optional<planned_file> content(std::shared_ptr<level> parent,
                                        std::vector<std::string> names);
    planned_file member_file(const std::shared_ptr<level>& holder) const;
    void decode_directly(level& outer) const;
    planned_file unpack_error(std::vector<std::string> names, std::vector<std::string> formats,
                              std::string message) const {
        planned_file error = zorvane::unpack_error(file_.path, std::move(names), std::move(formats),
                                                   std::move(message));
        error.identity = file_.identity;
        member_context_of(error).container = serial_;
        return error;
    }
    // A fault of the outermost file itself, not of a member.
    planned_file file_not_unpacked(std::vector<std::string> formats, std::string message) const {
        planned_file error = unpack_error({}, std::move(formats), std::move(message));
        member_context_of(error).in_member = false;
        return error;
    }

    planned_file file_;
    std::uint64_t serial_;
    bool opened_ = false;
    bool bare_ = false;  // plain bytes from a pipe: they carry no member, they are the file
    std::size_t max_depth_;
    spool_geometry geometry_;
    std::shared_ptr<ring_pool> buffers_;  // for the archive readers' reads
    std::vector<std::shared_ptr<level>> levels_;
};

}  // namespace

const member_context* member_of(const planned_file& file) {
    return static_cast<const member_context*>(file.context.get());
}

namespace {
// What a level holds: decoded by its format's own library where it could be, else as
// the archive library gives it.
byte_stream& content_of(level& holder) {
    return holder.decoded ? *holder.decoded : holder.reader->data();
}
}  // namespace

planned_file container_lane::member_file(const std::shared_ptr<level>& holder) const {
    planned_file file{file_.path, nullptr, std::string()};
    file.identity = file_.identity;
    auto stream = std::make_unique<level_stream>(holder, content_of(*holder));
    spool_geometry geometry = geometry_;
    if (holder->parent != nullptr && holder->parent->decoded != nullptr) {
        geometry.range_bytes = decoded_range_bytes;
        geometry.ranges_in_flight = decoded_ranges;
    }
    file.reader = std::make_shared<stream_spool>(std::move(stream), geometry);
    file.streamed = true;
    auto context = std::make_shared<member_context>();
    context->names = holder->names;
    context->formats = holder->formats;
    context->source = holder->source;
    context->container = serial_;
    file.context = std::move(context);
    return file;
}

// The bytes of a member (or of a compressed file's content): a container of its own, or
// plain bytes to scan, opened as the next level; an error when it cannot be.
std::optional<planned_file> container_lane::content(std::shared_ptr<level> parent,
                                                    std::vector<std::string> names) {
    auto nested = std::make_shared<level>();
    nested->reader = std::make_unique<archive_reader>(content_of(*parent), nullptr, buffers_);
    nested->names = std::move(names);
    nested->formats = parent->formats;
    nested->source = parent->source;
    const archive_reader::kind what = nested->reader->open();
    if (what == archive_reader::kind::failed) {
        return unpack_error(nested->names, nested->formats, nested->reader->error());
    }
    const bool new_level =
        parent->archive || (parent->compressed && what == archive_reader::kind::compressed);
    nested->depth = parent->depth + (new_level ? 1 : 0);
    if (what != archive_reader::kind::plain && nested->depth > max_depth_) {
        return unpack_error(nested->names, nested->formats, text::too_deep);
    }
    for (std::string& format : nested->reader->formats())
        nested->formats.push_back(std::move(format));
    nested->parent = std::move(parent);
    nested->archive = what == archive_reader::kind::archive;
    nested->compressed = what == archive_reader::kind::compressed;
    levels_.push_back(std::move(nested));
    return std::nullopt;  // its members, or its one content, come next
}

std::optional<planned_file> container_lane::next_member() {
    const std::shared_ptr<level> current = levels_.back();
    if (!current->archive) {
        levels_.pop_back();  // its one content has been read
        return std::nullopt;
    }
    // A member that could not be unpacked has said so; what follows it in the same
    // container cannot be trusted to be found.
    if (current->reader->data().failed()) {
        levels_.pop_back();
        return std::nullopt;
    }
    archive_reader::member member;
    switch (current->reader->next(member)) {
        case archive_reader::next_result::end:
            levels_.pop_back();
            return std::nullopt;
        case archive_reader::next_result::failed: {
            planned_file error =
                levels_.size() == 1
                    ? file_not_unpacked(current->formats, current->reader->error())
                    : unpack_error(current->names, current->formats, current->reader->error());
            levels_.pop_back();
            return error;
        }
        case archive_reader::next_result::member:
            break;
    }
    if (!member.regular) return std::nullopt;
    std::vector<std::string> names = current->names;
    names.push_back(std::move(member.name));
    if (member.encrypted) return unpack_error(std::move(names), current->formats, text::encrypted);
    return content(current, std::move(names));
}

std::optional<planned_file> container_lane::next_file() {
    if (!opened_) {
        opened_ = true;
        std::optional<planned_file> first = open_outermost();
        if (first) return first;
    }
    while (!levels_.empty()) {
        const std::shared_ptr<level>& top = levels_.back();
        if (!top->archive && !top->handed_out) {
            top->handed_out = true;
            if (top->compressed) {
                std::optional<planned_file> error = content(top, top->names);
                if (error) return error;
                continue;
            }
            planned_file content_file = member_file(top);
            if (bare_) content_file.context.reset();
            return content_file;
        }
        std::optional<planned_file> member = next_member();
        if (member) return member;
    }
    return std::nullopt;
}

// A file on disk that is one gzip, xz or zstd stream, whose start the archive library
// decoded, is read again from its start by that format's own library, straight into the
// scan's ring.
void container_lane::decode_directly(level& outer) const {
    auto again = std::make_unique<positional_stream>(file_.reader);
    std::shared_ptr<const std::atomic<std::uint64_t>> read = again->progress();
    outer.decoded = direct_decoder(outer.formats, std::move(again));
    if (!outer.decoded) return;
    outer.source.read = std::move(read);
    outer.reader.reset();
    outer.own_source.reset();
}

// The file itself when it is plain or cannot be unpacked; else nothing, and its
// container is the first level.
std::optional<planned_file> container_lane::open_outermost() {
    const planned_file& file = file_;
    auto outer = std::make_shared<level>();
    auto source = std::make_unique<positional_stream>(file.reader);
    outer->source = {source->progress(), file.streamed ? 0 : file.reader->size(),
                     platform::monotonic_ms()};
    positional_stream* const source_ptr = source.get();
    outer->own_source = std::move(source);
    // A file on disk can be read at any place, which 7z needs; a stream cannot.
    outer->reader = std::make_unique<archive_reader>(
        *source_ptr, file.streamed ? nullptr : source_ptr, buffers_);
    const archive_reader::kind what = outer->reader->open();
    // A plain file is scanned as it is: at positions, in parallel, failing blocks and all.
    if (what == archive_reader::kind::plain && !file.streamed) return std::move(file_);
    if (what == archive_reader::kind::failed) {
        return file_not_unpacked(outer->reader->formats(), outer->reader->error());
    }
    outer->formats = outer->reader->formats();
    // Read in order, overlapping members would each unpack all those they hold.
    if (!file.streamed && outer->formats == std::vector<std::string>{"zip"}) {
        zip_directory directory = read_zip_directory(*file.reader);
        if (directory.too_large)
            return file_not_unpacked(outer->formats, zip_text::too_many_members);
        if (zip_members_overlap(directory.entries))
            return file_not_unpacked(outer->formats, text::overlap);
        outer->reader->read_zip_members_from(file.reader, std::move(directory.entries));
    }
    outer->archive = what == archive_reader::kind::archive;
    outer->compressed = what == archive_reader::kind::compressed;
    bare_ = what == archive_reader::kind::plain;
    if (what == archive_reader::kind::compressed && !file.streamed) decode_directly(*outer);
    levels_.push_back(std::move(outer));
    return std::nullopt;
}

std::optional<planned_file> container_plan::next_file() {
    std::optional<planned_file> file = files_.next_file();
    if (!file || !file->reader) return file;
    // Its members, or its one content, are opened only as the scan reaches them.
    planned_file container{file->path, nullptr, std::string()};
    container.identity = file->identity;
    container.members = std::make_shared<container_lane>(std::move(*file), ++containers_,
                                                         max_depth_, geometry_, buffers_);
    return container;
}

}  // namespace zorvane
