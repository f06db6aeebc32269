// On Windows the library keeps a name stored in a declared encoding as UTF-16 and any
// other as its bytes, and in the C locale it shows either form as the other byte for
// UTF-16 unit, as Latin-1. So the UTF-16 form is the name, unless it is such a view of
// bytes: units that are all bytes, which read as UTF-8 or hold C1 controls, no name an
// archiver declares would have. A format that declares no encoding for any name (cpio,
// ar) gives its bytes as they are. What remains alike both ways, Latin-1 letters in a name
// of no declared encoding in a format that may declare one, reads here as those letters.
#include "platform/archive_names.h"

#include <archive_entry.h>

#include <cwchar>

#include "io/utf8.h"

namespace zorvane::platform {

archive_name_scope::archive_name_scope() = default;
archive_name_scope::~archive_name_scope() = default;

namespace {

bool is_view_of_bytes(const std::u16string& units, std::string& bytes) {
    bool high = false;
    bool control = false;
    for (const char16_t unit : units) {
        if (unit > 0xFF) return false;
        high = high || unit >= 0x80;
        control = control || (unit >= 0x80 && unit < 0xA0);
        bytes.push_back(static_cast<char>(unit));
    }
    return high && (control || is_valid_utf8(bytes));
}

}  // namespace

std::string archive_member_name(archive_entry* entry, name_encoding encoding) {
    const wchar_t* wide =
        encoding == name_encoding::bytes ? nullptr : archive_entry_pathname_w(entry);
    if (wide == nullptr) {
        const char* name = archive_entry_pathname(entry);
        return name != nullptr ? name : "";
    }
    const std::u16string units(wide, wide + std::wcslen(wide));
    std::string bytes;
    if (is_view_of_bytes(units, bytes)) return bytes;
    return utf8_from_utf16(units);
}

}  // namespace zorvane::platform
