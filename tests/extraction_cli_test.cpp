// Saved images and the tail log on the real file system, through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture/firmware_file.h"
#include "support/run_tool.h"
#ifndef _WIN32
#include "support/command.h"
#endif

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using testing::host_lines;
using testing::run_tool;
using testing::temp_dir;

// The range must lie inside the file, since nothing is clipped here. For images that run past the
// end, callers pass only the size that could be copied.
std::string slice(const fixture::file_bytes& file, std::size_t from, std::size_t size) {
    return std::string(file.begin() + static_cast<std::ptrdiff_t>(from),
                       file.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// What follows the banner and the "Firmware file" line.
std::string after_header_lines(const std::string& out) {
    // Output with fewer than two line ends comes back whole: the failed search gives npos, and
    // npos + 1 wraps to 0.
    const std::size_t second = out.find('\n', out.find('\n') + 1);
    return out.substr(second + 1);
}

// Covers the size limit and the file name rules together. An image of 65536 bytes is listed but
// skipped, while one of 65537 bytes is saved. Slashes, control bytes and the characters : * ? < >
// become underscores in the name, so a version such as "../" cannot lead out of the directory.
TEST(Extraction, SavesPlausibleImagesUnderSafeNames) {
    temp_dir dir;
    firmware_file file(0x60000, 4);
    // The version occupies bytes 21 to 28. A zero in the last of them prints as a space, which
    // explains the two spaces before the date, and becomes an underscore in the file name.
    file.put(0x3, header_builder().version("../.\\/a").byte(28, 0).full_size(0x10001));
    file.put(0x20005, header_builder()
                          .version("A\x01"
                                   "F:*?<>")
                          .byte(21, 0)
                          .full_size(0x10000));
    file.put(0x30007, header_builder().version("OKF00001").full_size(0x12345));
    dir.write("fw.bin", file.finish());
    const auto r = run_tool(dir.path(), {"fw.bin", "s"});
    // A zero in the first version byte is printed as it is, so the expected text is built with an
    // explicit length to hold it. The skipped image counts as found but not as saved.
    EXPECT_EQ(after_header_lines(r.out), host_lines("..F.\\/a  2010-06-25 14:33:12 65537 0x3\n"
                                                    "Save: ..F.__a_-20100625-143312.bin\n" +
                                                    std::string("\0\x01", 2) +
                                                    "F:*?<> 2010-06-25 14:33:12 65536 0x20005\n"
                                                    "Skip: __F_____-20100625-143312.bin\n"
                                                    "OKF00001 2010-06-25 14:33:12 74565 0x30007\n"
                                                    "Save: OKF00001-20100625-143312.bin\n"
                                                    "End of file - exit\n"
                                                    "Found 3 firmware images!\n"
                                                    "Saved 2 firmware images!\n"));
    EXPECT_EQ(dir.read("..F.__a_-20100625-143312.bin"), slice(file.bytes(), 0x3, 0x10001));
    EXPECT_EQ(dir.read("OKF00001-20100625-143312.bin"), slice(file.bytes(), 0x30007, 0x12345));
    EXPECT_FALSE(dir.exists("__F_____-20100625-143312.bin"));
    // Counting the regular files catches an image saved under an unexpected name: fw.bin and the
    // two saved images make three.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 3u);
}

// With u the name is the version and the date as day, month, year, in place of the date and time
// form. The option text mixes upper and lower case, repeats letters and contains spaces, and still
// means s and u.
TEST(Extraction, KobrixNamesAndAnImagePastTheEnd) {
    temp_dir dir;
    firmware_file file(0x30000, 6);
    file.put(0x401, header_builder().version("SBF12.53").full_size(0x7FFFFF));
    // The date is given as hexadecimal digits that read as decimal, so 0x2011 is the year 2011.
    // This header lies inside the range the first image claims, which shows that the scan does not
    // jump over an image after finding it.
    file.put(0x12003, header_builder().version("SBF12.53").date(0x2011, 2, 3).full_size(0x20000));
    dir.write("fw.bin", file.finish());
    const auto r = run_tool(dir.path(), {"fw.bin", "Su u SU"});
    // A copy that fails on reading still counts as saved, and the scan goes on to the next image.
    EXPECT_EQ(after_header_lines(r.out), host_lines("SBF12.53 2010-06-25 14:33:12 8388607 0x401\n"
                                                    "Save: SBF12.53_25062010.bin\n"
                                                    "Read firmware file error - skip\n"
                                                    "SBF12.53 2011-02-03 14:33:12 131072 0x12003\n"
                                                    "Save: SBF12.53_03022011.bin\n"
                                                    "Read firmware file error - skip\n"
                                                    "End of file - exit\n"
                                                    "Found 2 firmware images!\n"
                                                    "Saved 2 firmware images!\n"));
    // Only the whole 32768-byte chunks before the failing one are kept.
    EXPECT_EQ(dir.read("SBF12.53_25062010.bin"), slice(file.bytes(), 0x401, 5 * 32768));
    // From 0x12003 to the end of the file are 122877 bytes, which is three whole chunks and a
    // part. The image claims four chunks, so the fourth read fails and its partial data is
    // dropped.
    EXPECT_EQ(dir.read("SBF12.53_03022011.bin"), slice(file.bytes(), 0x12003, 3 * 32768));
}

// Saving creates an image whose own output name is the name of the file being read. The tool has
// to notice this before it opens the output, or it would truncate its input.
TEST(Extraction, NeverOverwritesTheFirmwareFile) {
    temp_dir dir;
    firmware_file file(0x20000, 9);
    file.put(0x200, header_builder().version("S9F07.21").full_size(0x10400));
    dir.write("fw.bin", file.finish());
    // The saved file is the input for the rest of the test, so a failure here ends it at once.
    ASSERT_EQ(run_tool(dir.path(), {"fw.bin", "s"}).status, 0);
    const std::string saved = dir.read("S9F07.21-20100625-143312.bin");
    ASSERT_EQ(saved.size(), 0x10400u);
    // The saved image holds its own header at offset 0; saving it again names itself.
    for (const std::string path :
         {"S9F07.21-20100625-143312.bin", "./S9F07.21-20100625-143312.bin"}) {
        // The second path has a leading "./", so comparing the two names as text would not be
        // enough to recognise the file.
        const auto r = run_tool(dir.path(), {path, "s"});
        EXPECT_EQ(after_header_lines(r.out), host_lines("S9F07.21 2010-06-25 14:33:12 66560 0x0\n"
                                                        "Save: S9F07.21-20100625-143312.bin\n"
                                                        "Save file is the firmware file - skip\n"
                                                        "End of file - exit\n"
                                                        "Found 1 firmware images!\n"
                                                        "Saved 1 firmware images!\n"));
        // The message alone does not prove that the input survived, so the content is compared
        // too.
        EXPECT_EQ(dir.read("S9F07.21-20100625-143312.bin"), saved);
    }
#ifndef _WIN32
    fs::rename(dir.file("S9F07.21-20100625-143312.bin"), dir.file("image.bin"));
    // Now the output name is a link to the input, and only resolving it shows that both are one
    // file. The relative target is looked up in the directory that holds the link.
    fs::create_symlink("image.bin", dir.file("S9F07.21-20100625-143312.bin"));
    const auto r = run_tool(dir.path(), {"image.bin", "s"});
    EXPECT_NE(r.out.find("Save file is the firmware file - skip\n"), std::string::npos);
    EXPECT_EQ(dir.read("image.bin"), saved);
#endif
}

// A failure to open and a failure to write have separate messages. After either one the scan still
// runs to the end of the file.
TEST(Extraction, OutputThatCannotBeWritten) {
    temp_dir dir;
    firmware_file file(0x20000, 10);
    file.put(0x200, header_builder().version("S9F07.21").full_size(0x10400));
    dir.write("fw.bin", file.finish());
    // A directory that already has the output name makes the open fail.
    fs::create_directory(dir.file("S9F07.21-20100625-143312.bin"));
    EXPECT_NE(run_tool(dir.path(), {"fw.bin", "s"})
                  .out.find(host_lines("Save: S9F07.21-20100625-143312.bin\n"
                                       "Save firmware file open error - skip\n"
                                       "End of file - exit\n"
                                       "Found 1 firmware images!\n"
                                       "Saved 1 firmware images!\n")),
              std::string::npos);
#ifndef _WIN32
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened but refuses writes for lack of space, so this reaches the write
    // error. The u option gives a different name, which keeps clear of the directory made above.
    fs::create_symlink("/dev/full", dir.file("S9F07.21_25062010.bin"));
    const auto full = run_tool(dir.path(), {"fw.bin", "su"});
    EXPECT_NE(full.out.find("Save: S9F07.21_25062010.bin\n"
                            "Write firmware file error - skip\n"
                            "End of file - exit\n"),
              std::string::npos)
        << full.out;
#endif
}

// A tail is the last 16 bytes of an image, and the log takes its name from the firmware file:
// fw.bin gives fw_last.txt. Images too small to be saved are logged all the same.
TEST(TailLogFile, AppendsOneCrLfLinePerReadableTail) {
    temp_dir dir;
    firmware_file file(0x9000, 0);
    file.put(0, header_builder().version("ZEROSIZE").full_size(0));  // ends before byte 16
    file.put(0x200, header_builder().version("S9F07.2").byte(28, 0).full_size(0x8000));
    const std::uint8_t tail[] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB};
    // The image starts at 0x200 and is 0x8000 bytes long, so it ends at 0x8200 and its last 16
    // bytes start at 0x81F0.
    file.put_bytes(0x81F0, tail, sizeof tail);
    // This image would end at 0x9400, beyond the 0x9000 bytes of the file, so its tail cannot be
    // read. It is still counted as found but adds no line.
    file.put(0x8400, header_builder().version("PASTEND1").full_size(0x1000));
    dir.write("fw.bin", file.bytes());
    const auto first = run_tool(dir.path(), {"fw.bin", "m"});
    EXPECT_NE(first.out.find("Found 3 firmware images!"), std::string::npos);
    // The log has CR LF on every platform, so the expected text is written out here and does not
    // go through host_lines.
    const std::string line = "DEADBEEF000102030405060708090A0B - S9F07.2  2010-06-25 14:33:12\r\n";
    EXPECT_EQ(dir.read("fw_last.txt"), line);
    // The scan finds the same with and without the log; a second run appends.
    EXPECT_EQ(run_tool(dir.path(), {"fw.bin"}).out, first.out);
    EXPECT_EQ(run_tool(dir.path(), {"fw.bin", "M"}).out, first.out);
    // Three runs leave two lines, so the run without the option added nothing.
    EXPECT_EQ(dir.read("fw_last.txt"), line + line);
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// A file large enough for the workers, whose images are copied several at once: the
// report, the counts and every saved byte are those of one copy at a time, the later of
// two images with the same name wins, and an image past the end fails in its place.
TEST(Extraction, SeveralAtOnceGiveWhatOneAtATimeGives) {
    // 40 MiB, which is 0x2800000 bytes. The last image starts 0x20000 - 7 bytes before that end,
    // at 0x27E0007.
    constexpr std::size_t size = 40u << 20;
    firmware_file file(size, 8);
    // The two images named P1F00001 are the ordering check: the first is about 8 MB and the later
    // one 128 KB, so with parallel copies the short one could easily finish first and then be
    // overwritten.
    struct placed {
        std::uint64_t offset;
        const char* version;
        std::uint32_t full_size;
    } images[] = {
        {0x1001, "P1F00001", 0x7FFF00},    {0x900201, "P2F00002", 0x10001},
        {0xA00000, "P3F00003", 0x400000},  {0x1000003, "P1F00001", 0x20000},
        {0x1800005, "P4F00004", 0x300000}, {size - 0x20000 + 7, "P5F00005", 0x40000},
    };
    for (const placed& p : images) {
        file.put(p.offset, header_builder().version(p.version).full_size(p.full_size));
    }
    temp_dir dir;
    dir.write("big.bin", file.finish());
    const auto r = run_tool(dir.path(), {"big.bin", "s"});
    EXPECT_EQ(r.status, 0);
    // The lines must follow the order of the offsets and not the order in which copies finish. The
    // read error therefore has to appear right after the Save line of the last image.
    EXPECT_EQ(after_header_lines(r.out),
              host_lines("P1F00001 2010-06-25 14:33:12 8388352 0x1001\n"
                         "Save: P1F00001-20100625-143312.bin\n"
                         "P2F00002 2010-06-25 14:33:12 65537 0x900201\n"
                         "Save: P2F00002-20100625-143312.bin\n"
                         "P3F00003 2010-06-25 14:33:12 4194304 0xA00000\n"
                         "Save: P3F00003-20100625-143312.bin\n"
                         "P1F00001 2010-06-25 14:33:12 131072 0x1000003\n"
                         "Save: P1F00001-20100625-143312.bin\n"
                         "P4F00004 2010-06-25 14:33:12 3145728 0x1800005\n"
                         "Save: P4F00004-20100625-143312.bin\n"
                         "P5F00005 2010-06-25 14:33:12 262144 0x27E0007\n"
                         "Save: P5F00005-20100625-143312.bin\n"
                         "Read firmware file error - skip\n"
                         "End of file - exit\n"
                         "Found 6 firmware images!\n"
                         "Saved 6 firmware images!\n"));
    const fixture::file_bytes& bytes = file.bytes();
    // The file must equal the later image in length as well, so no bytes of the longer first image
    // may remain behind it.
    EXPECT_EQ(dir.read("P1F00001-20100625-143312.bin"), slice(bytes, 0x1000003, 0x20000));
    EXPECT_EQ(dir.read("P2F00002-20100625-143312.bin"), slice(bytes, 0x900201, 0x10001));
    EXPECT_EQ(dir.read("P3F00003-20100625-143312.bin"), slice(bytes, 0xA00000, 0x400000));
    EXPECT_EQ(dir.read("P4F00004-20100625-143312.bin"), slice(bytes, 0x1800005, 0x300000));
    // Only the whole 32768-byte chunks before the end of the file.
    const std::size_t p5 = size - 0x20000 + 7;
    // 131065 bytes are left from p5 to the end. The integer division gives 3 and the
    // multiplication 98304, so the order of the two operations matters.
    EXPECT_EQ(dir.read("P5F00005-20100625-143312.bin"),
              slice(bytes, p5, (size - p5) / 32768 * 32768));

#ifndef _WIN32
    // A console that fails while copies run: none of them stays behind.
    temp_dir full;
    // A second directory is used because the first already holds saved images, which would hide
    // whether this run removed its own.
    full.write("big.bin", bytes);
    // The shell takes the arguments after the script as $0 and $1, here the tool and the
    // directory, so neither path has to be quoted inside the script text. Only standard output
    // goes to /dev/full, which leaves the error message to be captured.
    const auto failed = testing::run_command(
        {"sh", "-c", "cd \"$1\" && \"$0\" big.bin s >/dev/full", ZORVANE_BINARY, full.path()});
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(failed.output, "zorvane: cannot write standard output: No space left on device\n");
    // Any other name in the directory would be a finished or partial copy that the failed run left
    // behind.
    for (const auto& entry : fs::directory_iterator(full.path())) {
        EXPECT_EQ(entry.path().filename().string(), "big.bin");
    }
#endif
}

}  // namespace
}  // namespace zorvane
