// What an archive holds: Unzipper::EntryNames and EntrySize against Python's
// zipfile on the archives of other tools, duplicates, a damaged directory,
// the archive with no entries, and the header's message constants against
// what the operations throw.
#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entry_sources.hpp"
#include "entry_writes.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
namespace messages = qarv::pakton_ns::messages;

namespace {

using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::expect_host_clean;
using pakton_test::extract_data;
using pakton_test::extract_file;
using pakton_test::noise;
using pakton_test::thrown_by;
using pakton_test::words;
using pakton_test::write_file;

using Names = std::vector<std::string>;

// The archive gets the same name, a.zip, on every call, so a second call with the same dir
// overwrites the file of the first. Release the earlier reader before that, or use a TempDir of
// its own for each archive.
boost::shared_ptr<Unzipper> open_bytes(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("a.zip");
    write_file(path, bytes);
    return Unzipper::OpenFile(path, "");
}

// ---------------------------------------------------------------------------
// Archives of other tools, against Python's namelist() and file_size.

const char kPythonLister[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        name = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        sys.stdout.write("%s %d\n" % (name.hex(), i.file_size))
)";

// Sorting dirs in place also steers os.walk, which descends in that order, so the archive comes
// out alike on every run. Each folder is written as an entry of its own, so the archive holds more
// entries than there are files. The walk starts at the relative path src and therefore has to run
// in the folder that holds it.
const char kPythonWriter[] = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in os.walk("src"):
        dirs.sort()
        z.write(top)
        for f in sorted(files):
            z.write(os.path.join(top, f))
)";

// Reads two digits a time: "612e" gives "a.". An empty input gives an empty name, a lone last
// digit is dropped by the loop's bound, and std::stoi throws where a pair does not start with a
// hex digit. Passing names as hex keeps spaces, newlines and non-ASCII bytes in them from
// disturbing the line format the Python scripts print.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Python's names and sizes, in its order.
std::vector<std::pair<std::string, unsigned>> python_entries(const TempDir& dir,
                                                             const std::string& archive) {
    write_file(dir.file("list.py"), kPythonLister);
    int status = 0;
    const std::string out =
        pakton_test::run_output("python3 " + pakton_test::shell_quote(dir.file("list.py")) + " " +
                                    pakton_test::shell_quote(archive),
                                &status);
    // ASSERT_EQ returns without a value and cannot be used in a function that returns one. After a
    // failed run the entries parsed so far are still returned, and the caller's own comparisons
    // judge them.
    EXPECT_EQ(status, 0);
    std::vector<std::pair<std::string, unsigned>> entries;
    size_t start = 0;
    // Takes one line per newline found; text behind the last newline would be ignored.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = out.substr(start, nl - start);
        // Hex digits hold no space, so the first space ends the name: "612e747874 6" becomes a.txt
        // with size 6. A line that starts with the space gives an empty name.
        const size_t space = line.find(' ');
        entries.push_back({unhex(line.substr(0, space)),
                           static_cast<unsigned>(std::stoul(line.substr(space + 1)))});
    }
    return entries;
}

struct ToolCase {
    const char* tool;     // on PATH, or the test is skipped
    const char* command;  // run in the folder holding src/, writes out.zip
};

// Each tool packs the same small tree in a temporary folder of its own. Python's listing of the
// result is the reference for the names, their order and the sizes, and each size is then used as
// the exact capacity to extract with. A tool that is not installed skips its own row only, so the
// test can pass with few rows run; the printed lines tell which.
TEST(ToolListings, MatchPythonsNamesAndSizesAndReadWholeIntoThatSize) {
    const std::vector<ToolCase> cases = {
        {"zip", "zip -qr out.zip src"},
        {"zip", "zip -qr -fz out.zip src"},  // Zip64 placeholders for the sizes
        {"python3", "python3 write.py out.zip"},
        {"7z", "7z a -tzip -bd out.zip src >/dev/null"},
        {"bsdtar", "bsdtar --format zip -cf out.zip src"},  // data descriptors
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.command);
        if (!pakton_test::have_tool(c.tool) || !pakton_test::have_tool("python3")) {
            std::printf("skipped: %s is not installed\n", c.tool);
            continue;
        }
        TempDir dir;
        // No two of these paths differ only in the case of their letters. That matters because
        // EntrySize and the extraction by name answer with the first match regardless of case, so
        // such a pair would give the second name the size and bytes of the first.
        const std::map<std::string, std::string> files = {
            {"src/a.txt", "alpha\n"},
            {"src/empty", ""},
            {"src/sub/text.txt", words(200000, 4)},
            {"src/sub/noise.bin", noise(100000, 9)},
            {"src/Sub2/A.TXT", "upper"},
        };
        // The folders have to exist before the files are written into them below.
        ASSERT_TRUE(pakton_test::make_dirs(dir.file("src/sub")));
        ASSERT_TRUE(pakton_test::make_dirs(dir.file("src/Sub2")));
        for (const auto& f : files) write_file(dir.file(f.first), f.second);
        write_file(dir.file("write.py"), kPythonWriter);
        // The cd happens in the child shell, so the test program's own working directory stays as
        // it is, and the stored names start with src/ instead of the temporary path.
        ASSERT_EQ(pakton_test::run("cd " + pakton_test::shell_quote(dir.path()) + " && " +
                                   c.command),
                  0);
        const std::string archive = dir.file("out.zip");
        const auto expected = python_entries(dir, archive);
        // Folder entries can make the archive's list longer than the map, hence no test for
        // equality. The assertion also keeps an empty reference list from letting the loops below
        // pass without checking anything.
        ASSERT_GE(expected.size(), files.size());

        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
        Names names;
        for (const auto& e : expected) names.push_back(e.first);
        // Compares the order as well as the names: the reader must list the records in the
        // directory's order, as Python does.
        EXPECT_EQ(reader->EntryNames(), names);
        for (const auto& e : expected) {
            SCOPED_TRACE(e.first);
            EXPECT_EQ(reader->EntrySize(e.first), e.second);
            const pakton_test::Outcome read = extract_data(*reader, e.first, e.second);
            EXPECT_TRUE(read.ok) << read;
            // A name that is not in the map is a folder entry such as src/sub/, whose content is
            // expected to be empty.
            const auto file = files.find(e.first);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 200,000 bytes.
            EXPECT_TRUE(read.bytes == (file != files.end() ? file->second : std::string()));
        }
        // The reader has to be gone before the check, which would otherwise look at the host while
        // the reader can still hold something open.
        reader.reset();
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// Names as stored, and the entry each request finds.

struct ListingCase {
    const char* label;
    // Adds this row's entries only. The test itself appends good.txt behind them, so names below
    // leaves it out.
    std::function<void(ZipBuilder&)> make;
    Names names;                                           // EntryNames()
    // long long keeps the placeholder result 0xFFFFFFFF apart from the -1 that stands for a miss;
    // in 32 bits the two would be the same.
    std::vector<std::pair<std::string, long long>> sizes;  // request, EntrySize; -1 not found
};

TEST(EntryNames, ListEveryRecordAsStoredAndEntrySizeTakesTheFirstMatch) {
    const std::vector<ListingCase> cases = {
        {"duplicates",
         [](ZipBuilder& z) {
             // The sizes 1, 2 and 3 tell which record answered. Both "same" and "SAME" must give
             // 1, from the first record, while "sam" and "same " with a trailing space are misses,
             // since only a whole name matches.
             z.add("same", "1");
             z.add("other", "22");
             z.add("same", "333");
         },
         {"same", "other", "same"},
         {{"same", 1}, {"SAME", 1}, {"other", 2}, {"sam", -1}, {"same ", -1}}},
        {"alike but for the case of a to z",
         [](ZipBuilder& z) {
             // The contents are 5, 7 and 9 bytes long, and every request must give 5. Even
             // "READ.ME", which is stored exactly so in the second record, is answered by the
             // first: position in the directory counts, not an exact match.
             z.add("Read.Me", "first");
             z.add("READ.ME", "second!");
             z.add("read.me", "third!!!!");
         },
         {"Read.Me", "READ.ME", "read.me"},
         {{"read.me", 5}, {"READ.ME", 5}, {"rEAD.mE", 5}}},
        {"other bytes are not folded",
         [](ZipBuilder& z) {
             // Backslash and slash stay different characters, so DIR/FILE must give 6 and DIR\FILE
             // 4.
             z.add("dir\\file", "back");
             z.add("dir/file", "slash!");
             // The UTF-8 bytes of the small and the capital letter differ, C3 A9 against C3 89,
             // and are compared as they are. Only the t between them is folded, which is why the
             // request with a capital T still finds the 7-byte entry.
             z.add("\xc3\xa9t\xc3\xa9", "e-acute");
             z.add("\xc3\x89T\xc3\x89", "E-acute!");
         },
         {"dir\\file", "dir/file", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},
         {{"DIR/FILE", 6}, {"DIR\\FILE", 4}, {"\xc3\xa9T\xc3\xa9", 7}, {"\xc3\x89t\xc3\x89", 8}}},
        {"names end at a first NUL byte",
         [](ZipBuilder& z) {
             // The explicit length 10 (3 + 1 + 6) keeps the bytes behind the NUL; without it the
             // string would end at "cut". Both records are then listed as "cut", and the lookup
             // gives 2, the size of the first one.
             z.add(std::string("cut\0hidden", 10), "12");
             z.add("cut", "123");
         },
         {"cut", "cut"},
         {{"cut", 2}}},
        {"a directory, an empty entry, a stored one",
         [](ZipBuilder& z) {
             // The slash belongs to a folder's name, so asking for "folder" without it is a miss.
             z.add("folder/", "", 0);
             z.add("folder/empty", "");
             z.add("folder/stored", noise(70000, 3), 0);
         },
         {"folder/", "folder/empty", "folder/stored"},
         {{"folder/", 0}, {"folder", -1}, {"FOLDER/EMPTY", 0}, {"folder/stored", 70000}}},
        {"the recorded size, whatever the data",
         [](ZipBuilder& z) {
             // EntrySize answers from the directory and does not decompress: 8 bytes of content
             // recorded as 5 give 5.
             z.add("said 5", "12345678").uncompressed_size = 5;
             z.add("said 0", "1234", 0).uncompressed_size = 0;
         },
         {"said 5", "said 0"},
         {{"said 5", 5}, {"said 0", 0}}},
        {"Zip64 placeholder for the size",
         [](ZipBuilder& z) {
             z.add("small", "tiny");
             // zip64_sizes moves the size out of the 32-bit field, so the lookup has to read it
             // from the entry's Zip64 field to arrive at 100000.
             z.add("zip64", words(100000, 5)).zip64_sizes = true;
             ZipEntry& stored = z.add("zip64 stored", noise(30000, 6), 0);
             stored.zip64_sizes = true;
             // Other extra fields in front of the Zip64 one.
             stored.central_extra = pakton_test::extra_field(0x5455, "12345");
         },
         {"small", "zip64", "zip64 stored"},
         {{"small", 4}, {"ZIP64", 100000}, {"zip64 stored", 30000}}},
        {"Zip64 placeholder without a Zip64 field, or with 4 GiB in it",
         [](ZipBuilder& z) {
             // With no Zip64 field to look in, the placeholder itself is the answer, 0xFFFFFFFF,
             // and not an error.
             z.add("no field", "abc").uncompressed_size = pakton_test::kZip64Placeholder;
             ZipEntry& big = z.add("4 GiB", "abc");
             big.uncompressed_size = pakton_test::kZip64Placeholder;
             // 0x100000000 is one more than 32 bits can hold. The result must be the placeholder
             // 0xFFFFFFFF, not the 0 that cutting off the upper bits would give.
             big.central_extra = pakton_test::zip64_extra({0x100000000ull});
         },
         {"no field", "4 GiB"},
         {{"no field", 0xFFFFFFFFll}, {"4 GiB", 0xFFFFFFFFll}}},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ZipBuilder zip;
        c.make(zip);
        zip.add("good.txt", "good");
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, zip.bytes());
        Names names = c.names;
        names.push_back("good.txt");
        EXPECT_EQ(reader->EntryNames(), names);
        for (const auto& s : c.sizes) {
            SCOPED_TRACE(s.first);
            // A negative size in the table marks a request that must fail with the not-found
            // message.
            if (s.second < 0) {
                EXPECT_EQ(thrown_by([&] { reader->EntrySize(s.first); }), pakton_test::kNotFound);
            } else {
                EXPECT_EQ(reader->EntrySize(s.first), static_cast<unsigned long long>(s.second));
            }
        }
        // Listing twice gives the same; lookups after it are answered alike.
        EXPECT_EQ(reader->EntryNames(), names);
        EXPECT_EQ(extract_data(*reader, "good.txt", 4).bytes, "good");
        reader.reset();
        expect_host_clean();
    }
}

// EntrySize before any listing, on a fresh reader, finds what it finds after.
TEST(EntrySize, GivesTheSameBeforeAndAfterTheListing) {
    TempDir dir;
    ZipBuilder zip;
    // The content of entry number i is i bytes long, so a size names the record it came from;
    // entry0 is empty.
    for (int i = 0; i < 300; ++i) zip.add("entry" + std::to_string(i), std::string(i, 'x'));
    // This content is 26 bytes long. A lookup of Entry7 matches both names, so an answer of 26
    // instead of 7 would show that the later duplicate had won.
    zip.add("ENTRY7", "duplicate of entry7, later");
    const std::string bytes = zip.bytes();
    for (bool listed_first : {false, true}) {
        SCOPED_TRACE(listed_first ? "listed first" : "not listed");
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, bytes);
        if (listed_first) {
            // The 300 numbered entries and the duplicate.
            EXPECT_EQ(reader->EntryNames().size(), 301u);
        }
        // The order jumps from the last numbered entry to the first and then into the middle, so
        // on the reader that has not listed, a lookup must also find records in front of the one
        // found before.
        for (int i : {299, 0, 7, 150}) {
            EXPECT_EQ(reader->EntrySize("Entry" + std::to_string(i)), static_cast<unsigned>(i));
        }
        // The numbers end at 299, so this miss has to consider every record.
        EXPECT_EQ(thrown_by([&] { reader->EntrySize("entry300"); }), pakton_test::kNotFound);
    }
}

// ExtractData into exactly EntrySize bytes reads the whole entry and checks
// its CRC-32, also where the size is the Zip64 placeholder.
TEST(EntrySize, IsTheCapacityThatReadsTheWholeEntryAndChecksItsCrc) {
    struct Case {
        const char* label;
        std::function<void(ZipEntry&)> change;
        // Null means that the extraction succeeds with the full content.
        const char* message;  // of ExtractData into EntrySize bytes
    };
    const std::string content = words(50000, 8);
    const std::vector<Case> cases = {
        {"deflated", [](ZipEntry&) {}, nullptr},
        {"deflated, wrong CRC-32", [](ZipEntry& e) { e.crc = 1; }, pakton_test::kCrcError},
        {"stored, wrong CRC-32",
         [](ZipEntry& e) {
             // Method 0 stores the bytes as they are, which checks the CRC-32 on the path that
             // does not inflate.
             e.method = 0;
             e.crc = 1;
         },
         pakton_test::kCrcError},
        {"Zip64 placeholder", [](ZipEntry& e) { e.zip64_sizes = true; }, nullptr},
        {"Zip64 placeholder, wrong CRC-32",
         [](ZipEntry& e) {
             e.zip64_sizes = true;
             e.crc = 1;
         },
         pakton_test::kCrcError},
        {"Zip64 placeholder, stored, wrong CRC-32",
         [](ZipEntry& e) {
             e.zip64_sizes = true;
             e.method = 0;
             e.crc = 1;
         },
         pakton_test::kCrcError},
        {"Zip64 placeholder, a longer stream than the size",
         [&](ZipEntry& e) {
             // The deflate stream yields eight bytes more than the size recorded. Reading stops at
             // the recorded size, where the bytes and their CRC-32 are those of content, so the
             // row expects success.
             e.zip64_sizes = true;
             e.data = pakton_test::raw_deflate(content + "and more");
         },
         nullptr},
        {"Zip64 placeholder, a stream that ends early",
         [&](ZipEntry& e) {
             // The stream gives 1,000 bytes and ends while the directory promises all of content,
             // so it fails even when one byte less than that is asked for.
             e.zip64_sizes = true;
             e.data = pakton_test::raw_deflate(content.substr(0, 1000));
         },
         pakton_test::kReadEntryError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ZipBuilder zip;
        ZipEntry& e = zip.add("entry", content);
        // The entry must be changed before zip.bytes() is called, since the archive is built from
        // the entry's fields there.
        c.change(e);
        zip.add("good.txt", "good");
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, zip.bytes());
        const unsigned size = reader->EntrySize("entry");
        EXPECT_EQ(size, content.size());
        // The same entry is read into memory and into a file, and both ways have to agree on
        // success or on the message.
        const pakton_test::Outcome data = extract_data(*reader, "entry", size);
        const pakton_test::Outcome file = extract_file(*reader, "entry", dir.file("out"));
        if (c.message == nullptr) {
            EXPECT_TRUE(data.ok) << data;
            EXPECT_TRUE(data.bytes == content);
            EXPECT_TRUE(file.ok) << file;
            EXPECT_TRUE(file.bytes == content);
        } else {
            EXPECT_EQ(data.message, c.message);
            EXPECT_EQ(file.message, c.message);
        }
        // One byte short: the first bytes, their CRC-32 unchecked; a stream
        // that ends early still fails.
        const pakton_test::Outcome cut = extract_data(*reader, "entry", size - 1);
        // This compares addresses, not texts. It works because the row was filled from this very
        // constant; a row with the same words typed out would take the other branch.
        if (c.message == pakton_test::kReadEntryError) {
            EXPECT_EQ(cut.message, c.message);
        } else {
            EXPECT_TRUE(cut.ok) << cut;
            EXPECT_TRUE(cut.bytes == content.substr(0, size - 1));
        }
        EXPECT_EQ(extract_data(*reader, "good.txt", 4).bytes, "good");
        reader.reset();
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// A directory that cannot be read whole.

TEST(EntryNames, ARecordDamagedInTheMiddleGivesNothingPartial) {
    // The third record's signature flipped, and its name running past the
    // directory's end: minizip reads neither.
    ZipBuilder zip;
    for (const char* name : {"first", "second", "third", "fourth", "fifth"}) zip.add(name, name);
    const std::string bytes = zip.bytes();
    // The offsets are taken from the intact bytes, before either copy is damaged. Both copies keep
    // the length of the original, so the offset of the third record holds for each.
    const pakton_test::ParsedZip parsed = pakton_test::parse_zip(bytes);
    const size_t third = parsed.central[2].offset;
    std::vector<std::pair<const char*, std::string>> damaged;
    {
        std::string b = bytes;
        // A central record starts with the bytes PK, so changing the first one is enough for it to
        // be no record at all.
        b[third] = 'X';
        damaged.push_back({"signature", b});
    }
    {
        std::string b = bytes;
        // The name length is a 16-bit field at offset 28 of a central record. Both bytes set to FF
        // claim 65,535 bytes of name, far more than this small archive has left.
        b[third + 28] = '\xff';  // name length
        b[third + 29] = '\xff';
        damaged.push_back({"name length", b});
    }
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.first);
        TempDir dir;
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, d.second);
        // The second round shows that a failed listing is not kept as a short but complete one:
        // the next call must fail in the same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The assignment inside the lambda does not take place when EntryNames throws, so this
            // content must still be there afterwards.
            Names names = {"untouched"};
            EXPECT_EQ(thrown_by([&] { names = reader->EntryNames(); }),
                      pakton_test::kReadEntryError);
            EXPECT_EQ(names, Names{"untouched"});
            // Still usable: what stands in front of the damage reads.
            EXPECT_EQ(reader->EntrySize("second"), 6u);
            EXPECT_EQ(extract_data(*reader, "first", 5).bytes, "first");
        }
        reader.reset();
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// The largest count an end record holds without Zip64.

const char kPythonManyWriter[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("n%05d" % i, str(i))
)";

// Gives the names the Python script writes, n00000 to n65534 for the counts used here. The zero
// padding keeps them all six characters long. The buffer has room for ten digits, the most a
// 32-bit unsigned takes.
std::string numbered_name(size_t i) {
    char name[16];
    snprintf(name, sizeof name, "n%05u", static_cast<unsigned>(i));
    return name;
}

// An end record that counts 0xFFFF entries says only "65,535 or more", and
// minizip walks on past the last record into the end record: the list ends
// where the directory does. The archives of pakton and Python's zipfile with
// the most entries they write without Zip64, one fewer, and a directory
// damaged part way, each listed as Python lists it (where it runs), with
// lookups before and after the listing.
TEST(EntryNames, ListTheMostEntriesAnEndRecordCounts) {
    const bool python = pakton_test::have_tool("python3");
    struct Case {
        const char* label;
        // Such a row is skipped without python3, because Python writes its archive. The rows
        // written by pakton run without it and lose only the comparison with Python's listing.
        bool by_python;
        size_t count;
        std::function<void(const TempDir&, const std::string&, size_t)> write;
        bool damaged;  // record 40,000's signature flipped: nothing partial
    };
    // There is no call to Finish: releasing the writer at the end of the lambda completes the
    // archive. The content of entry i is its number in decimal, so its size is the count of
    // digits.
    const auto by_pakton = [](const TempDir&, const std::string& path, size_t count) {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (size_t i = 0; i < count; ++i) {
            const std::string content = std::to_string(i);
            zipper->AddData(content.data(), static_cast<unsigned>(content.size()), numbered_name(i),
                            true);
        }
    };
    const auto by_python = [](const TempDir& dir, const std::string& path, size_t count) {
        write_file(dir.file("many.py"), kPythonManyWriter);
        EXPECT_EQ(pakton_test::run("python3 " + pakton_test::shell_quote(dir.file("many.py")) +
                                   " " + pakton_test::shell_quote(path) + " " +
                                   std::to_string(count)),
                  0);
    };
    // 65,534 is 0xFFFE, a count that can be taken at its word, while 65,535 is 0xFFFF, which
    // cannot. The pair tests both sides of that border for each writer.
    const std::vector<Case> cases = {
        {"pakton, 65,534 entries", false, 65534, by_pakton, false},
        {"pakton, 65,535 entries", false, 65535, by_pakton, false},
        {"python, 65,534 entries", true, 65534, by_python, false},
        {"python, 65,535 entries", true, 65535, by_python, false},
        {"python, 65,535 entries, one record damaged", true, 65535, by_python, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.by_python && !python) {
            std::printf("skipped: %s: python3 is not installed\n", c.label);
            continue;
        }
        TempDir dir;
        const std::string path = dir.file("many.zip");
        c.write(dir, path, c.count);
        if (c.damaged) {
            std::string bytes = pakton_test::read_file(path);
            // Index 40,000 is the record of n40000, so the 40,000 records from n00000 to n39999
            // stay readable. at() throws if the directory has fewer records than that.
            bytes[pakton_test::parse_zip(bytes).central.at(40000).offset] = 'X';
            write_file(path, bytes);
        }
        const std::string last = numbered_name(c.count - 1);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        // Before any listing: a miss walks the whole directory.
        EXPECT_EQ(thrown_by([&] { reader->EntrySize("missing"); }), pakton_test::kNotFound);
        if (c.damaged) {
            EXPECT_EQ(thrown_by([&] { reader->EntryNames(); }), pakton_test::kReadEntryError);
            // The last record in front of the damage; its content, "39999", has five digits.
            EXPECT_EQ(reader->EntrySize(numbered_name(39999)), 5u);
        } else {
            Names expected;
            for (size_t i = 0; i < c.count; ++i) expected.push_back(numbered_name(i));
            // Python's list is held against the expected names and not against the reader's, so a
            // mistake in building the archive shows up apart from one in reading it.
            if (python) {
                Names listed;
                for (const auto& e : python_entries(dir, path)) listed.push_back(e.first);
                EXPECT_EQ(listed, expected) << "as Python lists it";
            }
            EXPECT_EQ(reader->EntryNames(), expected);
            EXPECT_EQ(reader->EntryNames(), expected);
            // For 65,535 entries the last content is "65534", so a size of 5 also shows that the
            // very last record is reached.
            const std::string content = std::to_string(c.count - 1);
            EXPECT_EQ(reader->EntrySize(last), content.size());
            EXPECT_EQ(extract_data(*reader, last, content.size()).bytes, content);
        }
        EXPECT_EQ(reader->EntrySize(numbered_name(0)), 1u);
        // The same miss again, now answered after the listing has run.
        EXPECT_EQ(thrown_by([&] { reader->EntrySize("missing"); }), pakton_test::kNotFound);
        // The records by position, in a reader of their own: the walk ends
        // at the same place.
        reader = Unzipper::OpenFile(path, "");
        if (c.damaged) {
            EXPECT_EQ(thrown_by([&] { reader->Entries(); }), pakton_test::kReadEntryError);
        } else {
            const unsigned int count = static_cast<unsigned int>(c.count);
            // Positions count from 0, so count is the first one past the end. It is asked for
            // first, on a reader that has not listed anything, which makes the lookup find the
            // directory's end by itself instead of taking what follows for another record.
            EXPECT_EQ(pakton_test::extract_entry_to(*reader, count).message,
                      pakton_test::kNoSuchEntryIndex);
            EXPECT_EQ(pakton_test::extract_entry_to(*reader, count - 1).bytes,
                      std::to_string(c.count - 1));
            const std::vector<qarv::pakton_ns::EntryInfo> all = reader->Entries();
            ASSERT_EQ(all.size(), c.count);
            EXPECT_EQ(all.back().name, last);
        }
        reader.reset();
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// The archive with no entries.

TEST(EmptyArchive, OpensWithNoNamesAndFindsNothing) {
    // The comment's length is a 16-bit field, so 65,535 is its largest value. The end record then
    // starts 22 + 65,535 bytes before the end of the file, the farthest back a reader has to
    // search for it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"22 bytes, as a writer released without entries leaves", ZipBuilder().bytes()},
        {"with a comment", ZipBuilder().comment("just a comment").bytes()},
        {"with the longest comment", ZipBuilder().comment(std::string(65535, 'c')).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TempDir dir;
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, c.second);
        // Checked while the reader is still alive, unlike the checks after a reset elsewhere.
        EXPECT_EQ(pakton_test::host_state(), std::make_pair(0L, 0L)) << "it keeps nothing open";
        EXPECT_EQ(reader->EntryNames(), Names{});
        EXPECT_EQ(thrown_by([&] { reader->EntrySize("a"); }), pakton_test::kNotFound);
        EXPECT_EQ(extract_data(*reader, "a", 10).message, pakton_test::kNotFound);
        const pakton_test::Outcome file = extract_file(*reader, "a", dir.file("out"));
        EXPECT_EQ(file.message, pakton_test::kNotFound);
        // The lookup has to fail before the output file is created, or an empty file would be left
        // behind.
        EXPECT_FALSE(pakton_test::file_exists(dir.file("out")));
        reader.reset();
        expect_host_clean();
    }
    // What pakton's writer leaves with no entries, read back.
    TempDir dir;
    // The writer is released at once without an entry, which leaves a complete, empty archive.
    Zipper::CreateZipFile(dir.file("w.zip"), "").reset();
    EXPECT_EQ(Unzipper::OpenFile(dir.file("w.zip"), "")->EntryNames(), Names{});
}

// ---------------------------------------------------------------------------
// The header's constants are the texts the operations throw.

struct ConstantCase {
    const char* constant;     // from the public header
    const char* independent;  // from tests/support, typed apart from the library
    // Provokes the failure in dir; the message thrown. Null where no
    // operation can be made to throw it.
    std::function<std::string(const TempDir&)> provoke;
};

// Opening the archive is outside thrown_by, so an archive that does not even open ends the test
// with an exception instead of passing its message off as the one looked for. A call that throws
// nothing gives an empty message, which no row expects.
std::string reader_failure(const TempDir& dir, const std::function<void(ZipBuilder&)>& make,
                           const std::function<void(Unzipper&)>& call) {
    ZipBuilder zip;
    make(zip);
    boost::shared_ptr<Unzipper> reader = open_bytes(dir, zip.bytes());
    return thrown_by([&] { call(*reader); });
}

// The buffer is larger than any entry x read through it, so the entry is read to its end and its
// CRC-32 is checked. The return value is dropped, since reader_failure takes a function returning
// void.
std::string extract_x(Unzipper& reader) {
    char buffer[64];
    reader.ExtractData("x", buffer, sizeof buffer);
    return "";
}

// AddData or AddFile with the host call `index` of op (from the call) failing.
std::string writer_failure(const TempDir& dir, dorane_Operation op, unsigned long index,
                           const std::function<void(Zipper&)>& call) {
    // The writer is created before the fault is set, so index counts from the first call made by
    // `call`, starting at 0. The fault is cleared before the function returns, because the writer
    // is released there and its own host calls should run undisturbed.
    boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(dir.file("w.zip"), "");
    pakton_test::HostCalls calls;
    dorane_InjectFault(DORANE_MASK(op), index, DORANE_FAULT_REPORT);
    const std::string message = thrown_by([&] { call(*writer); });
    dorane_ClearFault();
    return message;
}

// AddFile opens the file on disk, seeks to its end and back to its beginning, reads it and closes
// it. The rows below pick one of these steps by operation and index.
std::string add_file(const TempDir& dir, Zipper& writer) {
    write_file(dir.file("disk.txt"), "on disk");
    writer.AddFile(dir.file("disk.txt"), "disk");
    return "";
}

// Each row is checked twice: the header's constant against a text typed separately, then the
// message of a provoked failure against the constant. The first check catches a changed text and
// the second a failure that reports another one.
TEST(MessageConstants, EachIsTheTextItsFailureThrows) {
    const std::vector<ConstantCase> cases = {
        {messages::kCannotOpenFile, pakton_test::kCannotOpenArchive,
         [](const TempDir& dir) {
             return thrown_by([&] { Unzipper::OpenFile(dir.file("missing.zip"), ""); });
         }},
        {messages::kFileNotFound, pakton_test::kNotFound,
         [](const TempDir& dir) {
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("y", "y"); },
                 [](Unzipper& r) { r.EntrySize("x"); });
         }},
        {messages::kCannotOpenEntry, pakton_test::kCannotOpenEntry,
         [](const TempDir& dir) {
             // The entry names bzip2 as its method, which the reader does not open, so the failure
             // comes before any of its data is read.
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("x", "bz", pakton_test::kZipBzip2); }, extract_x);
         }},
        {messages::kReadError, pakton_test::kReadEntryError,
         [](const TempDir& dir) {
             // The first byte has its lowest three bits set: a last block of type 3, which deflate
             // reserves and zlib rejects as invalid data.
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("x", "abc").data = "\xff\xff\xff"; }, extract_x);
         }},
        {messages::kCrcError, pakton_test::kCrcError,
         [](const TempDir& dir) {
             // The CRC-32 of "abc" is not 0, so the data reads correctly and only the final check
             // fails.
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("x", "abc").crc = 0; }, extract_x);
         }},
        // minizip 1.1 closes an entry with no other error than the CRC-32's.
        {messages::kUnknownError, pakton_test::kUnknownError, nullptr},
        {messages::kCannotCreateOutput, pakton_test::kCannotCreateOutput,
         [](const TempDir& dir) {
             // The parent folder does not exist, so the output file cannot be created.
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("x", "abc"); },
                 [&](Unzipper& r) { r.ExtractFile("x", dir.file("no/such/folder")); });
         }},
        {messages::kWriteOutputError, pakton_test::kWriteOutputError,
         [](const TempDir& dir) -> std::string {
             // Without the device the row answers with the expected text, so the comparison passes
             // and no failure is provoked there.
             if (!PAKTON_TEST_HOST_TOOLS) return pakton_test::kWriteOutputError;  // no /dev/full
             // /dev/full can be opened, but writing to it fails with a full disk. That leads to
             // the write error and not to the one for creating the output.
             return reader_failure(
                 dir, [](ZipBuilder& z) { z.add("x", "abc"); },
                 [](Unzipper& r) { r.ExtractFile("x", "/dev/full"); });
         }},
        {messages::kCannotCreateFile, pakton_test::kCannotCreateArchive,
         [](const TempDir& dir) {
             return thrown_by([&] { Zipper::CreateZipFile(dir.file("no/such.zip"), ""); });
         }},
        {messages::kCannotCreateEntry, pakton_test::kCreateEntry,
         [](const TempDir& dir) {
             return thrown_by([&] {
                 // 65,536 is one byte more than the 16-bit name length of a zip header can
                 // express. A name of 65,535 bytes is still accepted, as the LongNames test shows.
                 Zipper::CreateZipFile(dir.file("w.zip"), "")
                     ->AddData("a", 1, std::string(65536, 'n'), true);
             });
         }},
        {messages::kCannotWriteEntry, pakton_test::kWriteEntry,
         [](const TempDir& dir) {
             // The first write after the local header: data flushed while
             // adding.
             return writer_failure(dir, DORANE_OP_WRITE, pakton_test::kLocalHeaderWrites,
                                   [](Zipper& w) {
                                       // The data has to be large enough for compressed output to
                                       // be written during AddData itself. With a small entry the
                                       // first write after the header would come at the close and
                                       // give the message of the next row.
                                       const std::string data = noise(300000, 2);
                                       w.AddData(data.data(), 300000, "x", false);
                                   });
         }},
        {messages::kCannotCloseEntry, pakton_test::kCloseEntry,
         [](const TempDir& dir) {
             // The first write after the local header: the entry's one byte,
             // which AddFrom leaves to minizip to write at its close.
             return writer_failure(dir, DORANE_OP_WRITE, pakton_test::kLocalHeaderWrites,
                                   [](Zipper& w) {
                                       pakton_test::StringSource source("a");
                                       w.AddFrom(source, "x", true);
                                   });
         }},
        {messages::kWriterFailed, pakton_test::kWriterFailed,
         [](const TempDir& dir) {
             // The entry's header, with its one byte, fails; the next call is
             // refused.
             boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(dir.file("w.zip"), "");
             pakton_test::HeaderFailureLeak leak(true);
             // Index 0 is the first write of the entry, so the failure hits the local header.
             dorane_InjectFault(DORANE_MASK(DORANE_OP_WRITE), 0, DORANE_FAULT_REPORT);
             // The message of this call is dropped on purpose; it only brings the writer into its
             // failed state. The fault is cleared before the next call, so what that one throws
             // comes from this state and not from the host.
             thrown_by([&] { writer->AddData("a", 1, "x", true); });
             dorane_ClearFault();
             return thrown_by([&] { writer->AddData("b", 1, "y", true); });
         }},
        {messages::kCannotFinishArchive, pakton_test::kCannotFinishArchive,
         [](const TempDir& dir) {
             // No file on disk is involved here, so the first close is that of the archive.
             return writer_failure(dir, DORANE_OP_CLOSE, 0, [](Zipper& w) { w.Finish(); });
         }},
        {messages::kArchiveFinished, pakton_test::kArchiveFinished,
         [](const TempDir& dir) {
             boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(dir.file("w.zip"), "");
             // Called outside thrown_by: this one has to succeed, and if it threw, the exception
             // would end the test instead of being taken for the second call's refusal.
             writer->Finish();
             return thrown_by([&] { writer->Finish(); });
         }},
        {messages::kCannotSeekEnd, pakton_test::kSeekEndError,
         [](const TempDir& dir) {
             // The first seek of AddFile goes to the end of the file on disk, to learn its size.
             return writer_failure(dir, DORANE_OP_SEEK, 0, [&](Zipper& w) { add_file(dir, w); });
         }},
        {messages::kCannotSeekBeginning, pakton_test::kSeekBeginError,
         [](const TempDir& dir) {
             // Index 1 is the second seek, the one back to the beginning.
             return writer_failure(dir, DORANE_OP_SEEK, 1, [&](Zipper& w) { add_file(dir, w); });
         }},
        {messages::kDiskReadError, pakton_test::kReadDiskError,
         [](const TempDir& dir) {
             return writer_failure(dir, DORANE_OP_READ, 0, [&](Zipper& w) { add_file(dir, w); });
         }},
        {messages::kCannotCloseFile, pakton_test::kCloseDiskError,
         [](const TempDir& dir) {
             // While an entry is being added the archive stays open, so the first close is that of
             // the file on disk. The Finish row uses the same operation and index and meets the
             // archive's close.
             return writer_failure(dir, DORANE_OP_CLOSE, 0, [&](Zipper& w) { add_file(dir, w); });
         }},
        {messages::kNotRegularFile, pakton_test::kNotRegularFile,
         [](const TempDir& dir) {
             // A folder given as the file to add.
             return thrown_by([&] {
                 Zipper::CreateZipFile(dir.file("w.zip"), "")->AddFile(dir.path(), "x");
             });
         }},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.independent);
        EXPECT_STREQ(c.constant, c.independent);
        // Empty for the row without a way to provoke its failure; only its text is compared.
        if (c.provoke) {
            TempDir dir;
            EXPECT_EQ(c.provoke(dir), c.constant);
        }
        expect_host_clean();
    }

    // AddFile's failed open: the two fixed pieces around the host's text.
    EXPECT_EQ(std::string(messages::kAddFileOpenStart) + "x" + messages::kAddFileOpenEnd,
              pakton_test::add_file_open_message("x"));
    TempDir dir;
    const std::string message = thrown_by([&] {
        Zipper::CreateZipFile(dir.file("w.zip"), "")->AddFile(dir.file("absent"), "x");
    });
    const std::string start = messages::kAddFileOpenStart, end = messages::kAddFileOpenEnd;
    // Strictly greater, so at least one character of the host's text must stand between the two
    // pieces. It also keeps the subtraction in the last substr from wrapping when the message is
    // too short.
    ASSERT_GT(message.size(), start.size() + end.size());
    EXPECT_EQ(message.substr(0, start.size()), start);
    EXPECT_EQ(message.substr(message.size() - end.size()), end);
    expect_host_clean();
}

}  // namespace

// ---------------------------------------------------------------------------
// Every host call of the listing and of the size lookups, failing in turn.

namespace sweep {

// A directory larger than the reader's read-ahead, so that walking it takes
// host calls: entries with extra fields, one whose size needs its Zip64
// field in the middle, and filler between them.
const std::vector<std::pair<std::string, unsigned>>& entries() {
    // Built once and shared, so references to its elements stay good for the whole run. The list
    // is the single source for the archive, the expected names and the expected sizes: a change
    // here moves all three.
    static const std::vector<std::pair<std::string, unsigned>> e = [] {
        std::vector<std::pair<std::string, unsigned>> list = {{"first.txt", 5},
                                                              {"second.txt", 40000}};
        // A filler name has 68 to 71 bytes, which with the 46 fixed bytes makes at least 114 a
        // record, so 3,000 of them take up more than 340,000 bytes of directory.
        for (int i = 0; i < 3000; ++i) {
            list.push_back({"filler/" + std::string(60, 'f') + std::to_string(i), 1});
            // Puts zip64.bin at position 1503: two named entries and the fillers 0 to 1500 stand
            // in front of it.
            if (i == 1500) list.push_back({"zip64.bin", 20000});
        }
        list.push_back({"last.txt", 4});
        return list;
    }();
    return e;
}

// The lengths of the contents written here must equal the sizes in entries(), or the size checks
// fail without any fault injected.
std::string archive() {
    ZipBuilder zip;
    for (const auto& e : entries()) {
        if (e.first == "first.txt") {
            zip.add(e.first, "first", 0).central_extra = pakton_test::extra_field(0x5455, "12345");
        } else if (e.first == "second.txt") {
            zip.add(e.first, words(40000, 3)).central_extra =
                pakton_test::extra_field(0x7875, "abc");
        } else if (e.first == "zip64.bin") {
            zip.add(e.first, noise(20000, 12), 0).zip64_sizes = true;
        } else {
            // The fillers and last.txt get as many bytes as their listed size, stored without
            // compression.
            zip.add(e.first, std::string(e.second, 'x'), 0);
        }
    }
    return zip.bytes();
}

Names names() {
    Names n;
    for (const auto& e : entries()) n.push_back(e.first);
    return n;
}

struct Operation {
    const char* name;
    // Runs on a fresh reader; "" or the message thrown. A success must give
    // the right result, checked inside.
    std::function<std::string(Unzipper&)> run;
    // A message outside this list fails the sweep, so a fault in the directory cannot surface as
    // an unrelated error.
    std::vector<std::string> messages;  // what a failure may throw
};

std::vector<Operation> operations() {
    const auto list = [](Unzipper& r) {
        Names got;
        const std::string message = thrown_by([&] { got = r.EntryNames(); });
        if (message.empty()) {
            // A plain comparison, so that a mismatch does not print some 3,000 names.
            EXPECT_TRUE(got == names()) << "a listing of other names";
        }
        return message;
    };
    std::vector<Operation> ops = {{"EntryNames", list, {pakton_test::kReadEntryError}}};
    // The names cover the first record, the one that needs its Zip64 field, the last one, and a
    // miss that has to walk the whole directory.
    for (const char* name : {"first.txt", "zip64.bin", "last.txt", "absent"}) {
        // Stays 0 for "absent". The lambda below takes 0 as the sign of a name that must not be
        // found, which works only while none of the names asked for has size 0.
        unsigned expected = 0;
        for (const auto& e : entries())
            if (e.first == name) expected = e.second;
        // The lambda runs long after this iteration has ended, so it holds copies of name and
        // expected; a reference would dangle.
        ops.push_back({"EntrySize",
                       [name, expected](Unzipper& r) {
                           unsigned size = 0;
                           // For "absent" the not-found message is the right answer and is turned
                           // into an empty one. For the other names it is passed on as a failure,
                           // one that the list of messages permits, because a lookup stopped by a
                           // host error may report a miss.
                           const std::string message = thrown_by([&] { size = r.EntrySize(name); });
                           if (message.empty()) {
                               EXPECT_EQ(size, expected) << name;
                           }
                           // A name that is not there is never found.
                           return expected == 0 && message == pakton_test::kNotFound ? "" : message;
                       },
                       {pakton_test::kNotFound, pakton_test::kReadEntryError}});
    }
    ops.push_back({"Entries",
                   [](Unzipper& r) {
                       std::vector<qarv::pakton_ns::EntryInfo> got;
                       const std::string message = thrown_by([&] { got = r.Entries(); });
                       if (message.empty()) {
                           EXPECT_EQ(got.size(), entries().size());
                           // The loop is bounded by both lists, since the EXPECT above does not
                           // stop on a wrong count.
                           for (size_t i = 0; i < got.size() && i < entries().size(); ++i) {
                               EXPECT_EQ(got[i].name, entries()[i].first);
                               EXPECT_EQ(got[i].size, entries()[i].second) << got[i].name;
                           }
                       }
                       return message;
                   },
                   {pakton_test::kReadEntryError}});
    // By position: the Zip64 entry in the middle, the last one, and one past
    // it.
    size_t zip64 = 0;
    while (entries()[zip64].first != "zip64.bin") ++zip64;
    // Positions 1503, 3003 and 3004. The last is one past the end and has to fail with the message
    // for a missing position, which counts as its right result.
    for (size_t index : {zip64, entries().size() - 1, entries().size()}) {
        ops.push_back({"ExtractEntryTo",
                       [index](Unzipper& r) {
                           const pakton_test::Outcome o =
                               pakton_test::extract_entry_to(r, static_cast<unsigned>(index));
                           if (index == entries().size()) {
                               return o.message == messages::kNoSuchEntryIndex ? "" : o.message;
                           }
                           if (o.ok) {
                               EXPECT_EQ(o.bytes.size(), entries()[index].second);
                           }
                           return o.message;
                       },
                       {pakton_test::kReadEntryError, pakton_test::kCannotOpenEntry}});
    }
    return ops;
}

}  // namespace sweep

// A run without faults counts the host calls of each operation. Then, for every kind of fault, the
// sweep makes one call after another fail, each time on a new reader. The outcome must be the
// right result or a permitted message, and the same reader must work once the fault is gone.
TEST(ListingFaults, EveryHostCallOfEntryNamesAndEntrySizeFailsInTurn) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, sweep::archive());
    for (const sweep::Operation& op : sweep::operations()) {
        for (bool listed_first : {false, true}) {
            SCOPED_TRACE(std::string(op.name) + (listed_first ? " after a listing" : " first"));
            // Called before the fault is armed, so opening the archive and the optional listing
            // are not hit. With the listing done first, the operation runs on a reader that
            // already knows the directory.
            const auto prepared = [&] {
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                if (listed_first) {
                    EXPECT_TRUE(reader->EntryNames() == sweep::names());
                }
                return reader;
            };
            dorane_Counters clean;
            {
                boost::shared_ptr<Unzipper> reader = prepared();
                // Created after the reader is prepared, so that the counters cover the operation
                // alone and can be compared with the sweep.
                pakton_test::HostCalls calls;
                ASSERT_EQ(op.run(*reader), "");
                // Read while the reader is still alive; the calls made by its release would
                // otherwise be counted too.
                clean = pakton_test::host_counters();
            }
            for (const pakton_test::HostFault& f : pakton_test::kHostFaults) {
                const unsigned long swept =
                    pakton_test::sweep(f, [&](const pakton_test::SweepPoint& p) {
                        boost::shared_ptr<Unzipper> reader = prepared();
                        p.arm();
                        const std::string message = op.run(*reader);
                        p.disarm();
                        // An empty message is accepted under a fault as well: the operation got by
                        // without the failed call, and its own checks have confirmed the result.
                        if (!message.empty()) {
                            EXPECT_TRUE(pakton_test::is_one_of(op.messages, message)) << message;
                        }
                        // The same reader does it right without the fault.
                        EXPECT_EQ(op.run(*reader), "");
                    });
                // Shows that the sweep failed as many calls as the clean run made of that kind. A
                // smaller number would mean that some host call was not tested.
                EXPECT_EQ(swept, clean.calls[f.op]) << pakton_test::host_fault_name(f, swept);
            }
        }
    }
}

// Opening the archive with no entries: every host call of the open failing
// in turn gives "Cannot open file." or a reader that lists nothing.
TEST(ListingFaults, EveryHostCallOfOpeningTheEmptyArchiveFailsInTurn) {
    TempDir dir;
    const std::string path = dir.file("empty.zip");
    write_file(path, ZipBuilder().comment("a comment").bytes());
    dorane_Counters clean;
    {
        pakton_test::HostCalls calls;
        Unzipper::OpenFile(path, "").reset();
        // The reader is already released here, so the count includes whatever its release calls.
        clean = pakton_test::host_counters();
    }
    for (const pakton_test::HostFault& f : pakton_test::kHostFaults) {
        const unsigned long swept = pakton_test::sweep(f, [&](const pakton_test::SweepPoint& p) {
            boost::shared_ptr<Unzipper> reader;
            p.arm();
            // reader stays null when OpenFile throws, which is how the branch below tells the two
            // outcomes apart.
            const std::string message = thrown_by([&] { reader = Unzipper::OpenFile(path, ""); });
            p.disarm();
            if (reader) {
                EXPECT_EQ(reader->EntryNames(), Names{});
            } else {
                EXPECT_EQ(message, pakton_test::kCannotOpenArchive);
            }
        });
        EXPECT_EQ(swept, clean.calls[f.op]) << pakton_test::host_fault_name(f, swept);
    }
}
// ---------------------------------------------------------------------------
// Every name the writer writes is found.

TEST(LongNames, WrittenListedAndFoundAtEveryLength) {
    TempDir dir;
    const std::string path = dir.file("long.zip");
    // Lower-case letters and digits, different at both ends for each length.
    const auto name_of = [](size_t length) {
        // Repeats a 20-character pattern and then replaces both ends by letters that depend on the
        // length: 255 gives v at the front (255 % 26 = 21) and p at the end (255 % 10 = 5). length
        // must be at least 1, or the last assignment writes outside the string.
        std::string name;
        for (size_t i = 0; name.size() < length; ++i) name += "abcdefghij0123456789"[i % 20];
        name[0] = static_cast<char>('a' + length % 26);
        name[length - 1] = static_cast<char>('k' + length % 10);
        return name;
    };
    // Changes a to z only, the same letters the reader folds, so the result must still find the
    // entry.
    const auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    // 255 to 257 lie around the largest value of one byte, and 65,535 is the longest name a zip
    // header can record.
    const std::vector<size_t> lengths = {255, 256, 257, 4096, 65535};
    Names written;
    {
        // The block ends the writer's life, and so completes the archive, before the reader opens
        // it.
        boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(path, "");
        for (size_t length : lengths) {
            const std::string name = name_of(length);
            const std::string content = "content of " + std::to_string(length);
            writer->AddData(content.data(), static_cast<unsigned>(content.size()), name, false);
            written.push_back(name);
        }
        // Alike but for case, 300 bytes long: the first one wins.
        const std::string alike = std::string(299, 'q');
        // The contents are 5 and 6 bytes long, so the lookup at the end shows which of the two
        // records answered.
        writer->AddData("lower", 5, alike + "z", true);
        writer->AddData("upper!", 6, alike + "Z", true);
        written.push_back(alike + "z");
        written.push_back(alike + "Z");
    }
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    // Both rounds use the same reader, first without a listing and then after one. The order
    // matters: once it has listed, the first state cannot be had again.
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "after the listing" : "before any listing");
        if (listed) {
            EXPECT_TRUE(reader->EntryNames() == written);
        }
        for (size_t length : lengths) {
            SCOPED_TRACE(length);
            const std::string content = "content of " + std::to_string(length);
            for (const std::string& request : {name_of(length), upper(name_of(length))}) {
                // The comparison sits inside thrown_by so that an exception is reported as its
                // message against the empty text, and the remaining lengths are still tested.
                EXPECT_EQ(thrown_by([&] { EXPECT_EQ(reader->EntrySize(request), content.size()); }),
                          "");
                const pakton_test::Outcome data = extract_data(*reader, request, content.size());
                EXPECT_TRUE(data.ok && data.bytes == content) << data;
                const pakton_test::Outcome file = extract_file(*reader, request, dir.file("out"));
                EXPECT_TRUE(file.ok && file.bytes == content) << file;
            }
            // One byte more or less is another name.
            EXPECT_EQ(thrown_by([&] { reader->EntrySize(name_of(length) + "x"); }),
                      pakton_test::kNotFound);
            EXPECT_EQ(thrown_by([&] { reader->EntrySize(name_of(length).substr(1)); }),
                      pakton_test::kNotFound);
        }
        // Spelled like neither stored name, since its first 299 letters are capitals; the last
        // letter matches the second record exactly, and still the first one's 5 bytes are the
        // answer.
        EXPECT_EQ(reader->EntrySize(std::string(299, 'Q') + "Z"), 5u);
    }
    reader.reset();
    expect_host_clean();
}

// ---------------------------------------------------------------------------
// Every record's fields, against minizip's own walk and Python's infolist().

// Where argument-dependent lookup finds them, for the comparisons below.
namespace qarv {
namespace pakton_ns {

// Lets whole vectors of records be compared. The names are compared over their full length, so
// bytes behind a NUL count. A field added to EntryInfo goes untested until it is added here too.
bool operator==(const EntryInfo& a, const EntryInfo& b) {
    return a.name == b.name && a.size == b.size && a.compressedSize == b.compressedSize &&
           a.crc32 == b.crc32 && a.method == b.method && a.isFolder == b.isFolder;
}

// Shows at most 40 bytes of the name together with its true length, so that a failure on the
// 3,000-byte name stays readable.
std::ostream& operator<<(std::ostream& os, const EntryInfo& e) {
    return os << "{\"" << e.name.substr(0, 40) << "\" (" << e.name.size() << " bytes), size "
              << e.size << ", compressed " << e.compressedSize << ", crc " << e.crc32 << ", method "
              << e.method << (e.isFolder ? ", folder}" : "}");
}

}  // namespace pakton_ns
}  // namespace qarv

namespace records {

using qarv::pakton_ns::EntryInfo;

const uint32_t kPlaceholder = pakton_test::kZip64Placeholder;

// Python's view: the stored name, its sizes read through the Zip64 field and
// given as 32 bits (one of 4 GiB or more as the placeholder).
const char kPythonInfo[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        name = i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        print(name.hex(), min(i.file_size, 0xFFFFFFFF), min(i.compress_size, 0xFFFFFFFF),
              i.CRC, i.compress_type)
)";

std::vector<EntryInfo> python_infos(const TempDir& dir, const std::string& archive) {
    write_file(dir.file("info.py"), kPythonInfo);
    int status = 0;
    const std::string out =
        pakton_test::run_output("python3 " + pakton_test::shell_quote(dir.file("info.py")) + " " +
                                    pakton_test::shell_quote(archive),
                                &status);
    EXPECT_EQ(status, 0);
    std::vector<EntryInfo> infos;
    std::istringstream lines(out);
    std::string hex;
    unsigned long size, compressed, crc, method;
    // The five values are split at white space, one record per line. Reading stops at the first
    // line that does not fit, which then shows as a list too short for the comparison.
    while (lines >> hex >> size >> compressed >> crc >> method) {
        EntryInfo e;
        e.name = hex == "-" ? "" : unhex(hex);
        e.size = static_cast<unsigned>(size);
        e.compressedSize = static_cast<unsigned>(compressed);
        e.crc32 = static_cast<unsigned>(crc);
        e.method = static_cast<unsigned short>(method);
        // The script does not print this. It is derived from the name: "folder/" is a folder and
        // "folder/empty" is not.
        e.isFolder = !e.name.empty() && e.name.back() == '/';
        infos.push_back(e);
    }
    return infos;
}

// minizip's walk from the first record with unzGoToNextFile, its sizes as
// 32 bits (one of 4 GiB or more as the placeholder). minizip does not read
// Zip64 fields where uLong has 64 bits: there its sizes are the 32-bit
// fields.
std::vector<EntryInfo> minizip_infos(const std::string& archive) {
    std::vector<EntryInfo> infos;
    unzFile file = unzOpen64(archive.c_str());
    EXPECT_NE(file, nullptr);
    // The EXPECT above only records the failure, so the function has to leave by itself before the
    // null handle is used.
    if (file == nullptr) return infos;
    // An error in the middle ends the loop just as the end of the list does. It shows as a shorter
    // list, which expect_entries catches by comparing the counts.
    for (int err = unzGoToFirstFile(file); err == UNZ_OK; err = unzGoToNextFile(file)) {
        unz_file_info64 info;
        // Asked twice: this call gets only the length of the name, and the next one fills a string
        // made to that length.
        EXPECT_EQ(unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
        std::string name(info.size_filename, '\0');
        // With one byte more than the name, minizip also writes a terminating NUL. It falls on the
        // string's own terminator, which may be overwritten with that value.
        EXPECT_EQ(unzGetCurrentFileInfo64(file, &info, &name[0], info.size_filename + 1, nullptr, 0,
                                          nullptr, 0),
                  UNZ_OK);
        EntryInfo e;
        e.name = name;
        // Where uLong has 32 bits, minizip reads the Zip64 field itself.
        e.size = static_cast<unsigned>(std::min<ZPOS64_T>(info.uncompressed_size, kPlaceholder));
        e.compressedSize =
            static_cast<unsigned>(std::min<ZPOS64_T>(info.compressed_size, kPlaceholder));
        e.crc32 = static_cast<unsigned>(info.crc);
        e.method = static_cast<unsigned short>(info.compression_method);
        e.isFolder = !name.empty() && name.back() == '/';
        infos.push_back(e);
    }
    unzClose(file);
    return infos;
}

// Checks Entries() of the archive at path against both walks, and against
// EntryNames and EntrySize.
void expect_entries(const TempDir& dir, const std::string& path) {
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    const std::vector<EntryInfo> entries = reader->Entries();
    if (pakton_test::have_tool("python3")) {
        EXPECT_EQ(entries, python_infos(dir, path));
    }
    const std::vector<EntryInfo> walked = minizip_infos(path);
    // The loop below indexes all the lists by the same position, so a difference in length has to
    // end the function first.
    ASSERT_EQ(entries.size(), walked.size());
    std::set<std::string> seen;
    const Names names = reader->EntryNames();
    ASSERT_EQ(names.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EntryInfo expected = walked[i];
        // Where minizip gives the placeholder, the Zip64 field's size.
        if (expected.size == kPlaceholder) expected.size = entries[i].size;
        if (expected.compressedSize == kPlaceholder)
            expected.compressedSize = entries[i].compressedSize;
        EXPECT_EQ(entries[i], expected);
        // EntryNames gives each name up to a NUL; EntrySize, the first
        // record's size of each name.
        const std::string cut = entries[i].name.substr(0, entries[i].name.find('\0'));
        EXPECT_EQ(names[i], cut);
        std::string folded = cut;
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // insert reports true only for the first record of a folded name. READ.ME behind Read.Me
        // is passed over, since EntrySize would answer with 5 from the earlier record and not with
        // its own 7.
        if (seen.insert(folded).second) {
            EXPECT_EQ(reader->EntrySize(cut), entries[i].size);
        }
    }
    // A second call gives the same, after the index is complete.
    EXPECT_EQ(reader->Entries(), entries);
    reader.reset();
    expect_host_clean();
}

TEST(Entries, EveryRecordAsMinizipAndPythonReadIt) {
    // The checks further down address records by position, from 0 for the first "same" to 17 for
    // "4 GiB". An entry inserted in the middle moves the numbers behind it.
    ZipBuilder zip;
    zip.add("same", "1");
    zip.add("other", "22", 0);
    zip.add("same", "333");
    zip.add("Read.Me", "first");
    zip.add("READ.ME", "second!");
    zip.add(std::string("cut\0hidden", 10), "nul", 0);
    zip.add("folder/", "", 0);
    zip.add("folder/empty", "");
    zip.add(std::string(3000, 'L'), words(5000, 1));
    // The flag marks the name as UTF-8. Python decodes by it, and the script encodes by the same
    // flag, so the stored bytes come back unchanged.
    zip.add("\xc3\xa9t\xc3\xa9", "utf-8 bytes").flags = 0x800;
    // Neither this entry nor the encrypted one holds valid data for what it claims. That does no
    // harm, because the test reads only their directory records and does not extract them.
    zip.add("bzip2", "raw", pakton_test::kZipBzip2);
    zip.add("encrypted", "cipher", 0).flags = pakton_test::kZipFlagEncrypted;
    zip.add("zip64", words(100000, 5)).zip64_sizes = true;
    ZipEntry& stored = zip.add("zip64 stored", noise(30000, 6), 0);
    stored.zip64_sizes = true;
    stored.central_extra = pakton_test::extra_field(0x5455, "12345");  // in front of it
    // Both sizes the placeholder, each given in the Zip64 field, in order.
    const std::string text = words(20000, 7);
    const uint32_t deflated = static_cast<uint32_t>(pakton_test::raw_deflate(text).size());
    ZipEntry& both = zip.add("both sizes", text);
    both.uncompressed_size = both.compressed_size = kPlaceholder;
    // The local header keeps the true sizes, so only the central record depends on its Zip64
    // field.
    both.local.uncompressed_size = 20000;
    both.local.compressed_size = deflated;
    // The field holds the uncompressed size first and then the compressed one, the order the zip
    // format prescribes.
    both.central_extra = pakton_test::zip64_extra({20000, deflated});
    // Only the compressed size the placeholder: it comes first in the field.
    ZipEntry& compressed = zip.add("compressed size", "abcdef", 0);
    compressed.compressed_size = kPlaceholder;
    compressed.local.compressed_size = 6;
    // A Zip64 field lists only the sizes whose 32-bit field is the placeholder. Its single value
    // is therefore the compressed size, and the uncompressed one stays in its usual place.
    compressed.central_extra = pakton_test::zip64_extra({6});
    // The placeholder without a Zip64 field, and 4 GiB in one.
    zip.add("no field", "abc").uncompressed_size = kPlaceholder;
    ZipEntry& big = zip.add("4 GiB", "abc");
    big.uncompressed_size = kPlaceholder;
    big.central_extra = pakton_test::zip64_extra({0x100000000ull});
    TempDir dir;
    write_file(dir.file("a.zip"), zip.bytes());
    expect_entries(dir, dir.file("a.zip"));

    // The fields as written, for the records whose Zip64 field decides.
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(dir.file("a.zip"), "");
    const std::vector<EntryInfo> entries = reader->Entries();
    // Guards the fixed positions used below.
    ASSERT_EQ(entries.size(), zip.size());
    const auto sizes = [&](size_t i) {
        return std::make_pair(entries[i].size, entries[i].compressedSize);
    };
    const unsigned deflated_zip64 =
        static_cast<unsigned>(pakton_test::raw_deflate(words(100000, 5)).size());
    EXPECT_EQ(sizes(12), std::make_pair(100000u, deflated_zip64));
    // A stored entry takes up as many bytes as its content, so both sizes are 30,000.
    EXPECT_EQ(sizes(13), std::make_pair(30000u, 30000u));
    EXPECT_EQ(sizes(14), std::make_pair(20000u, deflated));
    EXPECT_EQ(sizes(15), std::make_pair(6u, 6u));
    EXPECT_EQ(sizes(16).first, kPlaceholder);
    EXPECT_EQ(sizes(17).first, kPlaceholder);
    EXPECT_TRUE(entries[6].isFolder);
    EXPECT_FALSE(entries[7].isFolder);
    EXPECT_EQ(entries[10].method, pakton_test::kZipBzip2);
}

TEST(Entries, ToolArchivesAsMinizipAndPythonReadThem) {
    const std::vector<ToolCase> cases = {
        {"zip", "zip -qr out.zip src"},
        {"zip", "zip -qr -fz out.zip src"},
        {"python3", "python3 write.py out.zip"},
        {"7z", "7z a -tzip -bd out.zip src >/dev/null"},
        {"bsdtar", "bsdtar --format zip -cf out.zip src"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.command);
        // Only the packing tool is required here. expect_entries leaves out the comparison with
        // Python by itself where python3 is missing and still checks against minizip.
        if (!pakton_test::have_tool(c.tool)) {
            std::printf("skipped: %s is not installed\n", c.tool);
            continue;
        }
        TempDir dir;
        ASSERT_TRUE(pakton_test::make_dirs(dir.file("src/sub")));
        write_file(dir.file("src/a.txt"), "alpha\n");
        // Alike but for case with src/a.txt in the same folder. Each has its own record, but
        // EntrySize is checked only for the one that comes first in the archive.
        write_file(dir.file("src/A.TXT"), "upper");
        write_file(dir.file("src/empty"), "");
        write_file(dir.file("src/sub/text.txt"), words(200000, 4));
        write_file(dir.file("src/sub/noise.bin"), noise(100000, 9));
        write_file(dir.file("write.py"), kPythonWriter);
        ASSERT_EQ(pakton_test::run("cd " + pakton_test::shell_quote(dir.path()) + " && " +
                                   c.command),
                  0);
        expect_entries(dir, dir.file("out.zip"));
    }
}

// The rules of EntryNames: nothing partial from a directory that cannot be
// read whole, and nothing in an archive with no entries.
TEST(Entries, NothingPartialAndNothingInAnEmptyArchive) {
    ZipBuilder zip;
    for (const char* name : {"first", "second", "third", "fourth"}) zip.add(name, name);
    std::string damaged = zip.bytes();
    damaged[pakton_test::parse_zip(damaged).central[2].offset] = 'X';
    TempDir dir;
    {
        boost::shared_ptr<Unzipper> reader = open_bytes(dir, damaged);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // One default record to start with: it must survive the exception, and its count
            // differs from both an empty list and the two records in front of the damage.
            std::vector<EntryInfo> entries(1);
            EXPECT_EQ(thrown_by([&] { entries = reader->Entries(); }),
                      pakton_test::kReadEntryError);
            EXPECT_EQ(entries.size(), 1u);
            // In front of the damage, each record by its position; at it
            // and behind it, the directory cannot be read.
            EXPECT_EQ(pakton_test::extract_entry_to(*reader, 1).bytes, "second");
            // Unlike a lookup by name, a request by position that meets the damaged record reports
            // a read error. Position 3 must do the same, since its record can be reached only
            // through the damaged one.
            EXPECT_EQ(pakton_test::extract_entry_to(*reader, 2).message,
                      pakton_test::kReadEntryError);
            EXPECT_EQ(pakton_test::extract_entry_to(*reader, 3).message,
                      pakton_test::kReadEntryError);
        }
    }
    expect_host_clean();
    // Reuses a.zip in the same folder; the reader of the damaged archive is gone by the end of the
    // block above.
    boost::shared_ptr<Unzipper> empty = open_bytes(dir, ZipBuilder().comment("none").bytes());
    EXPECT_TRUE(empty->Entries().empty());
    // Position 0 is already past the end here. The message differs from that of a name that is not
    // found, checked next.
    EXPECT_EQ(pakton_test::extract_entry_to(*empty, 0).message, messages::kNoSuchEntryIndex);
    EXPECT_EQ(pakton_test::extract_to(*empty, "a").message, pakton_test::kNotFound);
}

}  // namespace records
