// The archive library behind archive_reader. Formats and filters are enabled one by one:
// the library's "all" calls add formats whose libraries the static builds leave out, and
// filters that would start an outside program named after the format.
#include "unpack/archive_reader.h"

#include "io/aligned_buffer.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <new>

namespace zorvane {
namespace {

constexpr std::size_t source_piece = 256 * 1024;
constexpr std::size_t member_piece = 64 * 1024;

using enable_fn = int (*)(archive*);
constexpr enable_fn readable[] = {
    archive_read_support_filter_gzip,    archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,      archive_read_support_filter_lzma,
    archive_read_support_filter_lzip,    archive_read_support_filter_zstd,
    archive_read_support_filter_lz4,     archive_read_support_filter_compress,
    archive_read_support_format_zip,     archive_read_support_format_7zip,
    archive_read_support_format_rar,     archive_read_support_format_rar5,
    archive_read_support_format_tar,     archive_read_support_format_cpio,
    archive_read_support_format_iso9660, archive_read_support_format_cab,
    archive_read_support_format_ar,      archive_read_support_format_raw,
    archive_read_support_format_empty,
};

struct format_name {
    int code;
    const char* name;
};
constexpr format_name format_names[] = {
    {ARCHIVE_FORMAT_CPIO, "cpio"}, {ARCHIVE_FORMAT_TAR, "tar"}, {ARCHIVE_FORMAT_ISO9660, "iso9660"},
    {ARCHIVE_FORMAT_ZIP, "zip"},   {ARCHIVE_FORMAT_AR, "ar"},   {ARCHIVE_FORMAT_CAB, "cab"},
    {ARCHIVE_FORMAT_RAR, "rar"},   {ARCHIVE_FORMAT_7ZIP, "7z"}, {ARCHIVE_FORMAT_RAR_V5, "rar"},
};

}  // namespace

struct archive_reader::source_state {
    source_state(byte_stream& s, seekable_stream* at)
        : stream(s), seekable(at), buffer(source_piece) {}
    byte_stream& stream;
    seekable_stream* seekable;
    aligned_buffer buffer;  // the kernel copies a file's or a pipe's bytes into it
    std::uint64_t* consumed = nullptr;

    static la_ssize_t read(archive* a, void* client, const void** into) {
        auto* self = static_cast<source_state*>(client);
        const std::size_t n = self->stream.read(self->buffer.data(), source_piece);
        if (n == 0 && self->stream.failed()) {
            // The outer container's own words, when it is one, tell what went wrong.
            const std::string why = self->stream.failure_text();
            archive_set_error(a, EIO, "%s",
                              why.empty() ? "the data could not be read to its end" : why.c_str());
            return -1;
        }
        *into = self->buffer.data();
        *self->consumed += n;
        return static_cast<la_ssize_t>(n);
    }

    static la_int64_t seek(archive*, void* client, la_int64_t offset, int whence) {
        auto* self = static_cast<source_state*>(client);
        return self->seekable->seek(offset, whence);
    }
};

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

  private:
    archive_reader& owner_;
    bool done_ = false;
    bool failed_ = false;
};

archive_reader::archive_reader(byte_stream& source, seekable_stream* seekable)
    : archive_(archive_read_new()),
      source_(std::make_unique<source_state>(source, seekable)),
      data_(std::make_unique<member_stream>(*this)) {
    source_->consumed = &consumed_;
    for (const enable_fn enable : readable) enable(archive_);
}

archive_reader::~archive_reader() {
    archive_read_free(archive_);
}

byte_stream& archive_reader::data() {
    return *data_;
}

void archive_reader::remember_error() {
    const char* text = archive_error_string(archive_);
    error_ = text != nullptr ? text : "the data cannot be unpacked";
}

archive_reader::kind archive_reader::open() {
    if (source_->seekable != nullptr) archive_read_set_seek_callback(archive_, &source_state::seek);
    if (archive_read_open(archive_, source_.get(), nullptr, &source_state::read, nullptr) !=
        ARCHIVE_OK) {
        remember_error();
        return kind::failed;
    }
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(archive_, &entry);
    format_ = archive_format(archive_);
    const bool filtered = archive_filter_count(archive_) > 1;
    if (got == ARCHIVE_EOF && (format_ & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_EMPTY) {
        return filtered ? kind::compressed : kind::plain;  // no bytes at all: nothing to read
    }
    if (got < ARCHIVE_WARN) {
        remember_error();
        return kind::failed;
    }
    if ((format_ & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
        data_->start();
        return filtered ? kind::compressed : kind::plain;
    }
    pending_entry_ = entry;
    return kind::archive;
}

archive_reader::next_result archive_reader::next(member& into) {
    archive_entry* entry = pending_entry_;
    pending_entry_ = nullptr;
    if (entry == nullptr) {
        const int got = archive_read_next_header(archive_, &entry);
        if (got == ARCHIVE_EOF) return next_result::end;
        if (got < ARCHIVE_WARN) {
            remember_error();
            return next_result::failed;
        }
    }
    const char* name = archive_entry_pathname(entry);
    into.name = name != nullptr ? name : "";
    // ar stores no file type at all: its members are files.
    const auto type = archive_entry_filetype(entry);
    into.regular = type == AE_IFREG || type == 0;
    into.encrypted = archive_entry_is_encrypted(entry) != 0;
    data_->start();
    return next_result::member;
}

std::vector<std::string> archive_reader::formats() const {
    std::vector<std::string> names;
    for (int i = archive_filter_count(archive_) - 1; i >= 0; --i) {
        if (archive_filter_code(archive_, i) == ARCHIVE_FILTER_NONE) continue;
        const char* name = archive_filter_name(archive_, i);
        if (name != nullptr) names.emplace_back(name);
    }
    for (const format_name& f : format_names) {
        if ((format_ & ARCHIVE_FORMAT_BASE_MASK) == f.code) names.emplace_back(f.name);
    }
    return names;
}

}  // namespace zorvane
