// The library finds the character set to convert names to from the thread's locale, and
// leaves a name in no declared encoding as its bytes: with a UTF-8 locale for the thread
// alone, its multibyte name is exactly what is stored.
#include "platform/archive_names.h"

#include <locale.h>

#include <archive_entry.h>

namespace zorvane::platform {

namespace {

// Loading a locale reads and maps its files, and freeing the last handle to it unmaps
// them: done around every header read, the unmaps stopped every processor running one of
// the scan's threads, several times per archive. So it is loaded once for the process and
// kept; the handle is never changed, and any thread may use it.
locale_t utf8_locale() {
    static const locale_t loaded = [] {
        const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) return utf8;
        return ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }();
    return loaded;
}

}  // namespace

archive_name_scope::archive_name_scope() {
    const locale_t utf8 = utf8_locale();
    if (utf8 == static_cast<locale_t>(nullptr)) return;
    utf8_ = utf8;
    previous_ = ::uselocale(utf8);
}

archive_name_scope::~archive_name_scope() {
    if (utf8_ == nullptr) return;
    ::uselocale(static_cast<locale_t>(previous_));
}

std::string archive_member_name(archive_entry* entry, name_encoding) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

}  // namespace zorvane::platform
