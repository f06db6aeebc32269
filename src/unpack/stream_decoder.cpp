// Each decoder fills the caller's buffer as far as its input allows, its source read ahead
// of it in pieces on a thread of its own, or, inside a container, read on the caller's
// thread. Concatenated streams (several gzip members, xz streams, lzip members, zstd
// frames) are one content, as the archive library reads them. No decoder takes more than
// decoder_memory_limit, whatever its headers claim.
#include "unpack/stream_decoder.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "io/aligned_buffer.h"
#include "unpack/decoder_memory.h"
#include "unpack/read_ahead.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* unreadable = "the data could not be read to its end";
}  // namespace text

// The compressed bytes in pieces, the few left of one carried in front of the next.
class input_feed {
  public:
    virtual ~input_feed() = default;
    // As read_ahead::next: false at the end of the source, the last piece still valid.
    virtual bool next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
                      std::size_t& size) = 0;
    virtual bool failed() const = 0;
    virtual std::string failure_text() const = 0;
};

class threaded_feed final : public input_feed {
  public:
    explicit threaded_feed(std::unique_ptr<byte_stream> source) : ahead_(std::move(source)) {}
    bool next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
              std::size_t& size) override {
        return ahead_.next(carry, carried, data, size);
    }
    bool failed() const override { return ahead_.failed(); }
    std::string failure_text() const override { return ahead_.failure_text(); }

  private:
    read_ahead ahead_;
};

// Read when the decoder asks, on its thread: the source is a member of a container whose
// reader must not be read from two threads. Two buffers in turn, so the piece given last
// stays whole when the source has no more.
class inline_feed final : public input_feed {
  public:
    static constexpr std::size_t piece = 256 * 1024;

    explicit inline_feed(std::unique_ptr<byte_stream> source) : source_(std::move(source)) {
        for (aligned_buffer& b : buffers_) b = aligned_buffer(read_ahead::most_carried + piece);
    }
    bool next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
              std::size_t& size) override {
        if (ended_) return false;
        std::uint8_t* const into = buffers_[turn_].data();
        if (carried > 0) std::memcpy(into, carry, carried);
        const std::size_t got = source_->read(into + carried, piece);
        if (got == 0) {
            ended_ = true;
            return false;
        }
        turn_ ^= 1;
        data = into;
        size = carried + got;
        return true;
    }
    bool failed() const override { return source_->failed(); }
    std::string failure_text() const override { return source_->failure_text(); }

  private:
    std::unique_ptr<byte_stream> source_;
    aligned_buffer buffers_[2];
    std::size_t turn_ = 0;
    bool ended_ = false;
};

class stream_decoder : public byte_stream {
  public:
    // `format` names it in what it says of damage.
    stream_decoder(std::unique_ptr<input_feed> source, const char* format)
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
        if (input_feed_->next(input_ + at_, left, next, size)) {
            input_ = next;
            at_ = 0;
            end_ = size;
            return;
        }
        source_ended_ = true;
        if (!input_feed_->failed()) return;
        const std::string why = input_feed_->failure_text();
        fail(why.empty() ? text::unreadable : why);
    }

    std::unique_ptr<input_feed> input_feed_;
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
    explicit gzip_decoder(std::unique_ptr<input_feed> source)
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

// xz and lzip, both read by liblzma, held to the limit: a header that claims more ends the
// content there.
class lzma_family_decoder final : public stream_decoder {
  public:
    lzma_family_decoder(std::unique_ptr<input_feed> source, container_format format)
        : stream_decoder(std::move(source), format == container_format::lzip ? "lzip" : "xz") {
        const lzma_ret got =
            format == container_format::lzip
                ? lzma_lzip_decoder(&lz_, decoder_memory_limit, LZMA_CONCATENATED)
                : lzma_stream_decoder(&lz_, decoder_memory_limit, LZMA_CONCATENATED);
        ready_ = got == LZMA_OK;
    }
    ~lzma_family_decoder() override { lzma_end(&lz_); }
    lzma_family_decoder(const lzma_family_decoder&) = delete;
    lzma_family_decoder& operator=(const lzma_family_decoder&) = delete;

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
            case LZMA_MEMLIMIT_ERROR:
                fail(decoder_text::too_much_memory);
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
    explicit zstd_decoder(std::unique_ptr<input_feed> source)
        : stream_decoder(std::move(source), "zstd"), z_(ZSTD_createDStream()) {
        if (z_ != nullptr) ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, zstd_window_log_max);
    }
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
        if (ZSTD_getErrorCode(got) == ZSTD_error_frameParameter_windowTooLarge) {
            fail(decoder_text::too_much_memory);
            return out.pos;
        }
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

// The decoder of `format`, reading through `feed`; null for a format it has none for.
std::unique_ptr<byte_stream> decoder_for(container_format format,
                                         std::unique_ptr<input_feed> feed) {
    switch (format) {
        case container_format::gzip:
            return std::make_unique<gzip_decoder>(std::move(feed));
        case container_format::xz:
        case container_format::lzip:
            return std::make_unique<lzma_family_decoder>(std::move(feed), format);
        case container_format::zstd:
            return std::make_unique<zstd_decoder>(std::move(feed));
        default:
            return nullptr;
    }
}

container_format named_format(const std::string& name) {
    if (name == "gzip") return container_format::gzip;
    if (name == "xz") return container_format::xz;
    if (name == "lzip") return container_format::lzip;
    if (name == "zstd") return container_format::zstd;
    return container_format::none;
}

}  // namespace

std::unique_ptr<byte_stream> direct_decoder(const std::vector<std::string>& formats,
                                            std::unique_ptr<byte_stream> source) {
    if (formats.size() != 1) return nullptr;
    const container_format format = named_format(formats[0]);
    if (format == container_format::none) return nullptr;
    return decoder_for(format, std::make_unique<threaded_feed>(std::move(source)));
}

bool has_inline_decoder(container_format format) {
    return format == container_format::xz || format == container_format::lzip;
}

std::unique_ptr<byte_stream> inline_decoder(container_format format,
                                            std::unique_ptr<byte_stream> source) {
    if (!has_inline_decoder(format)) return nullptr;
    return decoder_for(format, std::make_unique<inline_feed>(std::move(source)));
}

}  // namespace zorvane
