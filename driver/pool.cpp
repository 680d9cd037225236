// The workers of a run over many files, on the standard library's threads: built for the hosts
// only (POSIX and Windows), never for MS-DOS, whose run takes one file at a time.
//
// Who owns what: the selection's thread hands the files over in the selection's order and gives
// them back to the report in that order; each file's rewrite, its temporary and its name are its
// worker's alone (the backend keeps each thread's files apart). A file takes its name only once
// every file before it has finished without ending the run, so that no name is taken that a
// serial run would not have taken; and after the file before it whose names it may share, so
// that two files that may take the same name take them in the serial order.
#include "driver/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo {
namespace {

constexpr std::size_t ring = 1024;  // files handed over and not yet given back
constexpr std::size_t key_room = std::size_t{1} << 16;
constexpr std::int64_t none = -1;

enum class State : std::uint8_t { queued, taken, finished, done, dropped };

struct Job {
    Pool* pool = nullptr;
    PoolEntry entry;
    bool large = false;  // read in several blocks: its worker's helper takes turns at them
    State state = State::queued;
    // It waits for its turn among the files that may share its names: its complete output
    // under its temporary, for its name; or a failure that names the output, for the name that
    // the file would have been given in a run file by file.
    bool waits = false;
    bool ends = false;   // its outcome ends the run
    std::int64_t after = none;  // the file before it whose names it may share
};

// Set when the run is to stop: the workers' rewrites end at their next check, as at a break.
std::atomic<bool> stopping{false};

bool stop_asked() { return stopping.load(std::memory_order_relaxed) || platform::break_delivered(); }

void tell_read(void* context, std::int64_t done, std::int64_t length);

// The names a file may take all begin with its file name up to its first '.', in its folder
// (or, with -o giving an empty extension, one name for all): files whose keys differ never take
// the same name. Letters without case, for the systems that ignore it.
std::uint64_t name_key(const RunOptions& o, std::string_view path) {
    if (o.output_given && (!o.output_text.starts_with('.') || o.output_text.ends_with('.'))) {
        return 0;
    }
    std::size_t name_at = platform::file_name_start(path);
    std::string_view name = text_from(path, name_at);
    name = text_before(name, name.find('.'));
    std::uint64_t hash = 14695981039346656037u;
    auto add = [&hash](std::string_view text) {
        for (char c : text) hash = (hash ^ upper(static_cast<unsigned char>(c))) * 1099511628211u;
    };
    add(text_before(path, name_at));
    add("/");
    add(name);
    return hash;
}

}  // namespace

struct Pool {
    const Run* run = nullptr;
    std::size_t waiting_room = 1;  // a worker's outputs that wait for their names, as a rule
    std::size_t most_waiting = 1;  // and at most, as many as the backend holds at once
    // Each made as its place is first taken: a run of few files takes little room, and a job
    // stays where it is while others are made.
    std::array<std::unique_ptr<Job>, ring> jobs;
    std::array<std::int64_t, key_room> last_of_key;
    int workers = 0;
    // The threads at work on files: one for each file under way, two for a large one, whose
    // blocks its worker's helper takes in turn. No file is begun while all are at work.
    std::atomic<int> busy{0};
    std::int64_t handed = 0;            // files handed over
    std::int64_t next = 0;              // the next file for a worker
    std::int64_t reported = 0;          // files given back
    std::int64_t finished = 0;          // every file before this one has finished
    std::int64_t ends_at = INT64_MAX;   // the first file whose outcome ends the run
    bool closed = false;                // no more files come
    int parked = 0;  // workers that wait with outputs waiting: woken as files finish
    std::mutex lock;
    std::condition_variable changed;  // for the workers
    std::condition_variable done;     // for the report
    std::vector<std::thread> threads;
};

namespace {

Job& job(Pool& p, std::int64_t m) { return *p.jobs[static_cast<std::size_t>(m) % ring]; }

// After each block of a file of several: the bytes read, and from the first on it counts for two.
void tell_read(void* context, std::int64_t done, std::int64_t length) {
    Job& j = *static_cast<Job*>(context);
    j.entry.bytes = done;
    if (j.large || done == length) return;
    j.large = true;
    ++j.pool->busy;
}

// Moves the mark past the files that have finished; the first whose outcome ends the run is
// noted. Under the lock.
void advance(Pool& p) {
    while (p.finished < p.handed) {
        Job& j = job(p, p.finished);
        if (j.state == State::queued || j.state == State::taken) return;
        if (j.ends && p.ends_at > p.finished) p.ends_at = p.finished;
        ++p.finished;
    }
}

// True when file m may take its name now: every file before it whose names it may share is
// done (one that made no output may stand between it and one still taking its name). Under the
// lock.
bool may_publish(Pool& p, std::int64_t m) {
    bool naming = job(p, m).entry.output.made != Made::made;
    if (m >= p.finished || m > p.ends_at || (m == p.ends_at && !naming)) return false;
    for (std::int64_t a = job(p, m).after; a != none && a >= p.reported; a = job(p, a).after) {
        State s = job(p, a).state;
        if (s != State::done && s != State::dropped) return false;
    }
    return true;
}

// A failure after the output was made names it by the first name free as it was made: the
// name then depends on the files before it.
bool names_output(const FileResult& r) {
    return r.error == FileError::cannot_write || r.error == FileError::write_failed ||
           r.error == FileError::cannot_make || r.error == FileError::output_refused;
}

void rewrite(Pool& p, RewriteSpace& space, Job& j) {
    PoolEntry& e = j.entry;
    e.output = OutputFile{};
    e.bytes = 0;
    j.pool = &p;
    j.large = false;
    e.result = rewrite_file(*p.run, space, e.path.data(), Cancel{stop_asked, tell_read, &j},
                            e.kind, e.typed, nullptr, &e.output);
    j.waits = e.output.made == Made::made || names_output(e.result);
    j.ends = e.result.error >= FileError::no_output_name;
}

// Gives the waiting outputs their names, in order; under -b their contents are first made
// durable together.
void publish(Pool& p, std::vector<std::int64_t>& mine, const std::vector<std::int64_t>& now) {
    if (p.run->options.in_place) {
        std::vector<const char*> names;
        for (std::int64_t m : mine) {
            const OutputFile& output = job(p, m).entry.output;
            if (output.made == Made::made) names.push_back(output.temporary_name.data());
        }
        if (names.size() > 1) platform::make_durable(names);
    }
    for (std::int64_t m : now) {
        PoolEntry& e = job(p, m).entry;
        if (e.output.made == Made::made) {
            publish_waiting(*p.run, e.path.data(), e.output, e.result);
            continue;
        }
        std::array<char, candidate_room> name{};
        find_output_name(p.run->options, e.path.data(), nullptr, name);
        copy_text(e.result.output_name, name.data());
    }
}

void work(Pool& p) {
    std::vector<std::int64_t> mine;  // this worker's files whose outputs wait
    auto space = std::make_unique<RewriteSpace>();
    std::unique_lock lock(p.lock);
    for (;;) {
        // An output after the file that ended the run never takes its name.
        for (std::size_t i = 0; i < mine.size();) {
            if (mine[i] <= p.ends_at) {
                ++i;
                continue;
            }
            Job& j = job(p, mine[i]);
            if (j.entry.output.made == Made::made) {
                platform::remove_file(j.entry.output.temporary_name.data());
            }
            j.state = State::dropped;
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(i));
            p.done.notify_one();
        }
        bool stop = stopping.load();
        bool full = mine.size() >= p.waiting_room;
        // The oldest file not finished is always taken, while the backend can hold one more
        // output waiting: the outputs waiting wait for it.
        bool oldest = p.next == p.finished && mine.size() < p.most_waiting;
        bool may_take = !stop && p.next < p.handed && p.busy < p.workers && (!full || oldest);
        std::vector<std::int64_t> now;
        for (std::int64_t m : mine)
            if (may_publish(p, m)) now.push_back(m);
        // Under -b the outputs are published a batch at a time, with one flush for them all.
        if (!now.empty() && (!p.run->options.in_place || !may_take || full)) {
            lock.unlock();
            publish(p, mine, now);
            lock.lock();
            for (std::int64_t m : now) {
                job(p, m).state = State::done;
                std::erase(mine, m);
            }
            p.done.notify_one();
            if (p.parked > 0) p.changed.notify_all();
            continue;
        }
        if (may_take) {
            std::int64_t m = p.next++;
            Job& j = job(p, m);
            j.state = State::taken;
            ++p.busy;
            p.done.notify_one();
            lock.unlock();
            rewrite(p, *space, j);
            lock.lock();
            p.busy -= j.large ? 2 : 1;
            j.state = j.waits ? State::finished : State::done;
            if (j.waits) mine.push_back(m);
            advance(p);
            p.done.notify_one();
            // A file finished: a worker whose outputs wait for it may go on, and one that waited
            // for a thread to be free may begin the next file.
            if (p.parked > 0) {
                p.changed.notify_all();
            } else if (p.next < p.handed) {
                p.changed.notify_one();
            }
            continue;
        }
        if (mine.empty() && (p.closed || stop) && p.next >= p.handed) return;
        bool parks = !mine.empty();
        p.parked += parks;
        p.changed.wait(lock);
        p.parked -= parks;
    }
}

// Ends the workers; with `stop`, the files not yet begun are dropped and count as ending the run.
void end_workers(Pool& p, bool stop) {
    {
        std::lock_guard lock(p.lock);
        if (stop) {
            stopping = true;
            for (; p.next < p.handed; ++p.next) {
                job(p, p.next).state = State::dropped;
                job(p, p.next).ends = true;
            }
            advance(p);
        }
        p.closed = true;
    }
    p.changed.notify_all();
    for (std::thread& t : p.threads) t.join();
    p.threads.clear();
    stopping = false;
}

// Gives the files back to the report in order up to `until`, waiting for each; `wait` false
// gives back only those done already. A report that ends the run stops the pool.
Outcome give_back(Pool& p, PoolReport report, std::int64_t until, bool wait) {
    for (;;) {
        std::unique_lock lock(p.lock);
        if (p.reported >= until) return go_on;
        Job& j = job(p, p.reported);
        auto done = [&] { return j.state == State::done || j.state == State::dropped; };
        auto begun = [&] { return j.state != State::queued; };
        if (!j.entry.header_shown && (wait || begun())) {
            p.done.wait(lock, begun);
            bool over = done();
            lock.unlock();
            if (!over) report.begun(report.context, j.entry);
            lock.lock();
        }
        if (wait) {
            p.done.wait(lock, done);
        } else if (!done()) {
            return go_on;
        }
        bool dropped = j.state == State::dropped;
        lock.unlock();
        Outcome outcome = dropped ? go_on : report.report(report.context, j.entry);
        platform::let_go_of_folder(j.entry.folder_kept);
        j.entry.folder_kept = 0;
        lock.lock();
        ++p.reported;
        if (p.parked > 0) p.changed.notify_all();
        lock.unlock();
        if (outcome.ends_run()) {
            end_workers(p, true);
            for (; p.reported < p.handed; ++p.reported) {
                platform::let_go_of_folder(job(p, p.reported).entry.folder_kept);
                job(p, p.reported).entry.folder_kept = 0;
            }
            return outcome;
        }
    }
}

}  // namespace

Pool* start_pool(const Run& run, std::size_t workers) {
    if (workers < 2) return nullptr;
    static std::unique_ptr<Pool> room;
    if (!room) room = std::make_unique<Pool>();
    Pool& p = *room;
    p.run = &run;
    p.workers = static_cast<int>(workers);
    p.busy = 0;
    // Under -b the outputs wait to be made durable together: more of them at once, fewer flushes.
    p.most_waiting = std::max<std::size_t>(1, platform::temporaries_waiting_at_once());
    std::size_t waits = run.options.in_place ? ring / workers : 8;
    p.waiting_room = std::max<std::size_t>(1, std::min(waits, p.most_waiting / 2));
    p.last_of_key.fill(none);
    p.handed = p.next = p.reported = p.finished = 0;
    p.ends_at = INT64_MAX;
    p.closed = false;
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            p.threads.emplace_back([&p] { work(p); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (p.threads.empty()) return nullptr;
    return &p;
}

Outcome pool_take(Pool& p, const Selected& selected, PoolReport report) {
    if (Outcome o = give_back(p, report, p.handed, false); o.ends_run()) return o;
    if (p.handed - p.reported >= static_cast<std::int64_t>(ring)) {
        if (Outcome o = give_back(p, report, p.reported + 1, true); o.ends_run()) return o;
    }
    std::int64_t m = p.handed;
    // Made before the file is handed over under the lock, after which a worker may reach it.
    std::unique_ptr<Job>& place = p.jobs[static_cast<std::size_t>(m) % ring];
    if (!place) place = std::make_unique<Job>();
    Job& j = *place;
    copy_text(j.entry.path, selected.name);
    j.entry.kind = selected.kind;
    j.entry.named = selected.named;
    j.entry.typed = selected.typed;
    j.entry.header_shown = false;
    j.entry.folder_kept = platform::keep_folder_of(j.entry.path.data());
    std::size_t key = name_key(p.run->options, selected.name) % key_room;
    j.after = p.last_of_key[key];
    p.last_of_key[key] = m;
    {
        std::lock_guard lock(p.lock);
        j.state = State::queued;
        j.waits = j.ends = false;
        ++p.handed;
    }
    p.changed.notify_one();
    return go_on;
}

Outcome pool_catch_up(Pool& p, PoolReport report) {
    return give_back(p, report, p.handed, true);
}

Outcome pool_finish(Pool& p, PoolReport report, bool stop) {
    if (p.threads.empty()) return go_on;
    if (stop) {
        end_workers(p, true);
        // What finished is reported, up to the first file that ended the run.
        bool ended = false;
        for (; p.reported < p.handed; ++p.reported) {
            Job& j = job(p, p.reported);
            if (!ended && j.state == State::done) {
                ended = report.report(report.context, j.entry).ends_run();
            }
            platform::let_go_of_folder(j.entry.folder_kept);
            j.entry.folder_kept = 0;
        }
        return go_on;
    }
    {
        std::lock_guard lock(p.lock);
        p.closed = true;
    }
    p.changed.notify_all();
    Outcome outcome = give_back(p, report, p.handed, true);
    if (!outcome.ends_run()) end_workers(p, false);
    return outcome;
}

}  // namespace quillo
