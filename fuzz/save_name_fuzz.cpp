// Fuzzes the saved-name builder and the save-length rule on arbitrary header bytes, and
// checks what a name must always be: full length, printable, no path, ".bin".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "record/save_name.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t block[header_block::readable] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    const header_block header(block);
    const std::uint32_t length = save_length(header);
    if (header.full_size() != 0 && length < header.full_size()) std::abort();
    for (const save_mode mode : {save_mode::version_date_time, save_mode::kobrix}) {
        const save_name name = make_save_name(header, mode);
        const std::size_t expected = mode == save_mode::kobrix ? 21 : 28;
        if (name.size != expected || std::strlen(name.text) != expected) std::abort();
        if (std::strcmp(name.text + expected - 4, ".bin") != 0) std::abort();
        for (std::size_t i = 0; i < name.size; ++i) {
            const auto c = static_cast<unsigned char>(name.text[i]);
            if (c < 0x20 || c > 0x7E || std::strchr("/\\:*?\"<>|", c) != nullptr) std::abort();
        }
    }
    return 0;
}
