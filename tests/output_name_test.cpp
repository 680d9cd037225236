// Output naming against the in-memory platform: the order of the candidates, the -o forms, and
// the ends of the search (all names taken, a name that cannot be made).
#include <algorithm>
#include <cstdio>

#include "replace/replace.h"
#include "tests/fake_run.h"

namespace {

using quillo::test::FakeRun;
namespace fake = platform::fake;

// The names probed for an output, in order, from the fake's log: not an input typed exactly,
// which is looked up before its open, nor the pair old:new, which is looked up as a file.
std::vector<std::string> creates() {
    std::vector<std::string> names;
    const auto& log = fake::log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (!log[i].starts_with("probe ")) continue;
        std::string name = log[i].substr(6);
        if (i + 1 < log.size() && log[i + 1] == "open " + name) continue;
        if (name == "./old:new") continue;  // the command line's look whether the pair is a file
        names.push_back(name);
    }
    return names;
}

bool log_has(std::string_view prefix) {
    const auto& log = fake::log();
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& e) { return e.starts_with(prefix); });
}

// One row of the worked examples: the first candidate and the numbered ones for i = 1, 9, 10,
// 99, 100 and 999.
struct NamingRow {
    const char* input;
    const char* output_text;  // nullptr: no -o
    // Column k belongs to counters[k]. A row fills seven of the eight places and the last stays
    // null, so loops over a row are bounded by counters.size().
    std::array<const char*, 8> names;
};

// Below 100 the digits are added while the extension has room up to three characters, and then
// overwrite its end: A.C gives A.C10, but A.BC gives A.B10. From 100 on, A.C loses its dot and
// extension and becomes A100. README, without a dot or -o, gets a dot for the numbers below 100.
// Row 0 has to stay MYFILE.DOC: both tests with all names taken build their files from it.
const NamingRow naming_rows[] = {
    {"MYFILE.DOC",
     nullptr,
     {"MYFILE.DO0", "MYFILE.DO1", "MYFILE.DO9", "MYFILE.D10", "MYFILE.D99", "MYFILE100",
      "MYFILE999"}},
    {"A.C", nullptr, {"A.C0", "A.C1", "A.C9", "A.C10", "A.C99", "A100", "A999"}},
    {"A.BC", nullptr, {"A.BC0", "A.BC1", "A.BC9", "A.B10", "A.B99", "A100", "A999"}},
    {"README",
     nullptr,
     {"README.0", "README.1", "README.9", "README.10", "README.99", "README100", "README999"}},
    {"..\\README",
     nullptr,
     {"..\\README.0", "..\\README.1", "..\\README.9", "..\\README.10", "..\\README.99",
      "..\\README100", "..\\README999"}},
    {"FILE.",
     nullptr,
     {"FILE..0", "FILE..1", "FILE..9", "FILE..10", "FILE..99", "FILE.100", "FILE.999"}},
    {"NOTES.TEXT",
     nullptr,
     {"NOTES.TEXT", "NOTES.TEX1", "NOTES.TEX9", "NOTES.T10", "NOTES.T99", "NOTES100", "NOTES999"}},
    {"C:\\WORK\\NOTES.TXT",
     ".NEW",
     {"C:\\WORK\\NOTES.NEW", "C:\\WORK\\NOTES.NE1", "C:\\WORK\\NOTES.NE9", "C:\\WORK\\NOTES.N10",
      "C:\\WORK\\NOTES.N99", "C:\\WORK\\NOTES100", "C:\\WORK\\NOTES999"}},
    {"NOTES.TXT", ".", {"NOTES.", "NOTES1", "NOTES9", "NOTES10", "NOTES99", "NOTE100", "NOTE999"}},
    {"ANY.TXT",
     "OUT.LST",
     {"OUT.LST", "OUT.LS1", "OUT.LS9", "OUT.L10", "OUT.L99", "OUT100", "OUT999"}},
};

// Both ends of each digit width, since the place of the digits changes from 9 to 10 and from 99 to
// 100.
constexpr std::array<int, 7> counters = {0, 1, 9, 10, 99, 100, 999};

// Candidate i of a row, read off the row itself: the i = 1, 10 and 100 names show where the one,
// two and three digits go (0 is the first candidate).
std::string row_candidate(const NamingRow& row, int i) {
    if (i == 0) return row.names[0];
    // For MYFILE.DOC and i = 42 the model is names[3], MYFILE.D10. Cutting its two digits leaves
    // MYFILE.D, and the result is MYFILE.D42. The expected names are thus built without the code
    // under test.
    std::string model = row.names[i < 10 ? 1 : i < 100 ? 3 : 5];
    int width = i < 10 ? 1 : i < 100 ? 2 : 3;
    std::array<char, 16> digits;
    std::snprintf(digits.data(), digits.size(), "%0*d", width, i);
    return model.substr(0, model.size() - static_cast<std::size_t>(width)) + digits.data();
}

// Candidate i, as a pure function of the options, the path and the system's separators: the
// worked examples, then the rules that the separators or a name without a '.' decide.
quillo::Candidate name_of(const char* input, const char* output_text, int i,
                          std::string_view separators = "\\/") {
    quillo::RunOptions options;
    options.output_given = output_text != nullptr;
    options.output_text = output_text ? output_text : "";
    return quillo::candidate_name(options, input, i, separators);
}

TEST(CandidateName, WorkedExamplesGiveEveryCandidate) {
    for (const NamingRow& row : naming_rows) {
        for (std::size_t column = 0; column < counters.size(); ++column) {
            SCOPED_TRACE(std::string(row.input) + " at " + std::to_string(counters[column]));
            quillo::Candidate c = name_of(row.input, row.output_text, counters[column]);
            EXPECT_EQ(c.view(), row.names[column]);
            EXPECT_EQ(std::string_view(c.text.data()), c.view());  // zero-terminated
        }
    }
}

TEST(CandidateName, SeparatorsAndNamesWithoutADot) {
    struct Case {
        const char* input;
        const char* output_text;  // nullptr: no -o
        int i;
        std::string_view separators;
        const char* name;
    };
    const Case cases[] = {
        // Where '\' is a character of names, the dot before it is the extension's, and a '\'
        // typed in -o separates folders all the same.
        {"x.y\\README", nullptr, 0, "\\/", "x.y\\README.0"},
        {"x.y\\README", nullptr, 0, "/", "x.y\\README"},
        {"x.y\\README", nullptr, 1, "/", "x.y\\READM1"},
        {"x.y/README", nullptr, 0, "/", "x.y/README.0"},
        {"IN.TXT", "NODIR\\OUT.TXT", 0, "/", "NODIR/OUT.TXT"},
        {"IN.TXT", "NODIR\\OUT.TXT", 0, "\\/", "NODIR\\OUT.TXT"},
        {"C:\\W\\NOTES", ".N\\EW", 0, "/", "C:\\W\\NOTES.N/EW"},
        // No '.' in the file name: the digits go at its end, and stay inside the folder.
        {"IN.TXT", "OUTFILE", 1, "\\/", "OUTFILE1"},
        {"IN.TXT", "OUTFILE", 10, "\\/", "OUTFILE10"},
        {"IN.TXT", "OUTFILE", 100, "\\/", "OUTFILE100"},
        {"IN.TXT", "MY.DIR/OUT", 10, "\\/", "MY.DIR/OUT10"},
        {"IN.TXT", "MY.DIR/OUT", 100, "/", "MY.DIR/OUT100"},
        // A lone '.' gives way to one or two digits; three cannot start before the file name.
        {"IN.TXT", "SUB\\.", 1, "\\/", "SUB\\1"},
        {"IN.TXT", "SUB\\.", 99, "\\/", "SUB\\99"},
        {"IN.TXT", "SUB\\.", 100, "\\/", "SUB\\.100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.output_text ? c.output_text : "") + " at " +
                     std::to_string(c.i) + " by " + std::string(c.separators));
        EXPECT_EQ(name_of(c.input, c.output_text, c.i, c.separators).view(), c.name);
    }
}

// Tests work at two levels. make() calls the naming function alone, with the options set by hand,
// and stops at the temporary file; run() takes a whole command line through to the finished
// output.
class OutputName : public FakeRun {
protected:
    void use_output_text(const char* text) {
        // A null text leaves output_given alone, which is how a row without -o differs from one
        // with it.
        if (text == nullptr) return;
        run_.options.output_given = 1;
        run_.options.output_text = text;
    }
    // Makes the output for the input path, with a fake input open.
    quillo::OutputFile make(const std::string& input) {
        return quillo::make_output_file(run_.options, input, platform::File{});
    }
};

// Makes candidates 0 to n - 1 exist, so that the search has to walk to candidate n and stop there.
// The input itself is not planted: NOTES.TEXT is its own first candidate, and column 0 needs that
// name free.
TEST_F(OutputName, WorkedExamplesGiveEveryCandidateInOrder) {
    for (const NamingRow& row : naming_rows) {
        for (std::size_t column = 0; column < counters.size(); ++column) {
            int n = counters[column];
            SCOPED_TRACE(std::string(row.input) + " at " + std::to_string(n));
            // The test framework calls SetUp once for a test, not for a loop pass. Without this
            // call, files and log entries of the column before would upset the count of paths and
            // creates().
            SetUp();
            // Both folders are added for each row, needed or not, so that the count of paths at
            // the end has a fixed two in it.
            fake::add_directory("C:\\WORK");
            fake::add_directory("..");
            use_output_text(row.output_text);
            std::vector<std::string> taken;
            for (int i = 0; i < n; ++i) taken.push_back(row_candidate(row, i));
            for (const auto& name : taken) fake::add_file(name, "taken");

            quillo::OutputFile output = make(row.input);
            ASSERT_EQ(output.made, quillo::Made::made) << fake::console();
            EXPECT_EQ(std::string(output.name.data()), row.names[column]);
            taken.push_back(row.names[column]);
            // Comparing the whole list shows that no candidate is skipped, asked about twice or
            // tried after the free one. For A.C and n = 10 it holds eleven names: A.C0 to A.C9 and
            // then A.C10.
            EXPECT_EQ(creates(), taken);
            // Made empty beside the name that it will take, under a hidden name of its own.
            std::string name = row.names[column];
            std::size_t file = name.rfind('\\') + 1;  // 0 without a folder
            // The dot goes before the file name and not before the folder: C:\WORK\NOTES.NEW gives
            // C:\WORK\.NOTES.NEW.quillo-000001.
            EXPECT_EQ(std::string(output.temporary_name.data()),
                      name.substr(0, file) + "." + name.substr(file) + ".quillo-000001");
            EXPECT_EQ(fake::contents(output.temporary_name.data()), "");
            EXPECT_FALSE(fake::exists(name));
            // The names taken before, the two folders and the temporary.
            EXPECT_EQ(fake::paths().size(), taken.size() + 2);
        }
    }
}

TEST_F(OutputName, AllThousandTakenFailsWithTheLastCandidate) {
    const NamingRow& row = naming_rows[0];
    std::vector<std::string> taken;
    for (int i = 0; i <= 999; ++i) taken.push_back(row_candidate(row, i));
    for (const auto& name : taken) fake::add_file(name, "taken");
    // Candidates 0 to 999 are a thousand names. The search must ask about each of them once, not
    // go on to 1000, and leave no temporary behind, which the unchanged count of paths shows.
    EXPECT_EQ(make("MYFILE.DOC").made, quillo::Made::all_taken);
    EXPECT_EQ(creates(), taken);
    EXPECT_EQ(fake::paths().size(), taken.size());
}

TEST_F(OutputName, MyfileDocGivesMyfileDo0) {
    fake::add_file("myfile.doc", "old");
    EXPECT_EQ(run({"old:new", "myfile.doc"}), 0);
    EXPECT_EQ(fake::contents("myfile.do0"), "new");
    EXPECT_EQ(fake::console(), "\n ** myfile.doc **\nMade  1 change(s) in myfile.do0");
}

TEST_F(OutputName, FirstFreeCandidateWinsWhateverExistsFurtherOn) {
    struct Case {
        std::vector<std::string> taken;
        const char* output;
    };
    // The second case has a gap at 3 with later numbers taken, so a search that went on from the
    // highest number would fail it. The third fills 0 to 9 and needs the step to two digits.
    const Case cases[] = {
        {{"MYFILE.DO0"}, "MYFILE.DO1"},
        {{"MYFILE.DO0", "MYFILE.DO1", "MYFILE.DO2", "MYFILE.DO4", "MYFILE.DO9", "MYFILE.D10"},
         "MYFILE.DO3"},
        {{"MYFILE.DO0", "MYFILE.DO1", "MYFILE.DO2", "MYFILE.DO3", "MYFILE.DO4", "MYFILE.DO5",
          "MYFILE.DO6", "MYFILE.DO7", "MYFILE.DO8", "MYFILE.DO9"},
         "MYFILE.D10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        SetUp();
        fake::add_file("MYFILE.DOC", "old");
        for (const auto& name : c.taken) fake::add_file(name, "keep " + name);
        EXPECT_EQ(run({"old:new", "MYFILE.DOC"}), 0);
        EXPECT_EQ(fake::contents(c.output), "new");
        for (const auto& name : c.taken) EXPECT_EQ(fake::contents(name), "keep " + name);
        // The taken files, the input and the output: six taken names give eight paths, and a
        // temporary left over would make nine.
        EXPECT_EQ(fake::paths().size(), c.taken.size() + 2);
    }
}

// The first candidate for this name is the name itself. The input exists, so it counts as taken
// like another file, and the output moves on to NOTES.TEX1.
TEST_F(OutputName, InputWithLongExtensionIsNeverItsOwnOutput) {
    fake::add_file("NOTES.TEXT", "old");
    EXPECT_EQ(run({"old:new", "NOTES.TEXT"}), 0);
    EXPECT_EQ(fake::contents("NOTES.TEXT"), "old");
    EXPECT_EQ(fake::contents("NOTES.TEX1"), "new");
}

TEST_F(OutputName, DotsOfDirectoriesAreNoExtension) {
    // The extension is looked for after the last separator, which may be either slash. The two
    // README paths have no dot there and get .0 added; report.txt has one and loses its last
    // letter to the digit.
    const std::array<std::array<const char*, 2>, 3> cases = {{
        {"C:\\MY.DIR\\README", "C:\\MY.DIR\\README.0"},
        {"C:\\MY.DIR/README", "C:\\MY.DIR/README.0"},
        {"MY.DIR/report.txt", "MY.DIR/report.tx0"},
    }};
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        SetUp();
        fake::add_directory("C:\\MY.DIR");
        fake::add_directory("MY.DIR");
        fake::add_file(input, "old");
        EXPECT_EQ(run({"old:new", input}), 0);
        EXPECT_EQ(fake::console(),
                  std::string("\n ** ") + input + " **\nMade  1 change(s) in " + output);
        EXPECT_EQ(fake::contents(output), "new");
    }
}

TEST_F(OutputName, OutputTextForms) {
    struct Case {
        const char* input;
        const char* option;
        const char* output;
    };
    // A text that starts with a dot replaces the input's extension and keeps its folder. The other
    // texts are the whole output name, so OUT.LST lands outside C:\WORK, and C:\WORK\OUT is used
    // as typed, without a number.
    const Case cases[] = {
        {"C:\\WORK\\NOTES.TXT", "-o.NEW", "C:\\WORK\\NOTES.NEW"},
        {"C:\\WORK\\NOTES", "-o.NEW", "C:\\WORK\\NOTES.NEW"},
        {"C:\\WORK\\NOTES.TXT", "-o.", "C:\\WORK\\NOTES."},
        {"C:\\WORK\\NOTES.TXT", "-oOUT.LST", "OUT.LST"},
        {"C:\\WORK\\NOTES.TXT", "-oC:\\WORK\\OUT", "C:\\WORK\\OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.option);
        SetUp();
        fake::add_directory("C:\\WORK");
        fake::add_file(c.input, "old");
        EXPECT_EQ(run({"old:new", c.input, c.option}), 0);
        EXPECT_EQ(fake::contents(c.output), "new");
        EXPECT_EQ(fake::paths().size(), 3u);
    }
}

TEST_F(OutputName, OneOutputNameForSeveralInputsIsNumbered) {
    fake::add_file("A.TXT", "old a");
    fake::add_file("B.TXT", "old b");
    // The search starts again at OUT.LST for the second input, finds the first output there and
    // takes OUT.LS1.
    EXPECT_EQ(run({"old:new", "*.TXT", "-oOUT.LST"}), 0);
    EXPECT_EQ(fake::contents("OUT.LST"), "new a");
    EXPECT_EQ(fake::contents("OUT.LS1"), "new b");
}

TEST_F(OutputName, NameWithoutDotGetsDigitsAtItsEnd) {
    struct Case {
        const char* option;
        const char* below_100;  // what candidates 1 to 99 are made of: this and the digits
        const char* from_100;   // the same for 100 to 999
        int taken;              // the first candidate and those numbered below this exist
        const char* output;
    };
    const Case cases[] = {
        {"-oOUTFILE", "OUTFILE", "OUTFILE", 1, "OUTFILE1"},
        {"-oOUTFILE", "OUTFILE", "OUTFILE", 10, "OUTFILE10"},
        {"-oOUTFILE", "OUTFILE", "OUTFILE", 100, "OUTFILE100"},
        {"-oMY.DIR\\OUTFILE", "MY.DIR\\OUTFILE", "MY.DIR\\OUTFILE", 1, "MY.DIR\\OUTFILE1"},
        // The digits stay inside the folder: x.y/out once gave x.y/ou9 and then x.y10.
        {"-oMY.DIR/OUT", "MY.DIR/OUT", "MY.DIR/OUT", 10, "MY.DIR/OUT10"},
        {"-oMY.DIR/OUT", "MY.DIR/OUT", "MY.DIR/OUT", 100, "MY.DIR/OUT100"},
        // A lone '.' gives way to one or two digits; three cannot start before the file name.
        {"-oSUB\\.", "SUB\\", "SUB\\.", 1, "SUB\\1"},
        {"-oSUB\\.", "SUB\\", "SUB\\.", 100, "SUB\\.100"},
        {"-oSUB/.", "SUB/", "SUB/.", 100, "SUB/.100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.output);
        SetUp();
        fake::add_directory("SUB");
        fake::add_directory("MY.DIR");
        fake::add_file("IN.TXT", "old");
        // Two characters are skipped to drop the -o, which leaves the first candidate.
        fake::add_file(c.option + 2, "taken");
        for (int i = 1; i < c.taken; ++i) {
            fake::add_file((i < 100 ? c.below_100 : c.from_100) + std::to_string(i), "taken");
        }
        EXPECT_EQ(run({"old:new", "IN.TXT", c.option}), 0);
        EXPECT_EQ(fake::contents(c.output), "new");
        // With 10 taken there are eleven probes: OUTFILE, OUTFILE1 to OUTFILE9 and the free
        // OUTFILE10.
        EXPECT_EQ(creates().size(), static_cast<std::size_t>(c.taken) + 1);
        EXPECT_EQ(creates().back(), c.output);
    }
}

// The help screen declines at once (no keys queued): the run ends there with status 1. A name of
// 79 characters with a two-character extension: its numbers 1 to 9 still fit the DOS limit, 10
// not; a name of 4095 characters the same on a host with long names.
TEST_F(OutputName, NameThatCannotBeMadeEndsThroughTheHelpScreen) {
    struct Case {
        bool dos;
        std::string option;
        std::vector<std::string> taken;
        std::string shown;
    };
    std::vector<Case> cases = {
        {false, "-oNODIR\\OUT.TXT", {}, "NODIR\\OUT.TXT"},
        {false, "-oNODIR/OUT.TXT", {}, "NODIR/OUT.TXT"},
    };
    for (std::size_t longest : {79, 4095}) {
        // On a host, a name that long is a path through nested folders.
        std::string folders = longest == 79 ? "" : fake::add_nested_directories(3900);
        std::string stem = folders + std::string(longest - 3 - folders.size(), 'N') + ".";
        std::vector<std::string> numbered = {stem + "NN"};
        for (int i = 1; i <= 9; ++i) numbered.push_back(stem + "N" + std::to_string(i));
        cases.push_back({longest == 79, "-o" + stem + "NNN", {}, stem + "NNN"});
        cases.push_back({longest == 79, "-o" + stem + "NN", numbered, stem + "N10"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.substr(0, 80));
        SetUp();
        if (c.dos) fake::use_dos_limits();
        if (!c.dos) fake::add_nested_directories(3900);
        fake::add_file("IN.TXT", "old");
        for (const auto& name : c.taken) fake::add_file(name, "taken");
        std::vector<std::string> before = fake::paths();
        EXPECT_EQ(run({"old:new", "IN.TXT", c.option}), 1);
        // A missing folder has the system's reason; a name too long was never asked about.
        std::string reason = c.shown.starts_with("NODIR") ? ": No such file or directory" : "";
        std::string message = "Could not open " + c.shown + reason + "\n";
        std::string prefix = c.dos ? "" : "quillo: ";
        EXPECT_TRUE(fake::console().starts_with("\n ** IN.TXT **\n" + prefix + message + "\n"));
        EXPECT_NE(fake::console().find("\n ERROR:    " + message + "\n"), std::string::npos);
        EXPECT_EQ(fake::paths(), before);
        EXPECT_FALSE(log_has("remove"));
    }
}

TEST_F(OutputName, LongestNameFits) {
    for (std::size_t longest : {79, 4095}) {
        SCOPED_TRACE(longest);
        SetUp();
        if (longest == 79) fake::use_dos_limits();
        std::string folders = longest == 79 ? "" : fake::add_nested_directories(3900);
        // Four characters are kept for .NNN: for 79 that is 75 letters and the extension, exactly
        // the limit. One character more fails in the test above.
        std::string name = folders + std::string(longest - 4 - folders.size(), 'N') + ".NNN";
        fake::add_file("IN.TXT", "old");
        EXPECT_EQ(run({"old:new", "IN.TXT", "-o" + name}), 0);
        EXPECT_EQ(fake::contents(name), "new");
    }
}

TEST_F(OutputName, AllThousandTakenEndsTheRunAndTouchesNothing) {
    fake::add_file("MYFILE.DOC", "old");
    for (int i = 0; i <= 999; ++i) fake::add_file(row_candidate(naming_rows[0], i), "taken");
    std::vector<std::string> before = fake::paths();
    EXPECT_EQ(run({"old:new", "MYFILE.DOC"}), 1);
    EXPECT_EQ(fake::console(),
              "\n ** MYFILE.DOC **\nquillo: Couldn't make output file for MYFILE.DOC\n");
    EXPECT_EQ(fake::paths(), before);
    EXPECT_FALSE(log_has("remove"));
    EXPECT_FALSE(log_has("write"));
}

TEST_F(OutputName, OutputIsNoMoreReadableThanItsInputAndKeepsItsExecuteBits) {
    const unsigned modes[] = {0600, 0640, 0400, 0644, 0755, 0700, 04755, 02750, 01777};
    for (unsigned mode : modes) {
        // The trace prints the mode in decimal: 0600 shows as 384.
        SCOPED_TRACE(mode);
        SetUp();
        fake::add_file("SECRET.TXT", "old", mode);
        EXPECT_EQ(run({"old:new", "SECRET.TXT"}), 0);
        // The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky:
        // 04755 gives 0755, 02750 gives 0750 and 01777 gives 0777. An input of 0400 gives an
        // output without a write bit, though the run has just written it.
        EXPECT_EQ(fake::mode_of("SECRET.TX0"), mode & 0777);
    }
}

}  // namespace
