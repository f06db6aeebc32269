// The machine's limit for a scan: the bare loop the tool's workers run, without anything
// else the tool does. Each thread takes the next 512 KiB range of the file and either
// reads it with 256 KiB positional reads into a page-aligned buffer of its own (`read`)
// or looks at it through a read-only mapping of the whole file (`map`), and runs the
// tool's own signature search over it. One thread per processor the process may use, so
// `taskset -c 0,1 limit read FILE` is the 2-core limit; a count of threads given after
// the file replaces it (1 for a file the tool scans on one thread). `files` does the
// same over many files, named one per line in LIST: each thread takes the next file,
// opens it, reads it as `read` does and closes it, which is a tree's limit. `list` walks
// DIR on one thread and asks each entry's identity, as a run that finds every file
// unchanged must, and reads nothing: that run's limit. (More threads were no faster over
// the bench's tree: the kernel's look-ups of one directory's names contend.)
// Usage: limit read|map FILE [THREADS]     (prints the number of signatures found)
//        limit files LIST [THREADS]
//        limit list DIR                     (prints the number of files)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/aligned_buffer.h"
#include "scan/signature_search.h"

namespace {

using zorvane::block_size;

constexpr std::size_t range_bytes = 512 * 1024;
constexpr std::size_t piece_bytes = 256 * 1024;

struct shared_work {
    int fd;
    std::uint64_t size;
    const std::uint8_t* mapping;  // null when reading
    zorvane::signature_search_fn search;
    std::atomic<std::uint64_t> next_range{0};
    std::atomic<std::uint64_t> hits{0};
};

// Whole blocks of `bytes` whose window block is there too, searched hit by hit.
std::uint64_t count_hits(zorvane::signature_search_fn search, const std::uint8_t* data,
                         std::size_t bytes) {
    std::size_t blocks = bytes / block_size;
    if (blocks < 2) return 0;
    blocks -= 1;
    std::uint64_t hits = 0;
    std::size_t k = 0;
    while (k < blocks) {
        const zorvane::block_hit hit = search(data + k * block_size, blocks - k);
        if (hit.block == blocks - k) break;
        ++hits;
        k += hit.block + 1;
    }
    return hits;
}

void scan_ranges(shared_work& work) {
    zorvane::aligned_buffer piece(piece_bytes + block_size);
    std::uint64_t hits = 0;
    for (;;) {
        const std::uint64_t start = work.next_range.fetch_add(range_bytes);
        if (start >= work.size) break;
        const std::uint64_t end = std::min<std::uint64_t>(start + range_bytes, work.size);
        for (std::uint64_t at = start; at < end; at += piece_bytes) {
            // Each piece also holds the block after it, which completes its last window.
            const std::uint64_t wanted =
                std::min<std::uint64_t>(piece_bytes + block_size, work.size - at);
            if (work.mapping != nullptr) {
                hits += count_hits(work.search, work.mapping + at, wanted);
                continue;
            }
            const ssize_t got = ::pread(work.fd, piece.data(), wanted, static_cast<off_t>(at));
            if (got <= 0) break;
            hits += count_hits(work.search, piece.data(), static_cast<std::size_t>(got));
        }
    }
    work.hits += hits;
}

struct shared_files {
    std::vector<std::string> paths;
    zorvane::signature_search_fn search;
    std::atomic<std::size_t> next_file{0};
    std::atomic<std::uint64_t> hits{0};
};

// Each file whole, as one range: open, read in pieces, search, close.
void scan_files(shared_files& work) {
    zorvane::aligned_buffer piece(piece_bytes + block_size);
    std::uint64_t hits = 0;
    for (;;) {
        const std::size_t index = work.next_file.fetch_add(1);
        if (index >= work.paths.size()) break;
        const int fd = ::open(work.paths[index].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (std::uint64_t at = 0;; at += piece_bytes) {
            const ssize_t got =
                ::pread(fd, piece.data(), piece_bytes + block_size, static_cast<off_t>(at));
            if (got <= 0) break;
            hits += count_hits(work.search, piece.data(), static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < piece_bytes + block_size) break;
        }
        ::close(fd);
    }
    work.hits += hits;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned thread_count(int argc, char** argv) {
    return argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                     : usable_processors();
}

int scan_listed(int argc, char** argv) {
    std::FILE* list = std::fopen(argv[2], "r");
    if (list == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    shared_files work{{}, zorvane::pick_signature_search()};
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string path(line);
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (!path.empty()) work.paths.push_back(std::move(path));
    }
    std::fclose(list);
    std::vector<std::thread> threads;
    const unsigned count = thread_count(argc, argv);
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(scan_files, std::ref(work));
    scan_files(work);
    for (std::thread& t : threads) t.join();
    std::printf("%llu\n", static_cast<unsigned long long>(work.hits.load()));
    return 0;
}

// The files under the directory `fd` (which it closes), each entry asked for its
// identity without following a link.
std::uint64_t count_files(int fd) {
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) {
        ::close(fd);
        return 0;
    }
    std::uint64_t files = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) ++files;
        if (!S_ISDIR(st.st_mode)) continue;
        const int inner = ::openat(::dirfd(directory), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (inner >= 0) files += count_files(inner);
    }
    ::closedir(directory);
    return files;
}

int list_tree(const char* root) {
    const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(root);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(count_files(fd)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) return list_tree(argv[2]);
    const bool known =
        argc >= 3 && (std::strcmp(argv[1], "read") == 0 || std::strcmp(argv[1], "map") == 0 ||
                      std::strcmp(argv[1], "files") == 0);
    if (!known || argc > 4) {
        std::fprintf(
            stderr,
            "usage: limit read|map FILE [THREADS] | limit files LIST [THREADS] | limit list DIR\n");
        return 2;
    }
    if (std::strcmp(argv[1], "files") == 0) return scan_listed(argc, argv);
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    shared_work work{fd, static_cast<std::uint64_t>(st.st_size), nullptr,
                     zorvane::pick_signature_search()};
    void* mapped = nullptr;
    if (std::strcmp(argv[1], "map") == 0 && work.size > 0) {
        mapped = ::mmap(nullptr, work.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        work.mapping = static_cast<const std::uint8_t*>(mapped);
    }
    std::vector<std::thread> threads;
    const unsigned count = thread_count(argc, argv);
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(scan_ranges, std::ref(work));
    scan_ranges(work);
    for (std::thread& t : threads) t.join();
    if (mapped != nullptr) ::munmap(mapped, work.size);
    std::printf("%llu\n", static_cast<unsigned long long>(work.hits.load()));
    return 0;
}
