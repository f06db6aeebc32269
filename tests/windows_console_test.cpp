// The Windows build at the ends of its pipes, as a script or `| head` meets it: a reader
// that leaves ends the run with status 0 and nothing said, whether the tool was writing
// or had nothing to write; a file redirected to standard input is scanned as that file.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using testing::temp_dir;

std::wstring wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

struct left_run {
    std::string first_line;
    std::string err;
    DWORD status = 0xFFFFFFFF;
};

// Starts the tool in `directory` with standard output and error on pipes (and standard
// input the file `input` when not empty), reads its first line, closes the pipe, and
// waits for it to end; killed after a minute.
left_run leave_after_first_line(const std::string& directory, const std::string& arguments,
                                const std::string& input = "") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    left_run r;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherit, 0))
        return r;
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = INVALID_HANDLE_VALUE;
    if (!input.empty()) {
        in = ::CreateFileW(wide(directory + "\\" + input).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           &inherit, OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in != INVALID_HANDLE_VALUE ? in : ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out_write;
    start.hStdError = err_write;
    std::wstring command = L"\"" + wide(ZORVANE_BINARY) + L"\" " + wide(arguments);
    PROCESS_INFORMATION tool{};
    const BOOL started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                          wide(directory).c_str(), &start, &tool);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (!started) {
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        return r;
    }
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(out_read, &c, 1, &n, nullptr) && n == 1 && c != '\n') r.first_line += c;
    ::CloseHandle(out_read);
    if (::WaitForSingleObject(tool.hProcess, 60000) != WAIT_OBJECT_0)
        ::TerminateProcess(tool.hProcess, 137);
    ::WaitForSingleObject(tool.hProcess, INFINITE);
    ::GetExitCodeProcess(tool.hProcess, &r.status);
    char buffer[4096];
    while (::ReadFile(err_read, buffer, sizeof buffer, &n, nullptr) && n > 0)
        r.err.append(buffer, n);
    ::CloseHandle(err_read);
    ::CloseHandle(tool.hThread);
    ::CloseHandle(tool.hProcess);
    if (!r.first_line.empty() && r.first_line.back() == '\r') r.first_line.pop_back();
    return r;
}

// Thousands of lines: the tool is writing when the reader leaves.
fixture::file_bytes dense() {
    return fixture::dense_file(8 * 1024 * 1024);
}

TEST(WindowsPipes, AReaderThatLeavesEndsTheRunQuietlyWithStatusZero) {
    const temp_dir dir;
    dir.write("dense.bin", dense());
    {
        // Image-free and large: nothing is written after the first line.
        std::ofstream empty(dir.file("empty.bin"), std::ios::binary);
        empty.seekp(512ll * 1024 * 1024 - 1);
        empty.put('\0');
    }
    const struct {
        std::string arguments;
        std::string first_line;
    } cases[] = {
        {"dense.bin", "Zorvane v0.33a"},
        {"--json dense.bin", "{\"type\":\"begin\",\"path\":\"dense.bin\",\"size\":8388608}"},
        {"empty.bin", "Zorvane v0.33a"},
        {"--json empty.bin", "{\"type\":\"begin\",\"path\":\"empty.bin\",\"size\":536870912}"},
    };
    for (const auto& c : cases) {
        const left_run r = leave_after_first_line(dir.path(), c.arguments);
        EXPECT_EQ(r.first_line, c.first_line) << c.arguments;
        EXPECT_EQ(r.status, 0u) << c.arguments;
        EXPECT_EQ(r.err, "") << c.arguments;
    }
}

TEST(WindowsPipes, AFileOnStandardInputIsScannedAsThatFile) {
    const temp_dir dir;
    dir.write("dense.bin", dense());
    const left_run r = leave_after_first_line(dir.path(), "--json -", "dense.bin");
    EXPECT_EQ(r.first_line, "{\"type\":\"begin\",\"path\":\"-\",\"size\":8388608}");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace zorvane
