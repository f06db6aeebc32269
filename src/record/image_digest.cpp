// SHA-256 through libgcrypt.
#include "record/image_digest.h"

#include <gcrypt.h>

#include <cstring>
#include <new>

namespace zorvane {
namespace {

// libgcrypt wants its one-time set-up before the first digest; a function-local static
// runs it exactly once even when several scan threads open their digests together. The
// library's own state is the one thing here that is process-wide.
void initialise_library() {
    static const bool done = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // digests of public data need none
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    static_cast<void>(done);
}

}  // namespace

sha256_digest::sha256_digest() : handle_(nullptr) {}

sha256_digest::~sha256_digest() {
    if (handle_ != nullptr) gcry_md_close(handle_);
}

// Opened at its first use: a run that digests nothing (one without --sha256, or one
// whose every file comes from the catalogue) never sets the library up.
gcry_md_handle* sha256_digest::handle() {
    if (handle_ != nullptr) return handle_;
    initialise_library();
    if (gcry_md_open(&handle_, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
    return handle_;
}

void sha256_digest::update(const std::uint8_t* bytes, std::size_t size) {
    gcry_md_write(handle(), bytes, size);
}

sha256_bytes sha256_digest::finish() {
    sha256_bytes result;
    std::memcpy(result.data(), gcry_md_read(handle(), GCRY_MD_SHA256), result.size());
    reset();
    return result;
}

void sha256_digest::reset() {
    if (handle_ != nullptr) gcry_md_reset(handle_);
}

std::optional<sha256_bytes> digest_range(sha256_digest& digest, positional_reader& source,
                                         std::uint64_t position, std::uint64_t length,
                                         std::uint8_t* buffer, std::size_t buffer_size) {
    while (length != 0) {
        const std::size_t piece =
            length < buffer_size ? static_cast<std::size_t>(length) : buffer_size;
        if (!source.read_at(position, buffer, piece)) {
            digest.reset();
            return std::nullopt;
        }
        digest.update(buffer, piece);
        position += piece;
        length -= piece;
    }
    return digest.finish();
}

}  // namespace zorvane
