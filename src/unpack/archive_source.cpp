#include "unpack/archive_source.h"

#include "unpack/decoder_memory.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zorvane {

la_ssize_t archive_source::fail(archive* a, const char* why) {
    archive_set_error(a, EILSEQ, "%s", why);
    return -1;
}

la_ssize_t archive_source::read(archive* a, void* client, const void** into) {
    auto* self = static_cast<archive_source*>(client);
    if (self->refusal != nullptr) return fail(a, self->refusal);
    if (!self->head_given) {
        // Given from the piece buffer, so that `kept` can go while the library still reads
        // the piece.
        self->head_given = true;
        std::uint8_t* const room = self->room();
        std::memcpy(room, self->kept.data(), self->kept.size());
        *into = room;
        return self->give(room, self->kept.size(), a, false);
    }
    std::uint8_t* const room = self->room();
    const std::size_t n = self->stream.read(room, piece);
    if (n == 0 && self->stream.failed()) {
        // The outer container's own words, when it is one, tell what went wrong.
        const std::string why = self->stream.failure_text();
        archive_set_error(a, EIO, "%s", why.empty() ? unreadable : why.c_str());
        return -1;
    }
    *into = room;
    return self->give(room, n, a, true);
}

la_ssize_t archive_source::give(const std::uint8_t* bytes, std::size_t n, archive* a, bool keep) {
    std::size_t allowed = n;
    if (guard_names && n > 0) {
        allowed = names.allowed(bytes, n, longest_member_name);
        if (allowed < n) refusal = long_name;
        if (allowed == 0) return fail(a, refusal);
    }
    if (zip && allowed > 0) {
        const std::size_t within =
            zip_claims.allowed(bytes, allowed, static_cast<std::uint64_t>(position));
        if (within < allowed) refusal = decoder_text::member_too_much_memory;
        if (within == 0) return fail(a, refusal);
        allowed = within;
    }
    if (zip) zip_names.see(bytes, allowed);
    if (keep && on_probation && replayable) {
        if (kept.size() + allowed > probation_bound) {
            replayable = false;
            kept = std::vector<std::uint8_t>();
        } else {
            kept.insert(kept.end(), bytes, bytes + allowed);
        }
    }
    position += static_cast<std::int64_t>(allowed);
    return static_cast<la_ssize_t>(allowed);
}

la_int64_t archive_source::seek(archive*, void* client, la_int64_t offset, int whence) {
    auto* self = static_cast<archive_source*>(client);
    // The source stands past the first bytes while the library may still be short of them:
    // a place relative to the library's is made absolute.
    const std::int64_t place = whence == SEEK_CUR
                                   ? self->seekable->seek(self->position + offset, SEEK_SET)
                                   : self->seekable->seek(offset, whence);
    if (place < 0) return place;
    self->position = place;
    self->head_given = true;
    return place;
}

}  // namespace zorvane
