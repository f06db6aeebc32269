// The archive library behind archive_reader. The first bytes decide what the data is
// (container_signature); the library is then given that one filter or format and no
// other, so it can neither take a raw dump for an archive by its own guess nor start an
// outside program named after a format. A weak sign is kept on probation: the bytes the
// library takes are kept until its first member (or first content) has read, and if it
// does not, they are given out again as the plain data.
#include "unpack/archive_reader.h"

#include "io/prefixed_stream.h"
#include "platform/archive_names.h"
#include "unpack/archive_source.h"
#include "unpack/decoder_memory.h"
#include "unpack/stream_decoder.h"
#include "unpack/zip_member_stream.h"
#include "unpack/zip_stored_names.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

namespace zorvane {
namespace {

constexpr std::size_t member_piece = 64 * 1024;
// How much of a weak sign's content must decompress before it counts as a container.
constexpr std::size_t probe_window = 1024 * 1024;

namespace text {
constexpr const char* long_name = archive_source::long_name;
constexpr const char* unreadable = archive_source::unreadable;
constexpr const char* no_content = "a compressed stream that gives nothing";
}  // namespace text

struct format_entry {
    container_format format;
    const char* name;
    int filter;                    // for a compressed stream
    int (*enable)(archive*);       // for an archive
    int (*enable_also)(archive*);  // a second reader of the same signature
};

constexpr format_entry formats_read[] = {
    {container_format::gzip, "gzip", ARCHIVE_FILTER_GZIP, nullptr, nullptr},
    {container_format::bzip2, "bzip2", ARCHIVE_FILTER_BZIP2, nullptr, nullptr},
    {container_format::xz, "xz", ARCHIVE_FILTER_XZ, nullptr, nullptr},
    {container_format::lzma, "lzma", ARCHIVE_FILTER_LZMA, nullptr, nullptr},
    {container_format::zstd, "zstd", ARCHIVE_FILTER_ZSTD, nullptr, nullptr},
    {container_format::lz4, "lz4", ARCHIVE_FILTER_LZ4, nullptr, nullptr},
    {container_format::lzip, "lzip", ARCHIVE_FILTER_LZIP, nullptr, nullptr},
    {container_format::zip, "zip", 0, archive_read_support_format_zip, nullptr},
    {container_format::seven_zip, "7z", 0, archive_read_support_format_7zip, nullptr},
    {container_format::rar, "rar", 0, archive_read_support_format_rar,
     archive_read_support_format_rar5},
    {container_format::cab, "cab", 0, archive_read_support_format_cab, nullptr},
    {container_format::ar, "ar", 0, archive_read_support_format_ar, nullptr},
    {container_format::iso9660, "iso9660", 0, archive_read_support_format_iso9660, nullptr},
    {container_format::tar, "tar", 0, archive_read_support_format_tar, nullptr},
    {container_format::cpio, "cpio", 0, archive_read_support_format_cpio, nullptr},
};

const format_entry* entry_for(container_format format) {
    for (const format_entry& entry : formats_read)
        if (entry.format == format) return &entry;
    return nullptr;
}

}  // namespace

// The current entry's bytes. The library's own error ends it as a failed read.
class archive_reader::member_stream final : public byte_stream {
  public:
    explicit member_stream(archive_reader& owner) : owner_(owner) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (done_) return 0;
        // The library drops what a call had gathered when it meets damage, so a call asks
        // for little: the bytes before the damage are lost only back to its start.
        const la_ssize_t n =
            archive_read_data(owner_.archive_, into, size < member_piece ? size : member_piece);
        if (n > 0) return static_cast<std::size_t>(n);
        done_ = true;
        if (n < 0) {
            failed_ = true;
            owner_.remember_error();
        }
        return 0;
    }
    bool failed() const override { return failed_; }
    std::string failure_text() const override { return failed_ ? owner_.error_ : std::string(); }
    void start() { done_ = failed_ = false; }
    void finish() { done_ = true; }

  private:
    archive_reader& owner_;
    bool done_ = true;
    bool failed_ = false;
};

// The member being read past the library, or nothing.
class archive_reader::direct_member final : public byte_stream {
  public:
    explicit direct_member(std::shared_ptr<ring_pool> from)
        : pool_(std::move(from)),
          input_(pool_ ? pool_->take(zip_member_input) : aligned_buffer(zip_member_input)) {}
    ~direct_member() override {
        member_.reset();  // reads from the input
        if (pool_) pool_->give_back(std::move(input_));
    }
    direct_member(const direct_member&) = delete;
    direct_member& operator=(const direct_member&) = delete;
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        return member_ ? member_->read(into, size) : 0;
    }
    bool failed() const override { return member_ && member_->failed(); }
    std::string failure_text() const override {
        return member_ ? member_->failure_text() : std::string();
    }
    void hold(std::unique_ptr<byte_stream> member) { member_ = std::move(member); }
    bool active() const { return member_ != nullptr; }
    aligned_buffer& input() { return input_; }

  private:
    std::shared_ptr<ring_pool> pool_;
    aligned_buffer input_;
    std::unique_ptr<byte_stream> member_;
};

archive_reader::archive_reader(byte_stream& source, seekable_stream* seekable,
                               std::shared_ptr<ring_pool> buffers)
    : source_(std::make_unique<archive_source>(source, seekable, buffers)),
      buffers_(std::move(buffers)),
      data_(std::make_unique<member_stream>(*this)) {}

archive_reader::~archive_reader() {
    if (archive_ != nullptr) archive_read_free(archive_);
}

byte_stream& archive_reader::data() {
    if (plain_) return *plain_;
    if (direct_ && direct_->active()) return *direct_;
    return *data_;
}

namespace {

std::string with_slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Whether every member the library may show is one entry by its name alone: no entry
// lacks its name or has another in an extra field, and no two names look alike once
// shown (backslashes as slashes, bytes as Latin-1 letters).
bool named_without_doubt(const std::vector<zip_entry>& entries) {
    std::map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip_entry& entry = entries[i];
        if (entry.name.empty() || entry.other_name) return false;
        for (const std::string& shown :
             {entry.name, with_slashes(entry.name), with_slashes(latin1_view(entry.name))}) {
            const auto placed = owner.emplace(shown, i);
            if (placed.first->second != i) return false;
        }
    }
    return true;
}

}  // namespace

void archive_reader::read_zip_members_from(std::shared_ptr<positional_reader> file,
                                           std::vector<zip_entry> entries) {
    if (!named_without_doubt(entries)) return;
    zip_file_ = std::move(file);
    zip_entries_ = std::move(entries);
    std::sort(zip_entries_.begin(), zip_entries_.end(),
              [](const zip_entry& a, const zip_entry& b) { return a.name < b.name; });
    zip_taken_.assign(zip_entries_.size(), false);
    direct_ = std::make_unique<direct_member>(buffers_);
}

// The member the library has just shown, when its entry is readable and agrees with it.
void archive_reader::read_directly(const std::string& name, archive_entry* entry) {
    const auto found = std::lower_bound(
        zip_entries_.begin(), zip_entries_.end(), name,
        [](const zip_entry& e, const std::string& wanted) { return e.name < wanted; });
    if (found == zip_entries_.end() || found->name != name) return;
    const auto index = static_cast<std::size_t>(found - zip_entries_.begin());
    // A second member of that name is the library's to read.
    if (zip_taken_[index]) return;
    zip_taken_[index] = true;
    const zip_entry& chosen = *found;
    if (!zip_member_readable(chosen)) return;
    if (archive_entry_size_is_set(entry) == 0 ||
        static_cast<std::uint64_t>(archive_entry_size(entry)) != chosen.uncompressed)
        return;
    direct_->hold(nullptr);
    direct_->hold(zip_member_stream(zip_file_, chosen, direct_->input()));
}

void archive_reader::remember_error() {
    // Bytes held back from the library are the cause, though it may name what it then
    // lacked ("Truncated ZIP file header").
    if (source_->refusal != nullptr) {
        error_ = source_->refusal;
        return;
    }
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    error_ = text != nullptr ? text : "the data cannot be unpacked";
}

archive_reader::kind archive_reader::open() {
    std::vector<std::uint8_t>& head = source_->kept;
    head.resize(container_look);
    std::size_t got = 0;
    while (got < head.size()) {
        const std::size_t n = source_->stream.read(head.data() + got, head.size() - got);
        if (n == 0) break;
        got += n;
    }
    head.resize(got);
    if (got == 0 && source_->stream.failed()) {
        error_ = source_->stream.failure_text();
        if (error_.empty()) error_ = text::unreadable;
        return kind::failed;
    }
    const container_sign sign = identify_container(head.data(), head.size());
    if (sign.format == container_format::none) return open_plain();
    // Refused before the library makes room for what the first header claims.
    if (claims_too_much_memory(sign.format, head.data(), head.size())) {
        format_ = sign.format;
        error_ = decoder_text::too_much_memory;
        return kind::failed;
    }
    if (has_inline_decoder(sign.format)) return open_own(sign);
    if (is_compressed_stream(sign.format)) return open_compressed(sign);
    return open_archive(sign);
}

// The bytes read so far, then the rest of the source, unchanged.
archive_reader::kind archive_reader::open_plain() {
    format_ = container_format::none;
    // A file on disk gave the library only its first bytes, unkept: it is read again
    // from where they end.
    if (source_->seekable != nullptr &&
        source_->seekable->seek(static_cast<std::int64_t>(source_->kept.size()), SEEK_SET) < 0) {
        error_ = text::unreadable;
        return kind::failed;
    }
    plain_ = std::make_unique<prefixed_stream>(std::move(source_->kept), source_->stream);
    if (archive_ != nullptr) {
        archive_read_free(archive_);
        archive_ = nullptr;
    }
    return kind::plain;
}

bool archive_reader::start_library(container_format format) {
    const format_entry* entry = entry_for(format);
    if (entry == nullptr) return false;
    archive_ = archive_read_new();
    if (archive_ == nullptr) throw std::bad_alloc();
    if (entry->enable == nullptr) {
        // One filter, put in place without a bid, so the content is not run through a
        // second one by the library's guess: what it holds is judged as the next level.
        archive_read_append_filter(archive_, entry->filter);
        archive_read_support_format_raw(archive_);
        archive_read_support_format_empty(archive_);
    } else {
        entry->enable(archive_);
        if (entry->enable_also != nullptr) entry->enable_also(archive_);
    }
    format_ = format;
    source_->on_probation = source_->seekable == nullptr;
    source_->guard_names = format == container_format::cpio;
    source_->zip = format == container_format::zip;
    if (source_->seekable != nullptr)
        archive_read_set_seek_callback(archive_, &archive_source::seek);
    const platform::archive_name_scope names;
    return archive_read_open(archive_, source_.get(), nullptr, &archive_source::read, nullptr) ==
           ARCHIVE_OK;
}

// Did what the library took stay in hand, so that the data can still be read as plain?
archive_reader::kind archive_reader::open_compressed(container_sign sign) {
    // The library takes a stream damaged in its first bytes for one that holds nothing,
    // but keeps the words of the damage until the first header is asked for.
    if (!start_library(sign.format) || archive_errno(archive_) != 0) {
        remember_error();
        return sign.strong || !source_->replayable ? kind::failed : open_plain();
    }
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(archive_, &entry);
    if (got == ARCHIVE_EOF && !sign.strong && source_->replayable) return open_plain();
    if (got == ARCHIVE_EOF) {
        data_->finish();  // no content at all: an empty file
        source_->on_probation = false;
        source_->kept = std::vector<std::uint8_t>();
        return kind::compressed;
    }
    if (got < ARCHIVE_WARN) {
        remember_error();
        return sign.strong || !source_->replayable ? kind::failed : open_plain();
    }
    data_->start();
    if (!sign.strong) {
        // A weak sign holds only when its first content decompresses: some bytes, and no
        // damage for a good stretch, as chance bytes after a look-alike header soon give.
        std::vector<std::uint8_t> first(probe_window);
        std::size_t n = 0;
        while (n < first.size()) {
            const std::size_t more = data_->read(first.data() + n, first.size() - n);
            if (more == 0) break;
            n += more;
        }
        if (data_->failed() || n == 0) {
            if (source_->replayable) return open_plain();
            if (n == 0 && !data_->failed()) error_ = text::no_content;
            return kind::failed;
        }
        first.resize(n);
        plain_ = std::make_unique<prefixed_stream>(std::move(first), *data_);
    }
    source_->on_probation = false;
    source_->kept = std::vector<std::uint8_t>();
    return kind::compressed;
}

// An xz or lzip stream is opened by liblzma under the memory limit, never by the archive
// library: that sets no limit, and decoding ahead of what is asked it makes room for the
// dictionary of whatever block or stream comes next (2 GiB for a second stream's claim).
// As the library would, it is an empty content when it ends before its first byte, and a
// failure when it fails before it.
archive_reader::kind archive_reader::open_own(container_sign sign) {
    format_ = sign.format;
    own_decoder_ = inline_decoder(
        sign.format, std::make_unique<prefixed_stream>(std::move(source_->kept), source_->stream));
    std::vector<std::uint8_t> first(4096);
    first.resize(own_decoder_->read(first.data(), first.size()));
    if (first.empty() && own_decoder_->failed()) {
        error_ = own_decoder_->failure_text();
        return kind::failed;
    }
    plain_ = std::make_unique<prefixed_stream>(std::move(first), *own_decoder_);
    return kind::compressed;
}

archive_reader::kind archive_reader::open_archive(container_sign sign) {
    if (!start_library(sign.format)) {
        remember_error();
        return sign.strong || !source_->replayable ? kind::failed : open_plain();
    }
    archive_entry* entry = nullptr;
    int got = 0;
    {
        const platform::archive_name_scope names;
        got = archive_read_next_header(archive_, &entry);
    }
    // An archive that holds no member at all gives nothing to scan: its bytes are.
    if (got == ARCHIVE_EOF && source_->replayable) return open_plain();
    if (got < ARCHIVE_WARN && got != ARCHIVE_EOF) {
        remember_error();
        if (!sign.strong && source_->replayable) return open_plain();
        return kind::failed;
    }
    source_->on_probation = false;
    source_->kept = std::vector<std::uint8_t>();
    pending_entry_ = got == ARCHIVE_EOF ? nullptr : entry;
    at_end_ = got == ARCHIVE_EOF;
    return kind::archive;
}

archive_reader::next_result archive_reader::next(member& into) {
    archive_entry* entry = pending_entry_;
    pending_entry_ = nullptr;
    const platform::archive_name_scope names;
    if (entry == nullptr) {
        if (at_end_) return next_result::end;
        const int got = archive_read_next_header(archive_, &entry);
        if (got == ARCHIVE_EOF) {
            at_end_ = true;
            return next_result::end;
        }
        if (got < ARCHIVE_WARN) {
            remember_error();
            return next_result::failed;
        }
    }
    const bool bytes_only = format_ == container_format::cpio || format_ == container_format::ar;
    into.name = platform::archive_member_name(
        entry,
        bytes_only ? platform::name_encoding::bytes : platform::name_encoding::declared_or_bytes);
    if (source_->zip) into.name = source_->zip_names.stored(into.name);
    if (into.name.size() > longest_member_name) {
        error_ = text::long_name;
        return next_result::failed;
    }
    // ar stores no file type at all: its members are files.
    const auto type = archive_entry_filetype(entry);
    into.regular = type == AE_IFREG || type == 0;
    into.encrypted = archive_entry_is_encrypted(entry) != 0;
    if (direct_) direct_->hold(nullptr);
    if (direct_ && into.regular && !into.encrypted) read_directly(into.name, entry);
    data_->start();
    return next_result::member;
}

std::vector<std::string> archive_reader::formats() const {
    const format_entry* entry = entry_for(format_);
    if (entry == nullptr) return {};
    return {entry->name};
}

}  // namespace zorvane
