// Each decoder fills the caller's buffer as far as its input allows, its source read ahead
// of it in pieces on a thread of its own. Concatenated streams (several gzip
// members, xz streams, zstd frames) are one content, as the archive library reads them.
#include "unpack/stream_decoder.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <utility>

#include "unpack/read_ahead.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* unreadable = "the data could not be read to its end";
}  // namespace text

class stream_decoder : public byte_stream {
  public:
    // `format` names it in what it says of damage.
    stream_decoder(std::unique_ptr<byte_stream> source, const char* format)
        : input_feed_(std::move(source)), format_(format) {}

    std::size_t read(std::uint8_t* into, std::size_t size) final {
        std::size_t made = 0;
        while (made < size && !ended_ && !failed_) {
            if (at_ == end_ && !source_ended_) refill();
            if (failed_) break;
            made += decode(into + made, size - made);
        }
        return made;
    }
    bool failed() const final { return failed_; }
    std::string failure_text() const final { return failed_ ? why_ : std::string(); }

  protected:
    // Decodes what it can of the input left into `into`, moving at_ past what it took;
    // calls end() or fail() when there is no more.
    virtual std::size_t decode(std::uint8_t* into, std::size_t size) = 0;

    const std::uint8_t* input() const { return input_ + at_; }
    std::size_t input_left() const { return end_ - at_; }
    void take(std::size_t bytes) { at_ += bytes; }
    bool input_ended() const { return source_ended_ && at_ == end_; }
    // The next input bytes (a few), reading more when fewer are held; fewer only at its
    // end.
    std::size_t look_ahead(std::size_t bytes) {
        if (input_left() < bytes && !source_ended_) refill();
        return input_left();
    }
    void end() { ended_ = true; }
    void fail(const std::string& why) {
        failed_ = true;
        why_ = why;
    }
    void fail_damaged(const char* why) { fail(std::string(format_) + ": " + why); }
    void fail_cut() { fail(std::string("truncated ") + format_ + " input"); }

  private:
    // Moves on to the next piece of input, what is left of this one in front of it.
    void refill() {
        const std::size_t left = end_ - at_;
        const std::uint8_t* next = nullptr;
        std::size_t size = 0;
        if (input_feed_.next(input_ + at_, left, next, size)) {
            input_ = next;
            at_ = 0;
            end_ = size;
            return;
        }
        source_ended_ = true;
        if (!input_feed_.failed()) return;
        const std::string why = input_feed_.failure_text();
        fail(why.empty() ? text::unreadable : why);
    }

    read_ahead input_feed_;
    const std::uint8_t* input_ = nullptr;
    const char* format_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool source_ended_ = false;
    bool ended_ = false;
    bool failed_ = false;
    std::string why_;
};

class gzip_decoder final : public stream_decoder {
  public:
    explicit gzip_decoder(std::unique_ptr<byte_stream> source)
        : stream_decoder(std::move(source), "gzip") {
        // 16 + the largest window: gzip wrapping, its CRC and length checked at the end.
        ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~gzip_decoder() override {
        if (ready_) inflateEnd(&z_);
    }
    gzip_decoder(const gzip_decoder&) = delete;
    gzip_decoder& operator=(const gzip_decoder&) = delete;

  private:
    std::size_t decode(std::uint8_t* into, std::size_t size) override {
        if (!ready_) {
            fail_damaged("out of memory");
            return 0;
        }
        if (input_ended()) {
            fail_cut();
            return 0;
        }
        z_.next_in = const_cast<std::uint8_t*>(input());
        z_.avail_in = static_cast<uInt>(input_left());
        z_.next_out = into;
        z_.avail_out = static_cast<uInt>(size);
        const int got = inflate(&z_, Z_NO_FLUSH);
        take(input_left() - z_.avail_in);
        const std::size_t made = size - z_.avail_out;
        if (got == Z_STREAM_END) {
            next_member();
        } else if (got != Z_OK && !(got == Z_BUF_ERROR && made == 0 && input_left() == 0)) {
            fail_damaged(z_.msg != nullptr ? z_.msg : "damaged data");
        }
        return made;
    }

    // Another member follows where the next bytes start as one does; anything else after
    // a member is not gzip data, and the content ends there.
    void next_member() {
        if (look_ahead(2) < 2) {
            end();
            return;
        }
        const std::uint8_t* const next = input();
        if (next[0] != 0x1f || next[1] != 0x8b || inflateReset(&z_) != Z_OK) end();
    }

    z_stream z_{};
    bool ready_ = false;
};

class xz_decoder final : public stream_decoder {
  public:
    explicit xz_decoder(std::unique_ptr<byte_stream> source)
        : stream_decoder(std::move(source), "xz") {
        ready_ = lzma_stream_decoder(&lz_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
    }
    ~xz_decoder() override { lzma_end(&lz_); }
    xz_decoder(const xz_decoder&) = delete;
    xz_decoder& operator=(const xz_decoder&) = delete;

  private:
    std::size_t decode(std::uint8_t* into, std::size_t size) override {
        if (!ready_) {
            fail_damaged("out of memory");
            return 0;
        }
        lz_.next_in = input();
        lz_.avail_in = input_left();
        lz_.next_out = into;
        lz_.avail_out = size;
        const lzma_ret got = lzma_code(&lz_, input_ended() ? LZMA_FINISH : LZMA_RUN);
        take(input_left() - lz_.avail_in);
        const std::size_t made = size - lz_.avail_out;
        switch (got) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                end();
                break;
            case LZMA_BUF_ERROR:
                fail_cut();
                break;
            case LZMA_MEM_ERROR:
                fail_damaged("out of memory");
                break;
            case LZMA_FORMAT_ERROR:
            case LZMA_OPTIONS_ERROR:
                fail_damaged("not a stream this decoder reads");
                break;
            default:
                fail_damaged("damaged data");
                break;
        }
        return made;
    }

    lzma_stream lz_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};

class zstd_decoder final : public stream_decoder {
  public:
    explicit zstd_decoder(std::unique_ptr<byte_stream> source)
        : stream_decoder(std::move(source), "zstd"), z_(ZSTD_createDStream()) {}
    ~zstd_decoder() override { ZSTD_freeDStream(z_); }
    zstd_decoder(const zstd_decoder&) = delete;
    zstd_decoder& operator=(const zstd_decoder&) = delete;

  private:
    std::size_t decode(std::uint8_t* into, std::size_t size) override {
        if (z_ == nullptr) {
            fail_damaged("out of memory");
            return 0;
        }
        if (input_ended()) {
            // Between frames the content may end; inside one it was cut.
            if (frame_done_) {
                end();
            } else {
                fail_cut();
            }
            return 0;
        }
        ZSTD_inBuffer in{input(), input_left(), 0};
        ZSTD_outBuffer out{into, size, 0};
        const std::size_t got = ZSTD_decompressStream(z_, &out, &in);
        take(in.pos);
        if (ZSTD_isError(got)) {
            fail_damaged(ZSTD_getErrorName(got));
            return out.pos;
        }
        frame_done_ = got == 0;
        return out.pos;
    }

    ZSTD_DStream* z_;
    bool frame_done_ = false;
};

}  // namespace

std::unique_ptr<byte_stream> direct_decoder(const std::vector<std::string>& formats,
                                            std::unique_ptr<byte_stream> source) {
    if (formats.size() != 1) return nullptr;
    if (formats[0] == "gzip") return std::make_unique<gzip_decoder>(std::move(source));
    if (formats[0] == "xz") return std::make_unique<xz_decoder>(std::move(source));
    if (formats[0] == "zstd") return std::make_unique<zstd_decoder>(std::move(source));
    return nullptr;
}

}  // namespace zorvane
