// Reads an archive or a compressed file with the archive library as the tool's builds link
// it, so .ci/windows can check that the cross-built library reads what Debian's does.
//   archive_probe FILE|-     prints "NAME BYTES" per member (a bare compressed stream is one
//                            member, "data"), BYTES being what reading the member gave
//   archive_probe --support  prints, per filter and format, "built in" or the library's
//                            own words for why it is not
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Support {
    const char* kind;
    const char* name;
    int (*enable)(archive*);
};

// What the tool reads. Enabled one by one rather than with the _all() calls: those take
// in xar, whose XML library the static links leave out, and filters that run programs.
constexpr Support readable[] = {
    {"filter", "gzip", archive_read_support_filter_gzip},
    {"filter", "bzip2", archive_read_support_filter_bzip2},
    {"filter", "xz", archive_read_support_filter_xz},
    {"filter", "lzma", archive_read_support_filter_lzma},
    {"filter", "lzip", archive_read_support_filter_lzip},
    {"filter", "zstd", archive_read_support_filter_zstd},
    {"filter", "lz4", archive_read_support_filter_lz4},
    {"filter", "compress", archive_read_support_filter_compress},
    {"format", "zip", archive_read_support_format_zip},
    {"format", "7zip", archive_read_support_format_7zip},
    {"format", "rar", archive_read_support_format_rar},
    {"format", "rar5", archive_read_support_format_rar5},
    {"format", "tar", archive_read_support_format_tar},
    {"format", "cpio", archive_read_support_format_cpio},
    {"format", "iso9660", archive_read_support_format_iso9660},
    {"format", "cab", archive_read_support_format_cab},
    {"format", "ar", archive_read_support_format_ar},
    {"format", "raw", archive_read_support_format_raw},
};

// Neither build has these in the library; they would run a program of that name.
constexpr Support external[] = {
    {"filter", "lzop", archive_read_support_filter_lzop},
    {"filter", "grzip", archive_read_support_filter_grzip},
    {"filter", "lrzip", archive_read_support_filter_lrzip},
};

void print_support(const Support& support) {
    archive* const a = archive_read_new();
    const int status = support.enable(a);
    const char* const why = archive_error_string(a);
    std::printf("%s %s: %s\n", support.kind, support.name,
                status == ARCHIVE_OK ? "built in" : (why ? why : "not available"));
    archive_read_free(a);
}

int print_supports() {
    for (const Support& support : readable) print_support(support);
    for (const Support& support : external) print_support(support);
    return 0;
}

int fail(archive* a) {
    std::fprintf(stderr, "archive_probe: %s\n", archive_error_string(a));
    archive_read_free(a);
    return 1;
}

int list_members(const char* path) {
    archive* const a = archive_read_new();
    for (const Support& support : readable) {
        if (support.enable(a) != ARCHIVE_OK) return fail(a);
    }
    const char* const file = std::strcmp(path, "-") == 0 ? nullptr : path;
    if (archive_read_open_filename(a, file, 64 * 1024) != ARCHIVE_OK) return fail(a);
    std::vector<char> buffer(64 * 1024);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        std::uint64_t bytes = 0;
        la_ssize_t got = 0;
        while ((got = archive_read_data(a, buffer.data(), buffer.size())) > 0) {
            bytes += static_cast<std::uint64_t>(got);
        }
        if (got < 0) return fail(a);
        const char* const name = archive_entry_pathname(entry);
        std::printf("%s %llu\n", name ? name : "?", static_cast<unsigned long long>(bytes));
    }
    if (status != ARCHIVE_EOF) return fail(a);
    archive_read_free(a);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: archive_probe FILE|-|--support\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--support") == 0) return print_supports();
    return list_members(argv[1]);
}
