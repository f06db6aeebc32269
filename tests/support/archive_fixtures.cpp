// The recipes are shell lines, as a user would type them, run in a directory holding the
// firmware inputs.
#include "support/archive_fixtures.h"

#include "support/command.h"

namespace zorvane::testing {
namespace {

using fixture::firmware_file;
using fixture::header_builder;

fixture::file_bytes large_file() {
    firmware_file f(0x180000, 21);
    // Its header straddles the first range boundary; its body covers the next two ranges.
    f.put(0x3FF80, header_builder().version("S9F07.21").main_size(0x1000).full_size(0x90000));
    f.put(0xBFFFF, header_builder().controller(5008).version("S8F04.10").full_size(0x100));
    f.put(0x100001, header_builder().controller(3113).version("TLF33.02").full_size(0x20000));
    // Its claimed length runs past the end of the file: incomplete, no tail.
    f.put(0x17FE00, header_builder().version("PASTEND1").full_size(0x10000));
    return f.finish();
}

const std::vector<std::string> all = {"small.bin", "large.bin", "dense.bin"};

std::vector<expected_member> each_of(std::vector<std::string> formats,
                                     const std::vector<std::string>& order = all) {
    std::vector<expected_member> members;
    for (const std::string& input : order) members.push_back({input, {input}, formats});
    return members;
}

container_recipe compressed(std::string what, std::string tool, std::string command,
                            std::string suffix) {
    const std::string container = "large.bin." + suffix;
    return {what,
            {tool},
            command + " <large.bin >" + container,
            container,
            {{"large.bin", {}, {what}}}};
}

container_recipe tar_in(std::string format, std::string tool, std::string command,
                        std::string suffix) {
    const std::string container = "all.tar." + suffix;
    return {"tar_" + format,
            {"tar", tool},
            "tar cf - small.bin large.bin dense.bin | " + command + " >" + container,
            container,
            each_of({format, "tar"})};
}

}  // namespace

// large.bin cut in two, each half compressed alone, the two streams back to back: one
// content, as the tools themselves decompress it.
container_recipe concatenated(std::string what, std::string format, std::string command,
                              std::string suffix) {
    const std::string container = "large.bin." + suffix;
    return {what,
            {format},
            "h=$(($(wc -c <large.bin) / 2)) && { head -c $h large.bin | " + command +
                " && tail -c +$((h + 1)) large.bin | " + command + "; } >" + container,
            container,
            {{"large.bin", {}, {format}}}};
}

std::vector<firmware_input> firmware_inputs() {
    return {{"small.bin", fixture::sample_file()},
            {"large.bin", large_file()},
            {"dense.bin", fixture::dense_file(0x40000)}};
}

bool tools_installed(const std::vector<std::string>& programs, std::string& why) {
    for (const std::string& program : programs) {
        if (run_command({"sh", "-c", "command -v \"$1\"", "sh", program}).status == 0) continue;
        why = program + " is not installed";
        return false;
    }
    return true;
}

std::string run_script(const std::string& directory, const std::string& script) {
    const command_result r =
        run_command({"sh", "-c", "cd \"$1\" || exit 1; " + script, "sh", directory});
    if (r.status == 0) return "";
    return "'" + script + "' failed (" + std::to_string(r.status) + "): " + r.output;
}

std::vector<container_recipe> container_recipes() {
    const std::string files = " small.bin large.bin dense.bin";
    std::vector<container_recipe> recipes = {
        compressed("gzip", "gzip", "gzip -n -c", "gz"),
        compressed("bzip2", "bzip2", "bzip2 -c", "bz2"),
        compressed("xz", "xz", "xz -c", "xz"),
        compressed("lzma", "xz", "xz --format=lzma -c", "lzma"),
        compressed("zstd", "zstd", "zstd -q -c", "zst"),
        compressed("lz4", "lz4", "lz4 -q -c", "lz4"),
        concatenated("gzip_two_members", "gzip", "gzip -n -c", "gz"),
        concatenated("xz_two_streams", "xz", "xz -c", "xz"),
        concatenated("zstd_two_frames", "zstd", "zstd -q -c", "zst"),
        {"zip", {"zip"}, "zip -q -X all.zip" + files, "all.zip", each_of({"zip"})},
        {"zip_stored", {"zip"}, "zip -q -X -0 stored.zip" + files, "stored.zip", each_of({"zip"})},
        {"sevenzip",
         {"7z"},
         "7z a -bd -bso0 all.7z" + files,
         "all.7z",
         // 7z orders what it packs by name (as its own listing shows), not as it was given.
         each_of({"7z"}, {"dense.bin", "large.bin", "small.bin"})},
        {"tar", {"tar"}, "tar cf all.tar" + files, "all.tar", each_of({"tar"})},
        tar_in("gzip", "gzip", "gzip -n -c", "gz"),
        tar_in("bzip2", "bzip2", "bzip2 -c", "bz2"),
        tar_in("xz", "xz", "xz -c", "xz"),
        tar_in("lzma", "xz", "xz --format=lzma -c", "lzma"),
        tar_in("zstd", "zstd", "zstd -q -c", "zst"),
        tar_in("lz4", "lz4", "lz4 -q -c", "lz4"),
        {"cpio",
         {"cpio"},
         "printf '%s\\n'" + files + " | cpio -o -H newc --quiet >all.cpio",
         "all.cpio",
         each_of({"cpio"})},
        {"iso9660",
         {"genisoimage"},
         "genisoimage -quiet -R -o all.iso" + files,
         "all.iso",
         // Its directories are sorted by name, and its files are read in that order.
         each_of({"iso9660"}, {"dense.bin", "large.bin", "small.bin"})},
        {"cab", {"gcab"}, "gcab -c -z all.cab" + files, "all.cab", each_of({"cab"})},
        {"ar", {"ar"}, "ar rcD all.a" + files, "all.a", each_of({"ar"})},
        {"rar", {"rar"}, "rar a -inul all.rar" + files, "all.rar", each_of({"rar"}), true},
        // Outermost first: a zip inside a tar.gz, and a gzip stream inside a zip.
        {"zip_in_tar_gzip",
         {"zip", "tar", "gzip"},
         "zip -q -X inner.zip large.bin && tar cf - small.bin inner.zip | gzip -n -c >nest.tgz",
         "nest.tgz",
         {{"small.bin", {"small.bin"}, {"gzip", "tar"}},
          {"large.bin", {"inner.zip", "large.bin"}, {"gzip", "tar", "zip"}}}},
        {"gzip_in_zip",
         {"zip", "gzip"},
         "gzip -n -c dense.bin >dense.bin.gz && zip -q -X gz.zip small.bin dense.bin.gz",
         "gz.zip",
         {{"small.bin", {"small.bin"}, {"zip"}}, {"dense.bin", {"dense.bin.gz"}, {"zip", "gzip"}}}},
    };
    return recipes;
}

}  // namespace zorvane::testing
