// Whether the first bytes of some data start a container, and of which format. The
// decision reads only these bytes: a file is a container when it starts with the format's
// own signature, so a raw dump costs one look at its start, whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

enum class container_format {
    none,
    // one compressed stream
    gzip,
    bzip2,
    xz,
    lzma,
    zstd,
    lz4,
    lzip,
    // archives
    zip,
    seven_zip,
    rar,
    cab,
    ar,
    iso9660,
    tar,
    cpio,
};

struct container_sign {
    container_format format = container_format::none;
    // A strong sign (a gzip magic, "ustar") makes damage after it an error of the
    // container; a weak one (old tar, binary cpio, lzma-alone) can be chance bytes of a
    // dump, and the data is raw unless its first member really reads.
    bool strong = false;
};

// The most bytes identify_container() looks at: an ISO 9660 volume names itself 32 KiB in.
constexpr std::size_t container_look = 64 * 1024;

// `size` is how many bytes there are at `start`, fewer than container_look only when the
// data ends there.
container_sign identify_container(const std::uint8_t* start, std::size_t size);

bool is_compressed_stream(container_format format);

}  // namespace zorvane
