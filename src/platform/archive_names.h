// Member names from the archive library exactly as the archive stores them, whatever the
// user's locale: a name stored in a declared encoding (UTF-16, a UTF-8 flag, a pax path)
// as its UTF-8, any other as its bytes. The library converts a name to the locale's
// character set while it reads a header, so the conversion is set up around its calls.
#pragma once

#include <string>

struct archive_entry;

namespace zorvane::platform {

// While one lives, the library on this thread converts names to UTF-8.
class archive_name_scope {
  public:
    archive_name_scope();
    ~archive_name_scope();
    archive_name_scope(const archive_name_scope&) = delete;
    archive_name_scope& operator=(const archive_name_scope&) = delete;

  private:
    void* utf8_ = nullptr;
    void* previous_ = nullptr;
};

// What a format's names can be: some formats declare no encoding for any name.
enum class name_encoding { declared_or_bytes, bytes };

// The name of the entry the library has just read, within an archive_name_scope.
std::string archive_member_name(archive_entry* entry, name_encoding encoding);

}  // namespace zorvane::platform
