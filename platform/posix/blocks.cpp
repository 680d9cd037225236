// The POSIX backend's block pipeline (Linux and the BSDs): whole reads and writes on a
// descriptor, and the second thread that stores an output's blocks behind the program and takes
// turns with it at the blocks of a large input.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/posix/internal.h"

namespace platform::posix {

// Made as the thread first opens a file: its blocks take memory only as they are used, and a
// worker's are given back as it ends.
BlockFiles<int, Descriptor>& files() {
    thread_local std::unique_ptr<BlockFiles<int, Descriptor>> held;
    if (own().files == nullptr) {
        held.reset(new BlockFiles<int, Descriptor>);
        own().files = held.get();
    }
    return *own().files;
}

namespace {

// Stores the pieces whole in one system call while it takes them whole, the rest resumed where it
// stopped; touches nothing but the descriptor, so that it can run on the store thread.
StoreFailure store_pieces(int fd, const Piece* pieces, std::size_t count) {
    std::array<iovec, most_pieces> vectors;
    while (count > 0) {
        std::size_t n = std::min(count, vectors.size());
        for (std::size_t i = 0; i < n; ++i) {
            vectors[i] = {const_cast<unsigned char*>(pieces[i].bytes), pieces[i].size};
        }
        ssize_t written = sys.writev(fd, vectors.data(), static_cast<int>(n));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return {errno, Reason::none};
        if (written == 0) return {0, own_reason::nothing_written};
        auto left = static_cast<std::size_t>(written);
        std::size_t whole = 0;
        while (whole < n && left >= pieces[whole].size) left -= pieces[whole++].size;
        if (whole < n) {
            // Short: the rest of the piece it stopped in, alone, before the pieces after it.
            Piece rest{pieces[whole].bytes + left, pieces[whole].size - left};
            if (StoreFailure f = store_pieces(fd, &rest, 1); f.failed()) return f;
            ++whole;
        }
        pieces += whole;
        count -= whole;
    }
    return {};
}

// Notes a store's failure as the latest, on the program's own thread.
bool stored(StoreFailure f) {
    if (!f.failed()) return true;
    if (f.reason != Reason::none) return failing(false, f.reason);
    errno = f.error;
    return failing(false);
}

// The steps of an input's blocks as the program's thread and the helper share them (take_turns).
struct Relay {
    File input;
    BlockStep step;
    ThreadFiles* owner;                   // the file steps of the thread whose input it is
    std::atomic<std::uint64_t> read{0};   // blocks read so far
    std::atomic<std::uint64_t> taken{0};  // blocks whose step has ended
    std::atomic<std::uint64_t> blocks{~std::uint64_t{0}};  // how many, once the last is read
    std::atomic<bool> stopped{false};                      // the last step has ended
    std::atomic<bool> helper_out{false};                   // the helper has left its turns
    std::size_t keep = 0;  // bytes of the block taken last kept for the next
};
void take_turns(Relay& relay, int worker);

// The second thread: it stores an output's blocks while the program reads and rewrites the
// next, and it takes turns with the program's thread at the blocks of a large input. One store
// at a time is under way: asked of whichever thread waits (or made by the one that asked, when
// it has to wait for it itself), or held by the thread that composed it, to be made once it has
// handed on its turn. Each side first watches for the other a little while, about as long as a
// block takes, before it sleeps: waking a sleeping thread for every block costs more than the
// overlap gains. It takes no signal: they all go to the program's thread, whose handler may then
// end the process with the store unfinished (an output that is never published).
class Helper {
public:
    // False when no thread could be started; the caller then stores the pieces itself.
    bool start(int fd, const Piece* pieces, std::size_t count) {
        if (!running_ && !launch()) return false;
        take(fd, pieces, count, State::asked);
        changed();
        return true;
    }
    void hold(int fd, const Piece* pieces, std::size_t count) {
        take(fd, pieces, count, State::held);
    }
    // Makes the store held by this thread.
    void store_held() { serve(); }
    // Waits for the store under way, never one this thread holds.
    StoreFailure finish() {
        wait_serving([this] { return state_.load(std::memory_order_acquire) == State::idle; });
        std::lock_guard lock(mutex_);
        return failure_;
    }
    // Gives the helper its turns at the relay's blocks; false when no thread could be started.
    bool relay(Relay& r) {
        if (!running_ && !launch()) return false;
        relay_.store(&r, std::memory_order_release);
        changed();
        return true;
    }
    // Waits until `ready()`, making the stores asked meanwhile.
    template <class Ready>
    void wait_serving(Ready ready) {
        for (;;) {
            for (int i = 0; i < watches && !ready() && !asked(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return asked() || ready(); });
            if (!asked()) return;
            state_.store(State::storing, std::memory_order_relaxed);
            lock.unlock();
            serve();
        }
    }
    // Wakes the other side after a change it may be waiting for.
    void changed() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    enum class State { idle, asked, storing, held };
    static constexpr int watches = 20000;
    bool asked() const { return state_.load(std::memory_order_acquire) == State::asked; }
    void take(int fd, const Piece* pieces, std::size_t count, State state) {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        std::copy(pieces, pieces + count, pieces_.begin());
        count_ = count;
        state_.store(state, std::memory_order_release);
    }
    void serve() {
        StoreFailure f = store_pieces(fd_, pieces_.data(), count_);
        {
            std::lock_guard lock(mutex_);
            failure_ = f;
            state_.store(State::idle, std::memory_order_release);
        }
        changed_.notify_all();
    }
    bool launch() {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread([this] { run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return running_;
    }
    [[noreturn]] void run() {
        for (;;) {
            Relay* r = nullptr;
            wait_serving([&] { return (r = relay_.load(std::memory_order_acquire)) != nullptr; });
            relay_.store(nullptr, std::memory_order_relaxed);
            taken_on = r->owner;
            take_turns(*r, 1);
            taken_on = nullptr;
            r->helper_out.store(true, std::memory_order_release);
            changed();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<State> state_{State::idle};
    std::atomic<Relay*> relay_{nullptr};
    bool running_ = false;
    int fd_ = -1;
    std::array<Piece, most_pieces> pieces_{};
    std::size_t count_ = 0;
    StoreFailure failure_;
};
// Each thread that writes outputs has its own, made as it first stores; never destroyed, as its
// thread still waits on it while the process exits.
Helper& helper() {
    if (own().helper == nullptr) own().helper = new Helper;
    return *static_cast<Helper*>(own().helper);
}

void count_written(const Piece* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) own().files_written += pieces[i].size;
}

}  // namespace

void Descriptor::start_store(int fd, const Piece* pieces, std::size_t count) {
    count_written(pieces, count);
    own().stored_behind = helper().start(fd, pieces, count);
    if (!own().stored_behind) own().failure_at_once = store_pieces(fd, pieces, count);
}

void Descriptor::hold_store(int fd, const Piece* pieces, std::size_t count) {
    count_written(pieces, count);
    helper().hold(fd, pieces, count);
    own().stored_behind = true;
}

bool Descriptor::finish_store() {
    return stored(own().stored_behind ? helper().finish() : own().failure_at_once);
}

std::int64_t Descriptor::read(int fd, unsigned char* into, std::size_t count) {
    std::int64_t n = read_unnoted(fd, into, count);
    return n >= 0 ? n : failing(-1);
}

std::int64_t Descriptor::read_unnoted(int fd, unsigned char* into, std::size_t count) {
    for (;;) {
        // A break that came while no read waited would leave a read on a pipe or a terminal
        // waiting for good: it returns as if the break had come during it. A regular file's
        // read never waits, and the run stops at its next check between blocks.
        if (break_flag != 0 && waits_for_a_writer(fd)) {
            errno = EINTR;
            return -1;
        }
        ssize_t n = sys.read(fd, into, count);
        if (n >= 0 || errno != EINTR || break_flag != 0) return n;
    }
}

bool Descriptor::waits_for_a_writer(int fd) {
    struct stat st {};
    return sys.fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool Descriptor::write_all(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = sys.write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failing(false);
        if (n == 0) return failing(false, own_reason::nothing_written);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Descriptor::write_pieces(int fd, const Piece* pieces, std::size_t count) {
    count_written(pieces, count);
    return stored(store_pieces(fd, pieces, count));
}

bool Descriptor::skip(int fd, std::uint64_t count) {
    return sys.lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0 || failing(false);
}

namespace {

// The blocks of an input taken by two threads in turn: the program's thread (worker 0) the even
// ones, the helper (worker 1) the odd, each in its own of the input's two blocks. A worker reads
// its block once the one before is read, takes the step once the one before is taken, and then,
// having handed the kept bytes and the turn to the other, stores the block's output itself while
// the other takes the next: each block is read, rewritten and written from the cache of one
// processor, and two of them are under way at once.
void take_turns(Relay& r, int me) {
    Helper& h = helper();
    for (auto k = static_cast<std::uint64_t>(me);; k += 2) {
        // The worker's block is free: the store of the block it held ended before it came here.
        h.wait_serving([&] {
            return r.read.load(std::memory_order_acquire) == k ||
                   r.blocks.load(std::memory_order_acquire) <= k ||
                   r.stopped.load(std::memory_order_acquire);
        });
        if (r.blocks.load(std::memory_order_acquire) <= k || r.stopped.load()) break;
        // A failed read is noted on the step's turn, where the failure's reason is read.
        int error = 0;
        BlockFiles<int, Descriptor>::Fetched f =
            files().fetch(r.input, me, [&error](int fd, unsigned char* into, std::size_t count) {
                std::int64_t n = Descriptor::read_unnoted(fd, into, count);
                if (n < 0) error = errno;
                return n;
            });
        if (f.last || f.failed) r.blocks.store(k + 1, std::memory_order_release);
        r.read.store(k + 1, std::memory_order_release);
        h.changed();
        h.wait_serving([&] {
            return r.taken.load(std::memory_order_acquire) == k ||
                   r.stopped.load(std::memory_order_acquire);
        });
        if (r.stopped.load(std::memory_order_acquire)) break;
        if (f.failed) {
            errno = error;
            failing(0);
        }
        InputBlock lent = files().lend(r.input, me, r.keep, f);
        if (f.failed && !f.changed) lent.reason = noted();
        std::size_t keep = r.step.take(r.step.context, lent);
        if (keep == stop_blocks || f.last || f.failed) {
            r.stopped.store(true, std::memory_order_release);
            h.changed();
            break;
        }
        // The other worker's block is in no store once the one under way has ended.
        files().finish_store();
        r.keep = files().keep_before(r.input, 1 - me, keep);
        bool held = files().hold_lent_pieces();
        r.taken.store(k + 1, std::memory_order_release);
        h.changed();
        if (held) h.store_held();
    }
}

}  // namespace

}  // namespace platform::posix

namespace platform {
using namespace posix;

// Two threads pay only for a file of several blocks whose end is known, where no read waits on
// another program (a pipe's or a terminal's wait would be cut short by a break only on the
// program's own thread).
void each_block(File file, BlockStep step) {
    Slot* s = files().find(file);
    if (!s || s->writing || !s->end_known || s->to_end <= io_block) {
        return each_block_in_turn(file, step);
    }
    Relay r{file, step, &own()};
    if (!helper().relay(r)) return each_block_in_turn(file, step);
    take_turns(r, 0);
    helper().wait_serving([&] { return r.helper_out.load(std::memory_order_acquire); });
}

}  // namespace platform
