// One level of a container read with the archive library: what the bytes are (plain,
// one compressed stream, an archive), the members in archive order, and the current
// member's bytes as a stream. Read front to back only, from any byte_stream, so a
// container inside a member is read through the member's own stream. A compressed
// stream is one level and what it holds the next, so its content is judged as any
// file's is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "io/byte_stream.h"
#include "io/ring_pool.h"
#include "unpack/container_signature.h"
#include "unpack/zip_directory.h"

struct archive;
struct archive_entry;

namespace zorvane {

struct archive_source;

// A source that can also be read from any place, as a file on disk can: some formats (7z)
// are read only so.
class seekable_stream : public byte_stream {
  public:
    // Moves the place of the next read as lseek does (SEEK_SET, SEEK_CUR, SEEK_END);
    // returns the new place, or -1.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
};

// The longest member name taken: a longer one is damage, refused before the library
// makes room for it.
constexpr std::size_t longest_member_name = 64 * 1024;

class archive_reader {
  public:
    // `source` must outlive the reader; `seekable`, when given, is the same source. Its
    // read buffers come from `buffers` and go back there, when given.
    explicit archive_reader(byte_stream& source, seekable_stream* seekable = nullptr,
                            std::shared_ptr<ring_pool> buffers = nullptr);
    ~archive_reader();
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;

    enum class kind {
        plain,       // not a container: its bytes come through data(), unchanged
        compressed,  // one compressed stream: its content comes through data()
        archive,     // members follow, through next()
        failed,      // cannot be unpacked: error() says why
    };
    // Reads far enough to tell; for plain and compressed, data() is ready after it.
    kind open();

    struct member {
        std::string name;  // as stored: raw bytes
        bool regular = false;
        bool encrypted = false;
    };
    enum class next_result { member, end, failed };
    // The next member of an archive; its bytes come through data().
    next_result next(member& into);

    // The current member's bytes (or the plain or decompressed content).
    byte_stream& data();

    // Members of this zip on disk that its directory `entries` places without doubt are
    // read from `file` at their place, past the library, which still reads every header.
    void read_zip_members_from(std::shared_ptr<positional_reader> file,
                               std::vector<zip_entry> entries);

    // The library's words for the last failure, of open(), next() or a read of data().
    const std::string& error() const { return error_; }
    // The filter or the format opened ("gzip", "tar"); none for plain data.
    std::vector<std::string> formats() const;

  private:
    class member_stream;
    class direct_member;

    kind open_plain();
    kind open_compressed(container_sign sign);
    kind open_archive(container_sign sign);
    bool start_library(container_format format);
    kind open_own(container_sign sign);
    void remember_error();
    void read_directly(const std::string& name, archive_entry* entry);

    archive* archive_ = nullptr;
    std::unique_ptr<archive_source> source_;
    std::shared_ptr<ring_pool> buffers_;
    std::unique_ptr<member_stream> data_;
    std::unique_ptr<byte_stream> own_decoder_;  // an xz or lzip stream's, read through plain_
    std::unique_ptr<byte_stream> plain_;        // data() when it does not come from the library
    std::shared_ptr<positional_reader> zip_file_;
    std::vector<zip_entry> zip_entries_;  // by name
    std::vector<bool> zip_taken_;         // each entry is read directly once at most
    // The current member's bytes when they are read past the library; one object for all
    // members, as data() is, since a finished member's stream may still be asked about.
    std::unique_ptr<direct_member> direct_;
    std::string error_;
    container_format format_ = container_format::none;
    archive_entry* pending_entry_ = nullptr;  // read by open(), handed out by next()
    bool at_end_ = false;                     // the library has said there is no more
};

}  // namespace zorvane
