// The signatures, strongest first. Each weak sign asks for a whole header that a real
// archiver would write, since a dump can start with any bytes: zeros, 0xFF, or two bytes
// that happen to be binary cpio's magic.
#include "unpack/container_signature.h"

#include <cstring>

namespace zorvane {
namespace {

struct magic {
    container_format format;
    std::size_t at;
    const char* bytes;
    std::size_t length;
};

constexpr magic strong_magics[] = {
    {container_format::xz, 0,
     "\xFD"
     "7zXZ\0",
     6},
    {container_format::zstd, 0, "\x28\xB5\x2F\xFD", 4},
    {container_format::lz4, 0, "\x04\x22\x4D\x18", 4},
    {container_format::lz4, 0, "\x02\x21\x4C\x18", 4},  // the legacy frame
    {container_format::lzip, 0, "LZIP\x01", 5},
    {container_format::zip, 0, "PK\x03\x04", 4},
    {container_format::zip, 0, "PK\x05\x06", 4},  // no member: read, then found empty
    {container_format::zip, 0, "PK\x07\x08PK\x03\x04", 8},
    {container_format::zip, 0, "PK00PK\x03\x04", 8},
    {container_format::seven_zip, 0, "7z\xBC\xAF\x27\x1C", 6},
    {container_format::rar, 0, "Rar!\x1A\x07\x00", 7},
    {container_format::rar, 0, "Rar!\x1A\x07\x01\x00", 8},
    {container_format::cab, 0, "MSCF\0\0\0\0", 8},
    {container_format::ar, 0, "!<arch>\n", 8},
    {container_format::cpio, 0, "070707", 6},
    {container_format::cpio, 0, "070701", 6},
    {container_format::cpio, 0, "070702", 6},
    {container_format::tar, 257, "ustar", 5},
    {container_format::iso9660, 32769, "CD001", 5},
};

bool holds(const std::uint8_t* start, std::size_t size, const magic& m) {
    return size >= m.at + m.length && std::memcmp(start + m.at, m.bytes, m.length) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// gzip's method byte is deflate and no reserved flag is set.
bool is_gzip(const std::uint8_t* start, std::size_t size) {
    return size >= 10 && start[0] == 0x1F && start[1] == 0x8B && start[2] == 8 &&
           (start[3] & 0xE0) == 0;
}

// "BZh", a block size digit, then the magic of a first block or of the stream's end.
bool is_bzip2(const std::uint8_t* start, std::size_t size) {
    if (size < 10 || std::memcmp(start, "BZh", 3) != 0) return false;
    if (start[3] < '1' || start[3] > '9') return false;
    return std::memcmp(start + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
           std::memcmp(start + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0;
}

// A tar header without "ustar": a name, and a checksum that sums the header.
bool is_old_tar(const std::uint8_t* start, std::size_t size) {
    constexpr std::size_t checksum_at = 148;
    constexpr std::size_t checksum_size = 8;
    if (size < 512 || start[0] == 0) return false;
    std::size_t i = checksum_at;
    const std::size_t end = checksum_at + checksum_size;
    while (i < end && start[i] == ' ') ++i;
    std::uint32_t stored = 0;
    std::size_t digits = 0;
    for (; i < end && start[i] >= '0' && start[i] <= '7'; ++i, ++digits)
        stored = stored * 8 + static_cast<std::uint32_t>(start[i] - '0');
    if (digits == 0 || (i < end && start[i] != ' ' && start[i] != 0)) return false;
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 512; ++at) sum += at >= checksum_at && at < end ? ' ' : start[at];
    return sum == stored;
}

// A whole binary cpio header in either byte order: a file type, a link, and a name that
// ends where its size says, printable up to there.
bool is_binary_cpio(const std::uint8_t* start, std::size_t size) {
    constexpr std::size_t header = 26;
    if (size < header) return false;
    const bool little = start[0] == 0xC7 && start[1] == 0x71;
    const bool big = start[0] == 0x71 && start[1] == 0xC7;
    if (!little && !big) return false;
    const auto word = [&](std::size_t at) -> std::uint32_t {
        const std::uint32_t first = start[at];
        const std::uint32_t second = start[at + 1];
        return little ? first | second << 8 : first << 8 | second;
    };
    constexpr std::uint32_t types[] = {0140000, 0120000, 0100000, 060000, 040000, 020000, 010000};
    const std::uint32_t type = word(6) & 0170000;
    bool typed = false;
    for (const std::uint32_t t : types) typed = typed || type == t;
    const std::uint32_t name_size = word(20);
    if (!typed || word(12) == 0 || name_size < 2 || name_size > 4096) return false;
    if (size < header + name_size) return false;
    const std::uint8_t* name = start + header;
    for (std::uint32_t i = 0; i + 1 < name_size; ++i)
        if (name[i] < 0x20 || name[i] == 0x7F) return false;
    return name[name_size - 1] == 0;
}

// An lzma-alone header as its encoders write it: properties a decoder takes, a
// dictionary of 2^n or 2^n + 2^(n-1) bytes, a size that is unknown or neither empty nor
// beyond 256 GiB, and the range coder's first byte, always zero.
bool is_lzma_alone(const std::uint8_t* start, std::size_t size) {
    if (size < 14) return false;
    const unsigned properties = start[0];
    if (properties >= 9 * 5 * 5) return false;
    const unsigned literal_context = properties % 9;
    const unsigned literal_position = properties / 9 % 5;
    if (literal_context + literal_position > 4) return false;
    const std::uint32_t dictionary = le32(start + 1);
    bool standard = false;
    for (unsigned n = 12; n <= 30 && !standard; ++n) {
        const std::uint32_t power = 1u << n;
        standard = dictionary == power || dictionary == power + (power >> 1);
    }
    if (!standard) return false;
    const std::uint64_t content = le64(start + 5);
    const bool unknown = content == ~std::uint64_t{0};
    if (!unknown && (content == 0 || content > (std::uint64_t{1} << 38))) return false;
    return start[13] == 0;
}

}  // namespace

container_sign identify_container(const std::uint8_t* start, std::size_t size) {
    if (is_gzip(start, size)) return {container_format::gzip, true};
    if (is_bzip2(start, size)) return {container_format::bzip2, true};
    for (const magic& m : strong_magics)
        if (holds(start, size, m)) return {m.format, true};
    if (is_old_tar(start, size)) return {container_format::tar, false};
    if (is_binary_cpio(start, size)) return {container_format::cpio, false};
    if (is_lzma_alone(start, size)) return {container_format::lzma, false};
    return {};
}

bool is_compressed_stream(container_format format) {
    switch (format) {
        case container_format::gzip:
        case container_format::bzip2:
        case container_format::xz:
        case container_format::lzma:
        case container_format::zstd:
        case container_format::lz4:
        case container_format::lzip:
            return true;
        default:
            return false;
    }
}

}  // namespace zorvane
