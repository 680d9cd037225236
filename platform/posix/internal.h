// What the files of the POSIX backend share, and nothing outside platform/ includes: the system-
// call table they call through, the reason of the latest failure, the open files and their
// blocks, the output being written and those that wait for their publication, the folder handles
// that file steps are taken relative to, and the signals held back meanwhile.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/blocks.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace platform::posix {

// The table every system call of the backend goes through (calls.cpp).
extern SystemCalls sys;

// Why a store fell short: the system's error, or a reason of ours; neither when it did not.
struct StoreFailure {
    int error = 0;
    Reason reason = Reason::none;

    bool failed() const { return error != 0 || reason != Reason::none; }
};

struct Descriptor;

// What the file steps of one thread share: the reason of its latest failure, taken where it
// happened (errno itself is changed by the cleanup calls after it; `own_reason`, when set, is a
// reason of ours where the system has none), its open files and the helper that stores their
// blocks behind it. Each thread that reads or writes files has its own (a worker of a run over
// many files too); the helper takes on the one whose blocks it takes turns at (blocks.cpp).
struct ThreadFiles {
    int last_error = 0;
    Reason own_reason = Reason::none;
    bool stored_behind = false;  // a store was handed to the helper rather than made at once
    StoreFailure failure_at_once;
    std::uint64_t files_written = 0;  // handed over to be stored, whether stored yet or not
    void* helper = nullptr;           // its helper thread (blocks.cpp), made as it first stores
    BlockFiles<int, Descriptor>* files = nullptr;
};
ThreadFiles& own();
extern thread_local ThreadFiles* taken_on;  // set on the helper while it takes turns

template <class T>
T failing(T result) {
    own().last_error = errno;
    own().own_reason = Reason::none;
    return result;
}

template <class T>
T failing(T result, Reason reason) {
    own().own_reason = reason;
    return result;
}

// The reason of this thread's latest failure, to be given with its result.
inline Reason noted() {
    return own().own_reason != Reason::none ? own().own_reason : Reason{own().last_error};
}

// The outcome with this thread's latest reason where it is a failure.
template <class T>
Result<T> told(T outcome) {
    return {outcome, succeeded(outcome) ? Reason::none : noted()};
}

inline bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Set by the first Ctrl-C (SIGINT), for the run to stop at its next check, on whichever thread
// takes the step then (lock-free, so that the handler may set it).
extern std::atomic<int> break_flag;
static_assert(std::atomic<int>::is_always_lock_free);

// Whole reads and writes on a descriptor, resumed after a signal; a failure notes its reason.
// A read that the user's break cut short (one waiting on a terminal or an idle pipe) fails
// instead, so that the break is seen at once. Its stores go to the second thread (blocks.cpp).
struct Descriptor {
    static constexpr bool stores_behind = true;
    static void start_store(int fd, const Piece* pieces, std::size_t count);
    static void hold_store(int fd, const Piece* pieces, std::size_t count);
    static bool finish_store();
    static std::int64_t read(int fd, unsigned char* into, std::size_t count);
    // The same with a failure's reason left in errno, for a thread that may not note it.
    static std::int64_t read_unnoted(int fd, unsigned char* into, std::size_t count);
    static bool waits_for_a_writer(int fd);
    static bool write_all(int fd, const unsigned char* bytes, std::size_t count);
    static bool write_pieces(int fd, const Piece* pieces, std::size_t count);
    static bool skip(int fd, std::uint64_t count);
};

// This thread's open files (blocks.cpp).
BlockFiles<int, Descriptor>& files();
using Slot = BlockFiles<int, Descriptor>::Slot;

// An input as it was opened, by file id: what its fstat told, from which an output is made and
// against which the input is looked at again before the output takes a name, and where it stands.
struct InputFacts {
    struct stat st {};
    std::string folder;  // as the host names it, "" for the current one
    std::string name;
};
extern thread_local std::array<InputFacts, 9> input_facts;

// The temporary that an output is being written under, until it is moved to its name or
// removed: its folder's handle, its name there, and the file itself. A signal that ends the
// process removes it first. The ending signals are held while it is recorded and forgotten, so
// the handler never sees half a record. Where the file system can, the output is an unnamed file
// (O_TMPFILE) that the move links in: until then no name shows it, and it goes with the process
// however that ends. Its descriptor then stays open past close until the move or removal.
struct PendingOutput {
    int folder = -1;
    std::string folder_text;       // the folder as the host names it, "" for the current one
    char name[NAME_MAX + 1] = {};  // the name it has, or would be given by publish_with_backup
    bool unnamed = false;
    int file = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;  // its owner and group as it was made
    gid_t group = 0;
    std::uint64_t reserved = 0;  // bytes the disk holds for it beyond what is written
    // The input it is made from, as that was opened, and a descriptor of it from which the
    // output takes the input's metadata as it is published (the input's own, once that closes).
    InputFacts input;
    int input_file = -1;
    // The input's file while it is open: its close hands its descriptor over as `input_file`.
    std::int32_t input_id = 0;
    bool closed = false;   // its bytes are all written and its file closed
    bool durable = false;  // make_durable put its content on the disk
    int sync_error = 0;    // why make_durable could not
};
// Each thread's own, as are those that wait (a worker of a run over many files writes its own).
extern thread_local PendingOutput pending;
extern thread_local volatile sig_atomic_t pending_valid;

// Complete temporaries that wait for their publication while further outputs are written, so
// that a batch of them is made durable together: each a record as the pending output's, with its
// folder's handle its own. One is taken back as the pending output to be published or removed.
constexpr std::size_t most_waiting = 255;
extern thread_local std::array<PendingOutput, most_waiting> waiting;
extern thread_local std::array<volatile sig_atomic_t, most_waiting> waiting_valid;

// Puts this thread's outputs among those that a signal ending the process removes, where they
// are not yet (temporary.cpp); they are taken away again as the thread ends.
void note_thread_outputs();

// The outputs of every thread that writes them, for end_by_signal.
struct ThreadOutputs {
    PendingOutput* pending;
    volatile sig_atomic_t* pending_valid;
    std::array<PendingOutput, most_waiting>* waiting;
    std::array<volatile sig_atomic_t, most_waiting>* waiting_valid;
};
constexpr std::size_t most_threads = 64;
extern std::array<std::atomic<ThreadOutputs*>, most_threads> thread_outputs;

// The output that this thread moved to its new name last, by its folder and name there, until
// first_time notes it as made by the run (publish.cpp).
struct JustMoved {
    bool valid = false;
    std::string folder, name;
    dev_t device = 0;
    ino_t inode = 0;
};
extern thread_local JustMoved just_moved;

// Notes the file by its device and inode as one the run took or made: false when it was noted
// before (files.cpp). The run's threads note them in turn.
bool note_taken(dev_t device, ino_t inode);

// The signals that end the process are held back while a temporary is recorded or moved, on
// any thread: one that comes meanwhile is only noted, and ends the process as the last hold is
// let go. Holding costs no system call, as a file's steps take it several times.
extern std::atomic<int> holds;
extern std::atomic<int> held_signal;

// Ends the process by the signal, first giving the terminal back its settings and removing the
// temporaries, so that no unfinished output is left behind under a finished-looking name; held
// back while a temporary is recorded or moved (signals.cpp).
void end_by_signal(int signal);

struct SignalsHeld {
    SignalsHeld() { ++holds; }
    ~SignalsHeld() {
        if (--holds == 0 && held_signal != 0) end_by_signal(held_signal);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The terminal's settings as a key wait found them, put back by any signal that ends the
// process during the wait (console.cpp).
extern termios saved_terminal;
extern volatile sig_atomic_t terminal_changed;

// A program path in host form: a drive letter and ':' at the start name the one file system
// ("C:\rest" is "/rest", "B:REPORT.DOC" is "REPORT.DOC"); in what is left, when it holds no
// separator, the text up to its last ':' names a directory ("old:new" is "old:/new"). A '\' is
// a character of a name, as the system holds it.
std::string host_path(std::string_view p);

// A host path split into its folder (up to and with its last '/', "" for the current folder)
// and the name in it.
struct HostName {
    std::string folder;
    std::string name;
};
HostName split_host(const char* path);

// The folder of the latest listing, held open: its entries are opened relative to it, so they
// are those it listed and their paths need not fit the system's limit whole.
struct ListedFolder {
    std::string text;
    int fd = -1;
};
extern thread_local ListedFolder listed;

// A folder's handle for the steps of one operation: the listed folder's, the pending output's,
// the recent one's (the folder the operations before looked in last, held open), or one opened
// for it (kept as the recent one where it can be).
class FolderRef {
public:
    explicit FolderRef(const std::string& text);
    ~FolderRef();
    FolderRef(const FolderRef&) = delete;
    FolderRef& operator=(const FolderRef&) = delete;
    int fd() const { return fd_; }
    // The walk's folder whose handle this is, or null.
    const HeldFolder* walked() const { return walked_; }
    // A handle for the pending output's record, which outlives this operation: the listed
    // folder's is shared with it (see let_go_of_listed), any other is its own; -1 when none could
    // be had.
    int take();

private:
    int fd_ = -1;
    bool owned_ = false;
    bool using_recent_ = false;
    const HeldFolder* walked_ = nullptr;
    std::int32_t kept_ = 0;  // on another thread than the walk's: its hold on the walk's folder
};

// The walk's folders are held by the thread that walks and used by the run's others too: each
// step that finds, holds or gives one back takes this lock (folders.cpp).
extern std::mutex held_lock;

// Reasons of the backend's own, where the system has no number for what went wrong: below zero,
// their texts in reason_text's table (files.cpp).
namespace own_reason {
// A file or folder of a walk whose name a link has taken since its folder was listed.
inline constexpr Reason replaced_by_link{-1};
inline constexpr Reason folder_above_not_open{-2};
inline constexpr Reason nothing_written{-3};
inline constexpr Reason not_a_file_or_pipe{-4};
inline constexpr Reason reserved_name_taken{-5};
inline constexpr Reason not_being_written{-6};
inline constexpr Reason not_a_file{-7};
inline constexpr Reason no_input{-8};
inline constexpr Reason no_free_temporary_name{-9};
inline constexpr Reason temporary_replaced{-10};
// An input changed during the run, where it goes into a longer reason.
inline constexpr Reason input_changed{-11};
// A failure after which the backup's name could not be removed again: the text (publish.cpp)
// tells both, and the name left.
inline constexpr Reason undone_in_part{-12};
}  // namespace own_reason
const char* own_text(Reason reason);
const char* undo_text();  // the thread's latest undone_in_part

// The descriptor as an open file of the run; one that finds no free slot is closed, its reason
// noted, and gives the id 0.
File take_slot(int fd, bool writing);

enum class Identity { same, other, unknown };

// Whether the entry under the name in the folder is the file with this device and inode:
// unknown when it cannot be looked at (gone is another).
Identity identity(int folder, const char* name, dev_t device, ino_t inode);

EntryKind kind_of_mode(mode_t mode);

// How a failed create is told: a name that no folder could take is the name's fault; anything
// else is the system's, and fails that file alone.
Created refusal();

// Room on the disk reserved for an output as long as its input, past its end, and given back
// as it is closed where the output did not use it (temporary.cpp).
std::uint64_t reserve_room(int fd, off_t length);
void trim_room(int fd);

// Forgets the pending output; its folder's handle is closed. Called with the signals held.
void forget_pending();

// Removes the pending temporary, if the entry under its name is still the file made.
bool remove_pending();

// Makes the temporary under the name the pending output, taking it back from those that wait
// (the pending one, complete, waits in its place); false when it is neither.
bool take_pending(const std::string& folder, const std::string& name);

// Gives the open unnamed file `fd` the name `to` in the folder, failing on any existing entry.
int link_unnamed_file(int fd, int to_dir, const char* to);

// Gives the complete pending output all its input had as it was opened (`input`, of the
// descriptor `pending.input_file`); the set-user-ID, set-group-ID and sticky bits only for the
// new content of the input's own name (`in_place`). False, with the reason, where the output's
// bits could not be set (metadata.cpp).
bool take_input_metadata(const struct stat& input, bool in_place);

// Each forgets what a run left behind in its part of the backend, for start_over.
void forget_console();
void forget_signals();
void forget_outputs();
void forget_folders();
void forget_files();

}  // namespace platform::posix
