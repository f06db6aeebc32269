// The library finds the character set to convert names to from the thread's locale, and
// leaves a name in no declared encoding as its bytes: with a UTF-8 locale for the thread
// alone, its multibyte name is exactly what is stored.
#include "platform/archive_names.h"

#include <locale.h>

#include <archive_entry.h>

namespace zorvane::platform {

archive_name_scope::archive_name_scope() {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr))
        utf8 = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return;
    utf8_ = utf8;
    previous_ = ::uselocale(utf8);
}

archive_name_scope::~archive_name_scope() {
    if (utf8_ == nullptr) return;
    ::uselocale(static_cast<locale_t>(previous_));
    ::freelocale(static_cast<locale_t>(utf8_));
}

std::string archive_member_name(archive_entry* entry, name_encoding) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

}  // namespace zorvane::platform
