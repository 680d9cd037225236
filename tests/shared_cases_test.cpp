// The shared end-to-end cases (tests/cases/shared.json) on the built binary: each case in a fresh
// temporary folder, as a test of its own. The same table runs on MS-DOS through
// dos/dosbox_cases.py; the table's head tells its format.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/help_text.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::run_quillo;
using quillo::test::TempDir;

// The part of JSON the table uses: objects, arrays, strings of ASCII whose escapes stand for
// bytes (\u0000 to \u00ff), integers and true/false.
struct Json {
    // A default-built value is Null. A Bool keeps its value in number, as 1 or 0, and a String
    // keeps its bytes in text.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    // Kept in the order of the table and without a check for repeated keys; find gives the first
    // match.
    std::vector<std::pair<std::string, Json>> members;

    // The pointer leads into this object and holds only as long as the object does. A value that
    // is no object has no members, so the answer is then null rather than an error.
    const Json* find(const std::string& key) const {
        for (const auto& [name, value] : members)
            if (name == key) return &value;
        return nullptr;
    }
};

// A recursive-descent reader: read_value looks at the next byte, picks the kind and calls itself
// for nested values. at_ is the first byte not yet read, and it only moves forward.
class JsonReader {
public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    // The text must be exactly one value. Blanks after it are passed over, anything else is an
    // error.
    Json document() {
        Json value = read_value();
        skip_blanks();
        if (at_ != text_.size()) fail("text after the value");
        return value;
    }

private:
    // Throws with the current offset. Where next() has already consumed the offending byte, that
    // offset is one past it.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("table, byte " + std::to_string(at_) + ": " + what);
    }
    void skip_blanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    char next() {
        if (at_ == text_.size()) fail("unexpected end");
        return text_[at_++];
    }
    // Unlike take, this consumes a byte even when it is the wrong one, which does no harm because
    // the mismatch ends the reading.
    void expect(char c) {
        skip_blanks();
        if (next() != c) fail(std::string("expected ") + c);
    }
    // For choices: on a mismatch the character stays unread, so the caller can try another. Blanks
    // before it are skipped either way.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Does not look at what follows the word: of "truex" it takes "true", and the caller then
    // fails on the "x", where a comma, a closing bracket or the end must stand.
    bool take_word(const std::string& word) {
        if (text_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }

    std::string read_string() {
        expect('"');
        std::string s;
        // Escapes are consumed whole inside the loop, so the quote of \" never reaches the loop's
        // condition and does not end the string.
        for (char c = next(); c != '"'; c = next()) {
            if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
                fail("only printable ASCII in strings; write other bytes as \\u00XX");
            if (c != '\\') {
                s += c;
                continue;
            }
            switch (char e = next()) {
            case '"':
            case '\\':
            case '/':
                s += e;
                break;
            case 'b':
                s += '\b';
                break;
            case 'f':
                s += '\f';
                break;
            case 'n':
                s += '\n';
                break;
            case 'r':
                s += '\r';
                break;
            case 't':
                s += '\t';
                break;
            case 'u': {
                // Needed because substr would quietly give fewer than four characters at the end
                // of the text.
                if (at_ + 4 > text_.size()) fail("short \\u escape");
                unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                if (code > 255) fail("a \\u escape above 00ff is no byte");
                s += static_cast<char>(code);
                break;
            }
            default:
                fail("unknown escape");
            }
        }
        return s;
    }

    Json read_value() {
        skip_blanks();
        Json value;
        if (at_ == text_.size()) fail("unexpected end");
        char c = text_[at_];
        if (c == '"') {
            value.kind = Json::String;
            value.text = read_string();
        } else if (take('[')) {
            value.kind = Json::Array;
            // The empty list is settled first, since read_value takes no ']'. For the same reason
            // a comma before the closing bracket, as in [1,], is an error.
            if (!take(']')) {
                do value.items.push_back(read_value());
                while (take(','));
                expect(']');
            }
        } else if (take('{')) {
            value.kind = Json::Object;
            if (!take('}')) {
                do {
                    skip_blanks();
                    std::string key = read_string();
                    expect(':');
                    value.members.emplace_back(key, read_value());
                } while (take(','));
                expect('}');
            }
        } else if (take_word("true") || take_word("false")) {
            value.kind = Json::Bool;
            // c was read before take_word moved on, so it still holds the word's first letter: 't'
            // gives 1, 'f' gives 0.
            value.number = c == 't';
        } else if (take_word("null")) {
            value.kind = Json::Null;
        } else {
            // Only a minus sign and digits are taken. Of 12.5 this reads 12 and leaves ".5", on
            // which the caller fails.
            std::size_t end = at_;
            if (end < text_.size() && text_[end] == '-') ++end;
            while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end])))
                ++end;
            if (end == at_) fail("unexpected character");
            value.kind = Json::Number;
            value.number = std::stoll(text_.substr(at_, end - at_));
            at_ = end;
        }
        return value;
    }

    std::string text_;
    std::size_t at_ = 0;
};

// Read and parsed once, on the first call. The cases hold pointers into this value, so it has to
// stay in place, unchanged, until the program ends.
const Json& table() {
    static const Json loaded = [] {
        std::ifstream in(QUILLO_SHARED_CASES, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " QUILLO_SHARED_CASES);
        std::ostringstream text;
        text << in.rdbuf();
        return JsonReader(text.str()).document();
    }();
    return loaded;
}

// For fields that must be there: a missing one throws with its name, while find leaves the choice
// to the caller.
const Json& member(const Json& object, const std::string& key) {
    const Json* value = object.find(key);
    if (!value) throw std::runtime_error("no \"" + key + "\"");
    return *value;
}

// The help screen up to its first prompt for a message, or the plain one for "": an error's
// first line names the program, and the usage is the system's own where the table gives one.
std::string help_screen(const std::string& message) {
    const Json& help = member(table(), "help");
    std::string s =
        (message.empty() ? "" : "quillo: ") + message + "\n" + member(help, "banner").text;
    s += message.empty() ? member(help, "intro").text : "\n ERROR:    " + message;
    const Json* own = help.find(QUILLO_SYSTEM);
    return s + member(own ? *own : help, "usage").text;
}

// A byte value: a string, or a list of pieces each a string, {"repeat": text, "size": n} (n bytes
// of the text over and over), {"help": message} (the help screen), or {"folder": true} (the
// case's folder as an absolute path with '/').
std::string bytes(const Json& value, const fs::path& folder) {
    if (value.kind == Json::String) return value.text;
    if (value.kind != Json::Array) throw std::runtime_error("a byte value is a string or a list");
    std::string s;
    for (const Json& piece : value.items) {
        if (piece.kind == Json::String) {
            s += piece.text;
        } else if (const Json* unit = piece.find("repeat")) {
            const std::string& text = unit->text;
            // The text is cut off wherever n bytes are reached: "abc" with size 7 gives "abcabca".
            for (long long n = 0; n < member(piece, "size").number; ++n) s += text[n % text.size()];
        } else if (const Json* message = piece.find("help")) {
            // Only the key tells the kind of piece, and the keys are tried in this order, so a
            // piece should have just one of them.
            s += help_screen(message->text);
        } else if (piece.find("folder")) {
            s += folder.generic_string();
        } else {
            throw std::runtime_error("unknown piece");
        }
    }
    return s;
}

// A case as this system sees it: the fields of the system's own object, when there is one, in
// place of the shared ones.
struct SharedCase {
    std::string name;
    // The pointers lead into table(), so copying a case copies no contents.
    std::vector<std::pair<std::string, const Json*>> fields;

    const Json* find(const std::string& key) const {
        for (const auto& [field, value] : fields)
            if (field == key) return value;
        return nullptr;
    }
};

// GoogleTest finds this by its name and parameter types, and prints a failing case by its name
// instead of as raw bytes.
void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

std::vector<SharedCase> shared_cases() {
    std::vector<SharedCase> cases;
    for (const Json& entry : member(table(), "cases").items) {
        SharedCase c;
        c.name = member(entry, "name").text;
        // The system's object replaces whole fields and does not merge them. With shared "args"
        // and "out" and an own "out", the case keeps the shared "args" and takes only the own
        // "out"; an own "files" drops every shared file.
        const Json* own = entry.find(QUILLO_SYSTEM);
        for (const auto& [field, value] : entry.members)
            if (!own || !own->find(field)) c.fields.emplace_back(field, &value);
        if (own)
            for (const auto& [field, value] : own->members) c.fields.emplace_back(field, &value);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Every name under the folder, directories with a '/' after them, sorted.
std::vector<std::string> names_under(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).generic_string();
        names.push_back(entry.is_directory() ? name + "/" : name);
    }
    // The directory iterator gives no fixed order, and the test compares this list with a sorted
    // one.
    std::sort(names.begin(), names.end());
    return names;
}

// "MYFILE.D##" with 7: a run of '#' is the number in at least as many digits.
std::string numbered_name(const std::string& pattern, long long n) {
    std::size_t first = pattern.find('#');
    // In "MYFILE.D##" the run starts at 8 and no other character follows, so the pattern's size,
    // 10, ends it and count is 2. Then 7 gives "MYFILE.D07", and 123, longer than the run, gives
    // "MYFILE.D123".
    std::size_t count = pattern.find_first_not_of('#', first);
    count = (count == std::string::npos ? pattern.size() : count) - first;
    std::string digits = std::to_string(n);
    if (digits.size() < count) digits.insert(0, count - digits.size(), '0');
    return pattern.substr(0, first) + digits + pattern.substr(first + count);
}

// The console as one terminal shows it without the lines that went to standard error: each of
// them is looked for after the one before and taken out.
std::string without_lines(std::string console, const std::string& err) {
    // from walks through err and at through console. For console "a\nbad\nb\n" and err "bad\n" the
    // result is "a\nb\n".
    std::size_t at = 0;
    for (std::size_t from = 0; from < err.size();) {
        std::size_t end = err.find('\n', from);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(from, end - from);
        std::size_t found = console.find(line, at);
        // The text returned here matches no real output, so the caller's comparison fails and
        // shows which line was missing.
        if (found == std::string::npos) return "(out lacks the err line " + line + ")";
        console.erase(found, line.size());
        // After the erase, found is where the rest of the console begins. Searching on from there
        // keeps the lines in order, so a line standing too early is not accepted.
        at = found;
        from = end;
    }
    return console;
}

class Shared : public testing::TestWithParam<SharedCase> {};

TEST_P(Shared, Case) {
    const SharedCase& c = GetParam();
    // "skip" is an object from system names to reasons, so a case can be left out on one system
    // and run on the others.
    if (const Json* skip = c.find("skip"); skip && skip->find(QUILLO_SYSTEM))
        GTEST_SKIP() << member(*skip, QUILLO_SYSTEM).text;
    TempDir dir;
    const fs::path& folder = dir.path();
    // What the folder must hold afterwards, name by name.
    std::vector<std::pair<std::string, std::string>> expected;
    // The '/' at the end is how names_under writes a folder, and it also keeps the entry out of
    // the content check below.
    if (const Json* dirs = c.find("dirs")) {
        for (const Json& name : dirs->items) {
            fs::create_directories(folder / name.text);
            expected.emplace_back(name.text + "/", "");
        }
    }
    // Writes a file and records it as expected in one step. Folders made on the way are not
    // recorded here; they are derived from the name's slashes later.
    auto put = [&](const std::string& name, const std::string& content) {
        fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        dir.write(name, content);
        expected.emplace_back(name, content);
    };
    if (const Json* files = c.find("files"))
        for (const auto& [name, content] : files->members) put(name, bytes(content, folder));
    if (const Json* numbered = c.find("numbered")) {
        for (const Json& range : numbered->items) {
            // The content is built once for the whole range, which includes both "from" and "to".
            std::string content = bytes(member(range, "bytes"), folder);
            for (long long n = member(range, "from").number; n <= member(range, "to").number; ++n)
                put(numbered_name(member(range, "name").text, n), content);
        }
    }

    // The runs in turn, in the same folder: those the case lists, or the case itself as one.
    struct Run {
        // A null pointer means the field was not given. Each use below then takes its default,
        // except for out, which has none.
        const Json* args;
        const Json* input;
        const Json* status;
        const Json* out;
        const Json* err;
    };
    std::vector<Run> runs;
    // Once a case has "runs", its own args, stdin, status, out and err are not looked at.
    if (const Json* listed = c.find("runs")) {
        for (const Json& r : listed->items)
            runs.push_back(
                {r.find("args"), r.find("stdin"), r.find("status"), r.find("out"), r.find("err")});
    } else {
        runs.push_back(
            {c.find("args"), c.find("stdin"), c.find("status"), c.find("out"), c.find("err")});
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        const Run& run = runs[k];
        std::vector<std::string> args;
        if (run.args)
            for (const Json& arg : run.args->items) args.push_back(bytes(arg, folder));
        auto result = run_quillo(folder, args, run.input ? bytes(*run.input, folder) : "");
        EXPECT_EQ(result.status, run.status ? run.status->number : 0);
        // Has to be an ASSERT: it leaves the test before the null pointer is dereferenced below.
        ASSERT_TRUE(run.out) << "the case gives no \"out\"";
        std::string err = run.err ? bytes(*run.err, folder) : "";
        EXPECT_EQ(result.err, err);
        // The table's "out" is written as one console shows it, with the error lines in between.
        // Here the two streams are captured apart, so those lines are taken out before comparing.
        EXPECT_EQ(result.out, without_lines(bytes(*run.out, folder), err));
    }

    // "after" needs to list only what the runs change or add; everything put there beforehand is
    // otherwise expected to be unchanged. An entry cannot take a name away, so an input that
    // disappears fails the test.
    if (const Json* after = c.find("after")) {
        for (const auto& [name, content] : after->members) {
            std::string want = bytes(content, folder);
            auto known = std::find_if(expected.begin(), expected.end(),
                                      [&](const auto& e) { return e.first == name; });
            if (known == expected.end()) {
                expected.emplace_back(name, want);
            } else {
                known->second = want;
            }
        }
    }
    // The names, and the folders they stand in.
    std::vector<std::string> want_names;
    // "a/b/c.txt" gives "a/", "a/b/" and the name itself. Files sharing a folder repeat it, and so
    // does an entry from "dirs".
    for (const auto& [name, content] : expected) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            want_names.push_back(name.substr(0, slash + 1));
        want_names.push_back(name);
    }
    std::sort(want_names.begin(), want_names.end());
    // unique drops only neighbouring repeats, so the sort has to come first.
    want_names.erase(std::unique(want_names.begin(), want_names.end()), want_names.end());
    // Compares the complete list, so a leftover temporary file fails the case as much as a missing
    // output does.
    EXPECT_EQ(names_under(folder), want_names);
    for (const auto& [name, content] : expected) {
        if (name.ends_with('/')) continue;
        // Compared inside EXPECT_TRUE so that a large file is not printed whole on failure; the
        // message shows its first 200 bytes.
        EXPECT_TRUE(dir.read(name) == content)
            << name << " holds " << testing::PrintToString(dir.read(name).substr(0, 200));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Shared, testing::ValuesIn(shared_cases()),
                         [](const testing::TestParamInfo<SharedCase>& info) {
                             // GoogleTest takes only letters, digits and underscores here and
                             // wants each name once, so the names in the table must keep to that.
                             return info.param.name;
                         });

// The table's copy of the help screen, which the DOS run uses too, is the screen the unit tests
// hold the program to.
TEST(SharedTable, HelpScreenIsTheProgramsOwn) {
    auto system = std::string(QUILLO_SYSTEM) == "windows" ? platform::System::windows
                                                          : platform::System::posix;
    EXPECT_EQ(help_screen(""), quillo::test::expected_help_screen("", system));
    EXPECT_EQ(help_screen("Too few arguments\n"),
              quillo::test::expected_help_screen("Too few arguments\n", system));
}

}  // namespace
