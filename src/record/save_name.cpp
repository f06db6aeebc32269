// Name forms: "%c%cF%c%c%c%c%c-%c%c%c%c%c%c%c%c-%c%c%c%c%c%c.bin" for "s",
// "%c%cF%c%c%c%c%c_%c%c%c%c%c%c%c%c.bin" (day, month, year) for "su".
#include "record/save_name.h"

namespace zorvane {
namespace {

// Printable ASCII but the characters that separate paths or are reserved on Windows.
struct safe_name_table {
    constexpr safe_name_table() : kept() {
        for (int c = 0x20; c <= 0x7E; ++c) kept[c] = true;
        for (const char c : {'/', '\\', ':', '*', '?', '"', '<', '>', '|'}) {
            kept[static_cast<unsigned char>(c)] = false;
        }
    }
    bool kept[256];
};
constexpr safe_name_table safe_names;

char safe_name_char(char c) {
    return safe_names.kept[static_cast<unsigned char>(c)] ? c : '_';
}

// Writes into the name being returned: built in a copy of its own and then returned, the
// name was written a byte at a time and read back 16 at a time, a stall the store
// buffer cannot forward, twice for every header found.
class name_builder {
  public:
    explicit name_builder(save_name& name) : name_(name) {}
    void put(char c) { name_.text[name_.size++] = safe_name_char(c); }
    void put(const char* chars, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) put(chars[i]);
    }
    void put_suffix() {
        for (const char c : {'.', 'b', 'i', 'n'}) put(c);
        name_.text[name_.size] = '\0';
    }

  private:
    save_name& name_;
};

}  // namespace

std::uint32_t save_length(const header_block& header) {
    std::uint32_t length = header.full_size();
    if (length == 0) length = header.computed_length();
    const std::uint32_t main_start = header.main_start();
    if (main_start != 0 && main_start < length && length < header.main_end()) {
        length = header.main_end();
    }
    return length;
}

save_name make_save_name(const header_block& header, save_mode mode) {
    const version_text version = header.version(version_rendering::file_name);
    const date_digits date = header.date();  // YYYYMMDD
    save_name made{{}, 0};
    name_builder name(made);
    name.put(version.data(), version.size());
    if (mode == save_mode::kobrix) {
        name.put('_');
        name.put(date.data() + 6, 2);
        name.put(date.data() + 4, 2);
        name.put(date.data(), 4);
    } else {
        const time_digits time = header.time();
        name.put('-');
        name.put(date.data(), date.size());
        name.put('-');
        name.put(time.data(), time.size());
    }
    name.put_suffix();
    return made;
}

}  // namespace zorvane
