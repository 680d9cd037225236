// The platform services in memory, for the unit tests: files, directories and keys that a test
// seeds, faults it asks for, and a record of the console and of every file operation.
#include "platform/fake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "platform/blocks.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace platform {
namespace {

enum class Kind { regular, directory, device, link };

struct Entry {
    Kind kind = Kind::regular;
    std::string bytes;  // a link: the key of the entry it points to
    unsigned mode = 0644;
    std::uint64_t version = 0;  // another at every change of its bytes by another program
    bool hidden = false;        // hidden from wildcards by an attribute, as Windows hides files
    std::uint64_t id = 0;       // the file's identity once asked for; it moves with the entry
};

// Inputs are lent in blocks of 1100 bytes, as a small system would read them.
constexpr std::size_t lent_block = 1100;

struct Handle {
    std::string path;
    bool writing = false;
    std::size_t at = 0;
    bool open = false;
    std::vector<unsigned char> block;  // the block lent by read_block, 16 bytes of slack after it
    std::size_t lent = 0;              // bytes in it
    // Reading: the length and version of the file as it was opened. Writing a temporary: the
    // input it is made from, and that input's version then.
    std::size_t length = 0;
    std::uint64_t version = 0;
    std::string input;
};

constexpr PathLimits host_limits{4095, 4095, 4095, 4095, false, NameRules::shell, '/'};

struct State {
    std::map<std::string, Entry> files;  // by key()
    PathLimits limits = host_limits;
    bool backslash_in_names = false;  // '/' alone parts folders, as on POSIX
    std::map<std::string, std::uint64_t> folder_free;
    std::vector<Handle> handles;
    std::uint64_t free = UINT64_MAX;
    std::deque<int> keys;
    bool break_flag = false;
    int write_count = 0, close_count = 0, read_count = 0, key_test_count = 0;
    int fail_write_at = 0, fail_close_at = 0, fail_read_at = 0, fail_remove_at = 0;
    int remove_count = 0, temporary_count = 0, plant_at_write = 0, change_at_read = 0;
    std::string fail_move_path, plant_path, plant_bytes, change_path, change_bytes;
    std::uint64_t versions = 0;
    std::int64_t write_taken = 0;
    std::string fail_open_path;
    std::string leave_temporary_path;  // a move to this name leaves the temporary's name too
    bool console_failed = false;
    std::string fail_create_beside;  // the temporary for this output fails as the system does
    std::map<std::string, std::string> reasons;  // the reason each kind of fault gives
    std::string standard_input, standard_output;
    bool output_taken = false;
    bool terminal = false;
    int terminal_width = 80;
    bool errors_terminal = false;
    bool streams_one_file = false;
    bool clones = false;  // clone_input shares an input's blocks with its output
    std::uint64_t clock = 0, clock_step = 0;
    std::optional<std::string> fail_list_path;  // a folder whose listing fails
    std::string console;
    std::string plain_console;  // what console_write was given, without the code-page text
    std::string error_console;  // what console_error was given
    std::vector<std::string> reason_texts;  // the texts of the reasons given, Reason{1} the first
    std::vector<std::string> log;
    std::uint64_t last_id = 0;
    std::set<std::uint64_t> taken;  // the identities of the files the run took or made
};

State& state() {
    static State s;
    return s;
}

Handle* handle_of(File file) {
    auto& handles = state().handles;
    if (file.id < 1 || file.id > static_cast<std::int32_t>(handles.size())) return nullptr;
    Handle& h = handles[static_cast<std::size_t>(file.id - 1)];
    return h.open ? &h : nullptr;
}

File new_handle(const std::string& path, bool writing) {
    auto& handles = state().handles;
    handles.push_back({path, writing, 0, true, {}, 0, 0, 0, {}});
    return File{static_cast<std::int32_t>(handles.size())};
}

// The separator of the file table's keys: '\\', or '/' where a '\\' is a character of names.
char key_separator() { return is_separator('\\') ? '\\' : '/'; }

// A path as the file table keys it: each separator as key_separator().
std::string key(std::string path) {
    if (is_separator('\\')) std::replace(path.begin(), path.end(), '/', '\\');
    // ".\NAME" (or "./NAME" where only '/' separates) names NAME, as on every system.
    const char dot_name[] = {'.', key_separator(), '\0'};
    while (path.size() > 2 && path.starts_with(dot_name)) path.erase(0, 2);
    return path;
}

// The directory part of a key: up to its last separator, or "" when it has none.
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind(key_separator());
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool directory_exists(const std::string& dir) {
    if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) return true;
    auto it = state().files.find(dir);
    return it != state().files.end() && it->second.kind == Kind::directory;
}

void note(std::string text) { state().log.push_back(std::move(text)); }

// The reason whose text this is, none for an empty one.
Reason reason_of(std::string_view text) {
    if (text.empty()) return Reason::none;
    std::vector<std::string>& texts = state().reason_texts;
    auto it = std::find(texts.begin(), texts.end(), text);
    if (it == texts.end()) it = texts.insert(texts.end(), std::string(text));
    return Reason{static_cast<int>(it - texts.begin()) + 1};
}

// The reason a fault of the kind gives: the one set for its kind, else "Input/output error" for
// a read or a listing and none for the others.
std::string fault_text(const char* kind) {
    auto it = state().reasons.find(kind);
    if (it != state().reasons.end()) return it->second;
    std::string_view k = kind;
    return k == "read" || k == "list" ? "Input/output error" : "";
}

// The reason given with a fault of the kind.
Reason fault_reason(const char* kind) { return reason_of(fault_text(kind)); }

// The system's reason for a name that does not fit.
Reason too_long() { return reason_of("File name too long"); }

// False (too_long() the system's reason) where a name in the path is longer than a host's 255 bytes
// or its folder than 4095: the limits of the real backends, which hold whatever the path limits the
// program is told.
bool name_fits(const std::string& path) {
    bool fits = parent_of(path).size() <= 4095;
    for (std::size_t start = 0; fits;) {
        std::size_t slash = path.find(key_separator(), start);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        fits = end - start <= 255;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return fits;
}

// The key of what the path names, through a link (one step: the fake's links point at entries).
std::string followed(const std::string& path) {
    auto it = state().files.find(key(path));
    return it != state().files.end() && it->second.kind == Kind::link ? it->second.bytes
                                                                      : key(path);
}

const char* const replaced_by_link = "Replaced by a symbolic link since it was listed";

// True when the walk holds the folder of the path open and its listing gave the name as no link,
// but a link stands under it now.
bool swapped_for_link(const std::string& path) {
    std::size_t slash = path.rfind(key_separator());
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const HeldFolder* folder = held_at(prefix);
    if (!folder) return false;
    auto it = state().files.find(path);
    return it != state().files.end() && it->second.kind == Kind::link &&
           listed_kind(*folder, path.substr(prefix.size()), EntryKind::file) != EntryKind::link;
}

}  // namespace

Result<Opened> open_for_reading(const char* path, File& file) {
    State& s = state();
    note(std::string("open ") + path);
    if (!name_fits(key(path))) return {Opened::failed, too_long()};
    if (swapped_for_link(key(path))) {
        return {Opened::failed, reason_of(replaced_by_link)};
    }
    std::string target = followed(path);
    auto it = s.files.find(target);
    if (it == s.files.end())
        return {Opened::does_not_exist, reason_of("No such file or directory")};
    if (it->second.kind != Kind::regular) return Opened::not_a_file;
    if (s.fail_open_path == key(path)) return {Opened::failed, fault_reason("open")};
    file = new_handle(target, false);
    Handle* h = handle_of(file);
    h->length = it->second.bytes.size();
    h->version = it->second.version;
    return Opened::opened;
}

Result<NameState> name_state(const char* path, EntryKind* kind) {
    note(std::string("probe ") + path);
    if (!name_fits(key(path))) return {NameState::failed, too_long()};
    auto it = state().files.find(key(path));
    if (it == state().files.end()) return NameState::free;
    constexpr EntryKind kinds[] = {EntryKind::file, EntryKind::folder, EntryKind::other,
                                   EntryKind::link};
    if (kind) *kind = kinds[static_cast<int>(it->second.kind)];
    return NameState::taken;
}

namespace {

// Notes the entry's identity as taken; false when it was before.
bool take_identity(Entry& entry) {
    State& s = state();
    if (entry.id == 0) entry.id = ++s.last_id;
    return s.taken.insert(entry.id).second;
}

}  // namespace

bool first_time(const char* path) {
    auto it = state().files.find(followed(path));
    return it == state().files.end() || take_identity(it->second);
}

Result<Created> create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    State& s = state();
    char tag[16];
    std::snprintf(tag, sizeof tag, "%06d", ++s.temporary_count % 1000000);
    if (!temporary_name_beside(beside, tag, name)) return Created::failed;
    std::string path = key(name.data());
    note("create " + path);
    if (!name_fits(path)) return {Created::failed, too_long()};
    if (s.fail_create_beside == key(beside)) return {Created::system_error, fault_reason("create")};
    if (s.files.count(path) != 0 || !directory_exists(parent_of(path))) {
        return {Created::failed, reason_of("No such file or directory")};
    }
    unsigned mode = 0666;
    Handle* input = handle_of(like);
    if (input) mode = s.files[input->path].mode & 0777;
    std::string from = input ? input->path : "";
    std::uint64_t version = input ? input->version : 0;
    s.files[path] = Entry{Kind::regular, "", mode};
    file = new_handle(path, true);
    handle_of(file)->input = from;
    handle_of(file)->version = version;
    return Created::created;
}

namespace {

// Whether the input that the temporary was made from is still the file that was read: the
// same bytes under its name as it was opened.
bool input_as_opened(const std::string& temporary) {
    State& s = state();
    for (auto it = s.handles.rbegin(); it != s.handles.rend(); ++it) {
        if (!it->writing || it->path != temporary) continue;
        auto input = s.files.find(it->input);
        return it->input.empty() ||
               (input != s.files.end() && input->second.version == it->version);
    }
    return true;
}

}  // namespace

Result<Published> publish_with_backup(const char* temporary, const char* input,
                                      const char* backup) {
    State& s = state();
    note(std::string("publish ") + temporary + " " + input + " " + backup);
    std::string from = key(temporary), in = key(input), keep = key(backup);
    auto it = s.files.find(in);
    if (it == s.files.end() || s.files.count(from) == 0) return Published::failed;
    if (it->second.kind == Kind::link) return Published::is_link;
    if (it->second.kind != Kind::regular) return Published::failed;
    if (!input_as_opened(from)) return Published::changed;
    if (s.files.count(keep) != 0) return Published::backup_taken;
    if (s.fail_move_path == keep) return Published::backup_failed;
    if (s.fail_move_path == in) return Published::failed;
    s.files[keep] = it->second;
    s.files[in] = s.files[from];
    s.files.erase(from);
    return Published::published;
}

Result<bool> open_standard_input(File& file) {
    State& s = state();
    s.files["<stdin>"] = Entry{Kind::regular, s.standard_input};
    file = new_handle("<stdin>", false);
    handle_of(file)->length = s.standard_input.size();
    return true;
}

Result<bool> open_standard_output(File& file) {
    State& s = state();
    s.output_taken = true;
    s.files["<stdout>"] = Entry{Kind::regular, ""};
    file = new_handle("<stdout>", true);
    return true;
}

Result<Moved> move_to_new_name(const char* from, const char* to) {
    State& s = state();
    note(std::string("move ") + from + " " + to);
    std::string old_key = key(from), new_key = key(to);
    if (s.files.count(new_key) != 0) return Moved::name_taken;
    if (!name_fits(new_key)) return {Moved::failed, too_long()};
    if (!input_as_opened(old_key)) return Moved::changed;
    if (s.fail_move_path == new_key || s.files.count(old_key) == 0) {
        return {Moved::failed, fault_reason("move")};
    }
    s.files[new_key] = s.files[old_key];
    if (s.leave_temporary_path == new_key)
        return {Moved::moved_leaving_temporary, fault_reason("move")};
    s.files.erase(old_key);
    return Moved::moved;
}

Result<std::int64_t> read(File file, std::span<unsigned char> into) {
    State& s = state();
    Handle* h = handle_of(file);
    if (!h || h->writing) return {-1, reason_of("Bad file descriptor")};
    if (++s.read_count == s.fail_read_at) return {-1, fault_reason("read")};
    const std::string& bytes = s.files[h->path].bytes;
    std::size_t n = std::min(into.size(), bytes.size() - std::min(h->at, bytes.size()));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(h->at), n, into.begin());
    h->at += n;
    note("read " + h->path + " " + std::to_string(n));
    if (s.read_count == s.change_at_read) {
        Entry& changed = s.files[s.change_path];
        changed.bytes = s.change_bytes;
        changed.version = ++s.versions;
    }
    return static_cast<std::int64_t>(n);
}

// One read of 1100 bytes less the kept ones, noted like a read.
InputBlock read_block(File file, std::size_t keep) {
    Handle* h = handle_of(file);
    if (!h || h->writing) return {nullptr, 0, false, true};
    h->block.resize(lent_block + 16);
    keep = std::min({keep, h->lent, max_kept});
    std::copy_n(h->block.begin() + static_cast<std::ptrdiff_t>(h->lent - keep), keep,
                h->block.begin());
    Result<std::int64_t> n = read(file, {h->block.data() + keep, lent_block - keep});
    if (n < 0) return {nullptr, 0, false, true, false, n.reason};
    // Bytes past the length the file had as it was opened, or its end before that length: the
    // file was changed while it was read.
    bool last = keep + static_cast<std::size_t>(n) < lent_block;
    if (h->at > h->length || (last && h->at < h->length)) return {nullptr, 0, false, true, true};
    h->lent = keep + static_cast<std::size_t>(n);
    return {h->block.data(), h->lent, last, false};
}

void each_block(File file, BlockStep step) { each_block_in_turn(file, step); }

Result<std::int64_t> write(File file, std::span<const unsigned char> bytes) {
    State& s = state();
    Handle* h = handle_of(file);
    if (!h || !h->writing) return {0, reason_of("Bad file descriptor")};
    std::size_t n = bytes.size();
    Reason why = Reason::none;
    if (++s.write_count == s.fail_write_at) {
        n = std::min(n, static_cast<std::size_t>(s.write_taken));
        why = fault_reason("write");
    }
    // At the output's position: its end, but where a clone holds bytes not yet passed.
    std::string& out = s.files[h->path].bytes;
    out.replace(std::min(h->at, out.size()), n, reinterpret_cast<const char*>(bytes.data()), n);
    h->at += n;
    if (s.write_count == s.plant_at_write)
        s.files[s.plant_path] = Entry{Kind::regular, s.plant_bytes, 0644, ++s.versions};
    note("write " + h->path + " " + std::to_string(bytes.size()));
    return {static_cast<std::int64_t>(n), why};
}

Result<Cloned> clone_input(File output, File input) {
    State& s = state();
    Handle* out = handle_of(output);
    Handle* in = handle_of(input);
    if (!out || !in || !out->writing || in->writing) return Cloned::not_cloned;
    const std::string& bytes = s.files[in->path].bytes;
    if (!s.clones || bytes.size() <= lent_block || !s.files[out->path].bytes.empty()) {
        return Cloned::not_cloned;
    }
    s.files[out->path].bytes = bytes;
    note("clone " + out->path);
    return Cloned::cloned;
}

// As a real system's, only within what the file holds: a clone is never passed beyond its end.
Result<bool> skip(File output, std::uint64_t count) {
    State& s = state();
    Handle* h = handle_of(output);
    if (!h || !h->writing || h->at + count > s.files[h->path].bytes.size()) return false;
    h->at += count;
    note("skip " + h->path + " " + std::to_string(count));
    return true;
}

Result<bool> close(File file) {
    State& s = state();
    Handle* h = handle_of(file);
    if (!h) return false;
    h->open = false;
    note("close " + h->path);
    if (h->writing && ++s.close_count == s.fail_close_at) return {false, fault_reason("close")};
    return true;
}

void discard(File file) {
    Handle* h = handle_of(file);
    if (!h) return;
    h->open = false;
    note("discard " + h->path);
}

Result<bool> remove_file(const char* path) {
    State& s = state();
    note(std::string("remove ") + path);
    if (++s.remove_count == s.fail_remove_at) return {false, fault_reason("remove")};
    return s.files.erase(key(path)) != 0;
}

std::int64_t file_length(File file) {
    Handle* h = handle_of(file);
    return h ? static_cast<std::int64_t>(state().files[h->path].bytes.size()) : -1;
}

PathLimits path_limits() { return state().limits; }

std::string_view separators() { return state().backslash_in_names ? "/" : "\\/"; }

// The space of the longest folder given its own that holds the path, else the common one; as on
// a real system, only a folder that exists can be asked.
std::uint64_t free_space(const char* path) {
    std::string name = key(path);
    if (!directory_exists(parent_of(name))) return UINT64_MAX;
    std::uint64_t free = state().free;
    std::size_t longest = 0;
    for (const auto& [folder, bytes] : state().folder_free) {
        if (name.starts_with(folder) && folder.size() >= longest) {
            longest = folder.size();
            free = bytes;
        }
    }
    return free;
}

Result<Created> folder_takes_files(const char* path) {
    if (directory_exists(parent_of(key(path)))) return Created::created;
    return {Created::failed, reason_of("No such file or directory")};
}

namespace {

// The entries of the folder whose key, with its last separator, is `prefix`: "." and ".." first.
std::vector<Listed> entries_under(const std::string& prefix) {
    std::vector<Listed> names = {{".", EntryKind::folder}, {"..", EntryKind::folder}};
    for (const auto& [path, entry] : state().files) {
        if (!path.starts_with(prefix) || path.starts_with("<")) continue;
        std::string rest = path.substr(prefix.size());
        if (rest.empty() || rest.find(key_separator()) != std::string::npos) continue;
        constexpr EntryKind kinds[] = {EntryKind::file, EntryKind::folder, EntryKind::other,
                                       EntryKind::link};
        names.push_back({rest, kinds[static_cast<int>(entry.kind)], entry.hidden});
    }
    return names;
}

// Lists the folder whose key, with its last separator, is `prefix`, and holds it.
Result<FolderOpened> hold_listed(const std::string& prefix, Folder& folder) {
    note("list " + prefix + "*.*");
    std::string dir =
        prefix.ends_with(key_separator()) ? prefix.substr(0, prefix.size() - 1) : prefix;
    if (state().fail_list_path == dir) return {FolderOpened::failed, reason_of(fault_text("list"))};
    hold_folder(entries_under(prefix), prefix, -1, folder);
    return {FolderOpened::opened};
}

}  // namespace

Result<FolderOpened> open_folder(const char* path, Folder& folder) {
    std::string prefix = key(path);
    std::string dir =
        prefix.ends_with(key_separator()) ? prefix.substr(0, prefix.size() - 1) : prefix;
    if (!prefix.empty() && !prefix.ends_with(':') && !directory_exists(dir)) {
        return {FolderOpened::gone, reason_of("No such file or directory")};
    }
    return hold_listed(prefix, folder);
}

Result<FolderOpened> open_subfolder(Folder parent, std::string_view name, const char* path,
                                    Folder& folder) {
    const HeldFolder* above = held(parent);
    if (!above) return {FolderOpened::failed, reason_of("The folder above is not open")};
    auto it = state().files.find(above->path + std::string(name));
    if (it == state().files.end()) {
        return {FolderOpened::gone, reason_of("No such file or directory")};
    }
    if (it->second.kind != Kind::directory) {
        return {FolderOpened::swapped,
                reason_of(it->second.kind == Kind::link ? replaced_by_link : "Not a directory")};
    }
    return hold_listed(key(path), folder);
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    return held_entry(folder, next, record);
}

void close_folder(Folder folder) { release_folder(folder); }

bool find_first(const char* search_spec, FindRecord& record) {
    note(std::string("list ") + search_spec);
    release_listing(record);
    std::string prefix = key(search_spec);
    if (prefix.ends_with("*.*")) prefix.resize(prefix.size() - 3);
    std::string dir =
        prefix.ends_with(key_separator()) ? prefix.substr(0, prefix.size() - 1) : prefix;
    record.failed = false;
    record.reason = Reason::none;
    if (!prefix.empty() && !prefix.ends_with(':') && !directory_exists(dir)) {
        record.reason = reason_of("No such file or directory");
        return false;
    }
    if (state().fail_list_path == dir) {
        record.failed = true;
        record.reason = reason_of(fault_text("list"));
        return false;
    }
    return start_listing(entries_under(prefix), record, reason_of("Cannot allocate memory"));
}

bool find_next(FindRecord& record) { return step_listing(record); }

void find_close(FindRecord& record) { release_listing(record); }

Result<Opened> open_list(const char* path, File& file) {
    auto it = state().files.find(key(path));
    note(std::string("open list ") + path);
    if (it == state().files.end() || it->second.kind == Kind::directory) {
        return {Opened::does_not_exist, reason_of("No such file or directory")};
    }
    if (it->second.kind != Kind::regular) {
        return {Opened::not_a_file, reason_of("Not a file or a pipe")};
    }
    if (state().fail_open_path == key(path)) return {Opened::failed, fault_reason("open")};
    file = new_handle(key(path), false);
    return Opened::opened;
}

void console_write(std::string_view text) {
    state().console.append(text);
    state().plain_console.append(text);
}
void console_flush() {}

// Shown as a pipe or a file gets them: the bytes as they stand.
void console_show_codes(std::string_view codes, bool to_errors) {
    state().console.append(codes);
    if (to_errors) state().error_console.append(codes);
}

std::string_view reason_text(Reason reason) {
    std::size_t code = static_cast<std::size_t>(reason);
    const std::vector<std::string>& texts = state().reason_texts;
    return code == 0 || code > texts.size() ? std::string_view()
                                            : std::string_view(texts[code - 1]);
}

// Complaints go to both views: the console as one terminal shows it, and standard error apart.
void console_error(std::string_view text) {
    state().console.append(text);
    state().plain_console.append(text);
    state().error_console.append(text);
}

bool console_failed() { return state().console_failed; }

std::string_view console_output_failure() {
    return state().console_failed ? "No space left on device" : "";
}

bool console_is_terminal() { return state().terminal; }

bool errors_are_terminal() { return state().errors_terminal; }

bool console_takes_colour() { return false; }

bool standard_streams_are_one_file() { return state().streams_one_file; }

// The fake's standard output is no pipe: no reader can go away.
bool reader_went_away(Reason) { return false; }

int status_line_width() { return state().terminal ? state().terminal_width : 0; }

// The process's own environment: a test sets what a run is to find there, and a test run under a
// processor tier (QUILLO_CPU) passes it to the runs inside it.
std::string_view environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Time moves only when a test moves it, or by the step it set for each reading.
std::size_t processor_count() { return 1; }

// Its runs take one file at a time: the walk's folders need no other keeper.
std::int32_t keep_folder_of(const char*) { return 0; }
void let_go_of_folder(std::int32_t) {}

std::uint64_t clock_milliseconds() {
    State& s = state();
    s.clock += s.clock_step;
    return s.clock;
}

// The console as the program wrote it, with no line end added.
void console_finish() {}

bool key_waiting() {
    State& s = state();
    ++s.key_test_count;
    return s.break_flag || !s.keys.empty();
}

bool break_delivered() { return state().break_flag; }

int read_key() {
    State& s = state();
    if (s.break_flag) {
        s.break_flag = false;
        return 3;
    }
    if (s.keys.empty()) return -1;
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
}

void make_durable(std::span<const char* const> temporaries) {
    std::string names;
    for (const char* name : temporaries) names += std::string(" ") + key(name);
    note("durable" + names);
}

std::size_t temporaries_waiting_at_once() { return 2; }

void end_as_asked() {}

void start_run() {}

namespace fake {

void reset() {
    state() = State{};
    held_folders().clear();
}

void add_file(const std::string& path, std::string_view bytes, unsigned mode) {
    state().files[key(path)] = Entry{Kind::regular, std::string(bytes), mode};
}
void add_directory(const std::string& path) {
    state().files[key(path)] = Entry{Kind::directory, "", 0755};
}
void add_link(const std::string& path, const std::string& target) {
    state().files[key(path)] = Entry{Kind::link, key(target), 0777};
}
void set_standard_input(std::string_view bytes) { state().standard_input = bytes; }
void set_terminal(bool terminal) { state().terminal = terminal; }
void set_terminal_width(int columns) { state().terminal_width = columns; }
void set_errors_terminal(bool terminal) { state().errors_terminal = terminal; }
void set_clones(bool clones) { state().clones = clones; }

void set_streams_one_file(bool one) { state().streams_one_file = one; }
void advance_clock(std::uint64_t milliseconds, std::uint64_t step) {
    state().clock += milliseconds;
    state().clock_step = step;
}
std::string standard_output() { return state().files["<stdout>"].bytes; }
void add_device(const std::string& path) {
    state().files[key(path)] = Entry{Kind::device, "", 0666};
}
bool exists(const std::string& path) { return state().files.count(key(path)) != 0; }
std::string contents(const std::string& path) { return state().files[key(path)].bytes; }
unsigned mode_of(const std::string& path) { return state().files[key(path)].mode; }

std::vector<std::string> paths() {
    std::vector<std::string> names;
    for (const auto& entry : state().files) names.push_back(entry.first);
    return names;
}

void set_free_space(std::uint64_t bytes) { state().free = bytes; }
void set_free_space(const std::string& folder, std::uint64_t bytes) {
    state().folder_free[key(folder)] = bytes;
}
void use_dos_limits() { state().limits = dos_limits; }
void use_windows_rules() { state().limits.name_rules = NameRules::windows; }
void use_posix_separators() { state().backslash_in_names = true; }
void hide(const std::string& path) { state().files[key(path)].hidden = true; }
void queue_keys(std::string_view keys) {
    for (char key : keys) state().keys.push_back(static_cast<unsigned char>(key));
}
void press_break() { state().break_flag = true; }

void fail_write(int nth, std::int64_t taken) {
    state().fail_write_at = nth;
    state().write_taken = taken;
}
void fail_close(int nth) { state().fail_close_at = nth; }
void fail_read(int nth) { state().fail_read_at = nth; }
void fail_open(const std::string& path) { state().fail_open_path = key(path); }
void fail_list(const std::string& folder) { state().fail_list_path = key(folder); }
void move_leaves_temporary(const std::string& path) { state().leave_temporary_path = key(path); }
void fail_console() { state().console_failed = true; }
void fail_create(const std::string& output) { state().fail_create_beside = key(output); }
void set_reason(const std::string& fault, const std::string& reason) {
    state().reasons[fault] = reason;
}
std::string add_nested_directories(std::size_t length) {
    std::string path;
    while (path.size() < length) {
        std::size_t name = std::min<std::size_t>(255, length - path.size() - 1);
        // A last name of one character would leave none: the one before gives it room.
        if (length - path.size() - 1 - name == 1) --name;
        path += std::string(name, 'd');
        add_directory(path);
        path += key_separator();
    }
    return path;
}
void fail_remove(int nth) { state().fail_remove_at = nth; }
void fail_move(const std::string& path) { state().fail_move_path = key(path); }
void change_at_read(int nth, const std::string& path, std::string_view bytes) {
    state().change_at_read = nth;
    state().change_path = key(path);
    state().change_bytes = bytes;
}

void plant_at_write(int nth, const std::string& path, std::string_view bytes) {
    state().plant_at_write = nth;
    state().plant_path = key(path);
    state().plant_bytes = bytes;
}

std::string console() { return state().console; }
std::string plain_console() { return state().plain_console; }
std::string error_console() { return state().error_console; }
const std::vector<std::string>& log() { return state().log; }
int key_tests() { return state().key_test_count; }

}  // namespace fake
}  // namespace platform
