// The files of a run rewritten on several threads at once: the selection hands each file over
// in its order, workers rewrite them into their temporaries and give them their names, and the
// files come back in the order they were handed over, for the report.
#pragma once

#include "replace/replace.h"
#include "select/select.h"

namespace quillo {

// A file handed to the workers, and what became of it.
struct PoolEntry {
    std::array<char, path_room + name_room> path{};
    platform::EntryKind kind = platform::EntryKind::file;
    bool named = false;
    bool typed = false;
    std::int32_t folder_kept = 0;  // the walk's folder of it, kept open for its worker
    FileResult result;
    OutputFile output;       // its complete temporary, while it waits for its name
    std::int64_t bytes = 0;  // read of it so far
    bool header_shown = false;  // its header was reported as a worker took it
};

// Gives each file back, in the order it was handed over: `begun` as a worker takes it, once
// every file before it has been reported (its header may show then), and `report` once it is
// done, which reports it and gives the outcome that ends the run, if it ends it.
struct PoolReport {
    void (*begun)(void* context, PoolEntry& entry);
    Outcome (*report)(void* context, const PoolEntry& entry);
    void* context;
};

struct Pool;

// Whether the build has workers at all: MS-DOS takes one file at a time, known where the program
// is built, so that none of this is in its one 64 KiB code segment.
#ifdef QUILLO_PATH_ROOM
inline constexpr bool has_workers = false;
#else
inline constexpr bool has_workers = true;
#endif

// The run's workers, where it has them: on MS-DOS always none, and no room taken.
#ifdef QUILLO_PATH_ROOM
struct Workers {
    Pool* get() const { return nullptr; }
    void set(Pool*) {}
};
#else
struct Workers {
    Pool* pool = nullptr;
    Pool* get() const { return pool; }
    void set(Pool* p) { pool = p; }
};
#endif

#ifdef QUILLO_PATH_ROOM
inline Pool* start_pool(const Run&, std::size_t) { return nullptr; }
inline Outcome pool_take(Pool&, const Selected&, PoolReport) { return go_on; }
inline Outcome pool_catch_up(Pool&, PoolReport) { return go_on; }
inline Outcome pool_finish(Pool&, PoolReport, bool) { return go_on; }
#else
// Starts `workers` threads for the run (2 at least; none otherwise, and null is given).
Pool* start_pool(const Run& run, std::size_t workers);

// Hands the selected file over, first reporting those done before it; gives the outcome of a
// report that ends the run, after which the pool is finished.
Outcome pool_take(Pool& pool, const Selected& selected, PoolReport report);

// Waits for every file handed over and reports each, the workers going on: what the selection
// reports next comes after them.
Outcome pool_catch_up(Pool& pool, PoolReport report);

// Waits for every file handed over and reports each, then ends the workers. With `stop` (a
// break), files not yet begun are never begun and those under way end as at a break: the files
// done before the first that did not end are reported, and no later one takes its name.
Outcome pool_finish(Pool& pool, PoolReport report, bool stop);
#endif

}  // namespace quillo
