// The queue of copies and the output held back behind each of them.
#include "output/parallel_extraction.h"

namespace zorvane {
namespace {

// The lines about one copy are short; the copier's formatter needs little room.
constexpr std::size_t result_capacity = 512;

}  // namespace

struct parallel_extractor::job {
    image_record image;
    std::string name;
    std::string result;  // the lines the copy printed
    bool done = false;
};

// Output that follows a copy: written once the copy is done, after its own lines.
struct parallel_extractor::entry {
    std::shared_ptr<job> after;
    std::string text;
};

bool parallel_extractor::stop_or_abandon::requested() const {
    return abandoned_ || stop_.requested();
}

parallel_extractor::parallel_extractor(const std::vector<image_store*>& stores,
                                       text_writer& console, save_mode mode,
                                       const interruption& stop)
    : console_(console),
      mode_(mode),
      stop_(stop),
      announcer_(*stores.front()),
      most_in_flight_(2 * stores.size()) {
    for (image_store* store : stores) copiers_.emplace_back([this, store] { copier(*store); });
}

parallel_extractor::~parallel_extractor() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : copiers_) t.join();
}

void parallel_extractor::put(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) {
        console_.put(text);
        return;
    }
    pending_.back().text.append(text.data(), text.size());
}

bool parallel_extractor::extract(const image_record& image) {
    announcement_.clear();
    save_start start;
    {
        string_append_sink sink(&announcement_);
        text_writer out(sink, result_capacity);
        start = announce_save(image, mode_, announcer_, out);
    }
    put(announcement_);
    if (!start.copy) return start.started;
    const save_name& name = mode_ == save_mode::kobrix ? image.name_su : image.name_s;
    auto j = std::make_shared<job>();
    j->image = image;
    j->name.assign(name.text, name.size);
    std::unique_lock<std::mutex> lock(mutex_);
    // A later image of the same name replaces the earlier one, so it waits for it; and
    // only so many copies wait, so held-back output stays small.
    for (const entry& e : pending_) {
        if (e.after->name == j->name) wait_for(*e.after, lock);
    }
    while (pending_.size() >= most_in_flight_ && !abandoned_) {
        wait_for(*pending_.front().after, lock);
        write_ready(lock);
    }
    // A copy takes a while: what can be shown of the report is shown now. A console that
    // fails here ends the run before anything is created.
    if (pending_.empty() && !console_.flush()) return true;
    // The header behind image.header lives in the scan's buffer, which moves on.
    j->image.header = header_block(nullptr);
    queue_.push_back(j);
    pending_.push_back(entry{j, std::string()});
    changed_.notify_all();
    return true;
}

void parallel_extractor::wait_for(const job& j, std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&j] { return j.done; });
}

void parallel_extractor::flush_ready() {
    std::unique_lock<std::mutex> lock(mutex_);
    write_ready(lock);
}

void parallel_extractor::write_ready(std::unique_lock<std::mutex>&) {
    bool wrote = false;
    while (!pending_.empty() && pending_.front().after->done) {
        console_.put(pending_.front().after->result);
        console_.put(pending_.front().text);
        pending_.pop_front();
        wrote = true;
    }
    if (wrote) console_.flush();
}

void parallel_extractor::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pending_.empty()) {
        wait_for(*pending_.front().after, lock);
        write_ready(lock);
    }
}

void parallel_extractor::abandon() {
    std::unique_lock<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
    // Copies the report never got to show are not kept, finished or not.
    for (const entry& e : pending_) {
        wait_for(*e.after, lock);
        announcer_.remove_image_file(e.after->name.c_str());
    }
    pending_.clear();
}

void parallel_extractor::copier(image_store& store) {
    extraction_chunk chunk;
    std::string lines;
    string_append_sink sink(&lines);
    text_writer out(sink, result_capacity);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        const std::shared_ptr<job> j = queue_.front();
        queue_.pop_front();
        lock.unlock();
        lines.clear();
        if (copy_stop_.requested()) {
            // Never started: nothing to remove, nothing to say.
        } else {
            copy_image(j->image, mode_, store, copy_stop_, chunk, out);
            out.flush();
        }
        lock.lock();
        j->result = lines;
        j->done = true;
        changed_.notify_all();
    }
}

}  // namespace zorvane
