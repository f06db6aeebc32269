// zorvane-gen: writes the project's sample and benchmark files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/claimed_streams.h"
#include "fixture/firmware_file.h"
#include "fixture/packed_sample.h"
#include "fixture/raw_dumps.h"

namespace {

int usage() {
    std::fputs(
        "use: zorvane-gen sample|sample-gz|sample-zip|typical FILE\n"
        "     zorvane-gen corpus|claims DIRECTORY\n"
        "     zorvane-gen sparse|pathological|dense|dense-random|hundred FILE [MiB]\n"
        "     zorvane-gen tree DIRECTORY [FILES]\n"
        "     zorvane-gen small-tree DIRECTORY FILES DIRECTORIES\n"
        "     zorvane-gen dumps DIRECTORY [FILES]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvane::fixture;
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    const std::size_t mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;
    const std::size_t size = mib << 20;
    file_bytes bytes;
    if (kind == "corpus" || kind == "claims") {
        const auto seeds = kind == "corpus" ? fuzz_seeds() : claimed_stream_seeds();
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const std::string path = std::string(argv[2]) +
                                     (kind == "corpus" ? "/seed-" : "/claim-") + std::to_string(i) +
                                     ".bin";
            if (!write_file(path, seeds[i])) {
                std::fprintf(stderr, "zorvane-gen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (kind == "dumps") {
        const std::size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
        for (std::size_t i = 0; i < files; ++i) {
            const std::string path = std::string(argv[2]) + "/dump-" + std::to_string(i) + ".bin";
            if (!write_file(path, raw_dump(i))) {
                std::fprintf(stderr, "zorvane-gen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (kind == "tree") {
        const std::size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1100;
        if (write_tree(argv[2], files)) return 0;
        std::fprintf(stderr, "zorvane-gen: cannot write the tree in %s\n", argv[2]);
        return 1;
    }
    if (kind == "small-tree" && argc > 4) {
        if (write_small_tree(argv[2], std::strtoul(argv[3], nullptr, 10),
                             std::strtoul(argv[4], nullptr, 10)))
            return 0;
        std::fprintf(stderr, "zorvane-gen: cannot write the tree in %s\n", argv[2]);
        return 1;
    }
    if (kind == "sample") {
        bytes = sample_file();
    } else if (kind == "sample-gz") {
        bytes = sample_gzip();
    } else if (kind == "sample-zip") {
        bytes = sample_zip();
    } else if (kind == "typical") {
        bytes = typical_file();
    } else if (kind == "sparse") {
        bytes = sparse_file(size);
    } else if (kind == "pathological") {
        bytes = pathological_file(size);
    } else if (kind == "dense") {
        bytes = dense_file(size);
    } else if (kind == "dense-random") {
        bytes = dense_random_file(size);
    } else if (kind == "hundred") {
        bytes = hundred_images_file(size);
    } else {
        return usage();
    }
    if (!write_file(argv[2], bytes)) {
        std::fprintf(stderr, "zorvane-gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
