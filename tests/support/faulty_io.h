// Fault injection through the pipeline's seams: every read, write, open and close counts
// as one operation, and the operation numbered `fail_at` fails (0: none fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/image_store.h"

namespace zorvane::testing {

// Wraps a byte source, a byte sink and an image store so that one chosen operation fails. The
// wrappers hold one fault_plan by reference and ask it before or after passing a call on, so
// operations are numbered across all of them in the order they happen. faulty_store hands out
// sources and sinks already wrapped with its own plan. The plan and the wrapped objects must
// outlive the wrappers.
struct fault_plan {
    std::size_t fail_at = 0;
    std::size_t count = 0;
    const char* failed = "";  // what the failing operation was

    // Counting comes before comparing, so the first operation is number 1. With fail_at 3, calls 1
    // and 2 pass, call 3 fails and call 4 passes again.
    bool fails(const char* what) {
        if (++count != fail_at) return false;
        failed = what;
        return true;
    }
};

class faulty_source final : public byte_source {
  public:
    // The names are kept as pointers and may end up in the plan's failed, so the strings must
    // outlive both.
    faulty_source(byte_source& inner, fault_plan& plan, const char* read_name,
                  const char* read_at_name)
        : inner_(inner), plan_(plan), read_name_(read_name), read_at_name_(read_at_name) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        // An injected failure never reaches the inner source, so nothing is consumed from it.
        return plan_.fails(read_name_) ? 0 : inner_.read(into, size);
    }
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        return !plan_.fails(read_at_name_) && inner_.read_at(position, into, size);
    }
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        if (plan_.fails(read_name_)) return {0, true};
        return inner_.read_up_to(position, into, size);
    }
    std::uint64_t size() const override { return inner_.size(); }

  private:
    byte_source& inner_;
    fault_plan& plan_;
    const char* read_name_;
    const char* read_at_name_;
};

class faulty_sink final : public byte_sink {
  public:
    faulty_sink(byte_sink& inner, fault_plan& plan, const char* name)
        : inner_(inner), plan_(plan), name_(name) {}
    bool write(const void* bytes, std::size_t size) override {
        return !plan_.fails(name_) && inner_.write(bytes, size);
    }

  private:
    byte_sink& inner_;
    fault_plan& plan_;
    const char* name_;
};

class faulty_store final : public image_store {
  public:
    faulty_store(image_store& inner, fault_plan& plan) : inner_(inner), plan_(plan) {}
    bool is_firmware_file(const char* name) override { return inner_.is_firmware_file(name); }
    byte_source* open_firmware_again() override {
        if (plan_.fails("open firmware")) return nullptr;
        byte_source* s = inner_.open_firmware_again();
        if (s == nullptr) return nullptr;
        // emplace destroys the wrapper from an earlier call, so a pointer handed out before must
        // not be used after reopening.
        source_.emplace(*s, plan_, "image read", "image read");
        return &*source_;
    }
    byte_sink* create_image_file(const char* name) override {
        if (plan_.fails("create image")) return nullptr;
        byte_sink* s = inner_.create_image_file(name);
        if (s == nullptr) return nullptr;
        sink_.emplace(*s, plan_, "image write");
        return &*sink_;
    }
    void close_firmware_again() override { inner_.close_firmware_again(); }
    void remove_image_file(const char* name) override { inner_.remove_image_file(name); }
    bool close_image_file() override {
        // The inner file is closed before the plan is asked, so an injected failure still releases
        // it. The plan stands left of &&, so the close is counted even when the inner one failed.
        const bool closed = inner_.close_image_file();
        return !plan_.fails("close image") && closed;  // a full disk that only shows on close
    }

  private:
    image_store& inner_;
    fault_plan& plan_;
    std::optional<faulty_source> source_;
    std::optional<faulty_sink> sink_;
};

}  // namespace zorvane::testing
