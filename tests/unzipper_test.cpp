// The archive reader: lookups, extraction into memory and to files, every
// failure it reports, archives made by zip and by Python's zipfile, crafted
// archives, and host file service failures at every call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using pakton_test::HostCalls;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::expect_host_clean;
using pakton_test::file_exists;
using pakton_test::noise;
using pakton_test::read_file;
using pakton_test::thrown_by;
using pakton_test::write_file;

namespace {

using pakton_test::Outcome;
using pakton_test::extract_data;
using pakton_test::extract_file;
using pakton_test::kCannotCreateOutput;
using pakton_test::kCannotOpenArchive;
using pakton_test::kCannotOpenEntry;
using pakton_test::kCrcError;
using pakton_test::kNotFound;
using pakton_test::kReadEntryError;
using pakton_test::kUnknownError;
using pakton_test::kUntouched;
using pakton_test::kWriteOutputError;

// Every archive of the failure tables also holds this entry; reading it after
// a failure shows that the object is still usable.
const char kGoodName[] = "good.txt";
const char kGoodContent[] = "still readable\r\nafter a failure\n";

const unsigned kAmple = 1u << 20;

boost::shared_ptr<Unzipper> open_reader(const std::string& path) {
    return Unzipper::OpenFile(path, "");
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Shows that a reader still works: the good entry comes out whole both ways.
void expect_good_entry(Unzipper& reader, const TempDir& dir) {
    Outcome d = extract_data(reader, kGoodName, kAmple);
    EXPECT_TRUE(d.ok) << d;
    EXPECT_EQ(d.bytes, kGoodContent);
    Outcome f = extract_file(reader, kGoodName, dir.file("good.out"));
    EXPECT_TRUE(f.ok) << f;
    EXPECT_EQ(f.bytes, kGoodContent);
}

std::string label_to_name(const std::string& label) {
    std::string name;
    for (char c : label) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

const std::string kTwelve = "hello, world";  // 12 bytes

// ---------------------------------------------------------------------------
// Archive + request + expected message. Each archive also holds good.txt.

enum class Output { kAbsent, kEquals, kUnchecked };

struct FailureCase {
    FailureCase(std::string label_, std::function<void(ZipBuilder&)> make_, std::string request_,
                const char* data_message_, const char* file_message_)
        : label(std::move(label_)), make(std::move(make_)), request(std::move(request_)),
          data_message(data_message_), file_message(file_message_) {}
    // Both ways fail with `message`.
    FailureCase(std::string label_, std::function<void(ZipBuilder&)> make_, std::string request_,
                const char* message)
        : FailureCase(std::move(label_), std::move(make_), std::move(request_), message, message) {}
    // ExtractFile leaves an output file holding exactly `content`.
    FailureCase leaves(const std::string& content) const {
        FailureCase c = *this;
        c.output = Output::kEquals;
        c.output_content = content;
        return c;
    }
    // ExtractFile may or may not leave an output file; its content is not checked.
    FailureCase leaves_something() const {
        FailureCase c = *this;
        c.output = Output::kUnchecked;
        return c;
    }
    FailureCase writing_to(const std::string& path) const {
        FailureCase c = *this;
        c.output_path = path;
        return c;
    }

    std::string label;
    std::function<void(ZipBuilder&)> make;  // adds the entries under test
    std::string request;
    const char* data_message;         // ExtractData with ample room; nullptr: succeeds
    const char* file_message;         // ExtractFile; nullptr: succeeds
    Output output = Output::kAbsent;  // what ExtractFile leaves at the output path
    std::string output_content;       // for Output::kEquals
    std::string output_path = "out";  // relative to the test's folder, unless absolute
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

ZipEntry& add_x(ZipBuilder& z, const std::string& content = kTwelve, uint16_t method = 8) {
    return z.add("x", content, method);
}

// kTwelve with one bit of its sixth byte flipped on the disk.
const std::string kTwelveFlipped = "hello- world";

// Lays the entry out as `zip -fz` does and stores kTwelveFlipped in place of
// its content; the recorded CRC-32 stays that of the content.
void flip_a_data_byte(ZipEntry& e) {
    e.zip64_sizes = true;
    e.data = e.method == 0 ? kTwelveFlipped : pakton_test::raw_deflate(kTwelveFlipped);
}

// Makers of entries that take more than one change.
const std::string kBadDeflate("\xff\xff\xff\xff\xff\xff", 6);
void add_twelve(ZipBuilder& z) { add_x(z); }
void bad_deflate_of_unknown_size(ZipBuilder& z) {
    ZipEntry& e = add_x(z);
    e.data = kBadDeflate;
    e.zip64_sizes = true;
}
void deflate_cut_short(ZipBuilder& z) {
    ZipEntry& e = add_x(z, noise(5000));
    e.data = pakton_test::raw_deflate(e.content).substr(0, 2000);
}
void stored_past_the_end(ZipBuilder& z) {
    ZipEntry& e = z.add("x", kTwelve, 0);
    e.compressed_size = e.uncompressed_size = 0x7FFFFFFFu;
}
void wrong_crc_in_a_descriptor(ZipBuilder& z) {
    ZipEntry& e = add_x(z);
    e.flags = pakton_test::kZipFlagDataDescriptor;
    e.crc = 7;
}

const std::string kLongName255(255, 'n');
const std::string kLongName256(256, 'n');

std::vector<FailureCase> failure_cases() {
    std::vector<FailureCase> cases = {
        // Lookup.
        {"missing name", [](ZipBuilder& z) { add_x(z); }, "y", kNotFound},
        {"requested name of 256 bytes", [](ZipBuilder& z) { add_x(z); }, kLongName256, kNotFound},
        {"directory without its slash", [](ZipBuilder& z) { z.add("dir/", "", 0); }, "dir",
         kNotFound},
        {"backslash for slash", [](ZipBuilder& z) { z.add("dir/x", kTwelve); }, "dir\\x",
         kNotFound},
        {"case of a byte above 0x7F", [](ZipBuilder& z) { z.add("caf\xC3\xA9", kTwelve); },
         "CAF\xC3\x89", kNotFound},

        // Opening the entry.
        {"local header with another method", [](ZipBuilder& z) { add_x(z).local.method = 0; }, "x",
         kCannotOpenEntry},
        {"local header with a longer name", [](ZipBuilder& z) { add_x(z).local.name = "xx"; }, "x",
         kCannotOpenEntry},
        {"local header with another CRC", [](ZipBuilder& z) { add_x(z).local.crc = 1; }, "x",
         kCannotOpenEntry},
        {"local header with another compressed size",
         [](ZipBuilder& z) { add_x(z).local.compressed_size = 3; }, "x", kCannotOpenEntry},
        {"local header with another size",
         [](ZipBuilder& z) { add_x(z).local.uncompressed_size = 13; }, "x", kCannotOpenEntry},
        {"local header signature damaged",
         [](ZipBuilder& z) { add_x(z).local.signature = 0x04034b51u; }, "x", kCannotOpenEntry},
        {"local header offset past the end",
         [](ZipBuilder& z) { add_x(z).local_header_offset = 0x00100000u; }, "x", kCannotOpenEntry},
        {"encrypted stored entry",
         [](ZipBuilder& z) { add_x(z, kTwelve, 0).flags = pakton_test::kZipFlagEncrypted; }, "x",
         kCannotOpenEntry},
        {"encrypted deflated entry",
         [](ZipBuilder& z) { add_x(z).flags = pakton_test::kZipFlagEncrypted; }, "x",
         kCannotOpenEntry},
        {"encrypted entry with a data descriptor",
         [](ZipBuilder& z) {
             add_x(z).flags = pakton_test::kZipFlagEncrypted | pakton_test::kZipFlagDataDescriptor;
         },
         "x", kCannotOpenEntry},

        // Reading the data.
        FailureCase{"damaged deflate data", [](ZipBuilder& z) { add_x(z).data = kBadDeflate; }, "x",
                    kReadEntryError}
            .leaves(""),
        FailureCase{"damaged deflate data, size unknown (Zip64 placeholder)",
                    bad_deflate_of_unknown_size, "x", kReadEntryError}
            .leaves(""),
        FailureCase{"deflate data cut short", deflate_cut_short, "x", kReadEntryError}
            .leaves_something(),
        FailureCase{"stored data running past the end of the file", stored_past_the_end, "x",
                    kReadEntryError}
            .leaves_something(),
        FailureCase{"deflate stream ending before the recorded size",
                    [](ZipBuilder& z) { add_x(z).uncompressed_size = 100; }, "x", kReadEntryError}
            .leaves(kTwelve),
        FailureCase{"stored data shorter than the recorded size",
                    [](ZipBuilder& z) { add_x(z, kTwelve, 0).uncompressed_size = 100; }, "x",
                    kReadEntryError}
            .leaves(kTwelve),

        // Closing the entry.
        FailureCase{"wrong CRC of a stored entry",
                    [](ZipBuilder& z) { add_x(z, kTwelve, 0).crc = 7; }, "x", kCrcError}
            .leaves(kTwelve),
        FailureCase{"wrong CRC of a deflated entry", [](ZipBuilder& z) { add_x(z).crc = 7; }, "x",
                    kCrcError}
            .leaves(kTwelve),
        FailureCase{"wrong CRC in a data descriptor", wrong_crc_in_a_descriptor, "x", kCrcError}
            .leaves(kTwelve),
        // minizip compares no CRC-32 where the size is the Zip64 placeholder.
        FailureCase{"flipped data byte of a stored entry, size unknown (Zip64 placeholder)",
                    [](ZipBuilder& z) { flip_a_data_byte(add_x(z, kTwelve, 0)); }, "x", kCrcError}
            .leaves(kTwelveFlipped),
        FailureCase{"flipped data byte of a deflated entry, size unknown (Zip64 placeholder)",
                    [](ZipBuilder& z) { flip_a_data_byte(add_x(z)); }, "x", kCrcError}
            .leaves(kTwelveFlipped),
        FailureCase{"empty entry with a CRC that is not 0",
                    [](ZipBuilder& z) { z.add("x", "", 0).crc = 1; }, "x", kCrcError}
            .leaves(""),

        // The output file: ExtractData succeeds.
        FailureCase{"output folder missing", add_twelve, "x", nullptr, kCannotCreateOutput}
            .writing_to("no/such/folder/out"),
        FailureCase{"output path is a folder", add_twelve, "x", nullptr, kCannotCreateOutput}
            .writing_to(".")
            .leaves_something(),
#if PAKTON_TEST_HOST_TOOLS  // /dev/full
        FailureCase{"full disk, small entry (only the close fails)", add_twelve, "x", nullptr,
                    kWriteOutputError}
            .writing_to("/dev/full")
            .leaves_something(),
        FailureCase{"full disk, large entry", [](ZipBuilder& z) { add_x(z, noise(300000)); }, "x",
                    nullptr, kWriteOutputError}
            .writing_to("/dev/full")
            .leaves_something(),
#endif
    };
    // Methods that are neither stored nor Deflate, whether minizip knows them
    // (bzip2, which it would hand out raw) or refuses them itself.
    for (uint16_t method : {1, 6, 9, 12, 14, 98, 99}) {
        cases.push_back({"method " + std::to_string(method),
                         [method](ZipBuilder& z) { add_x(z, kTwelve, method); }, "x",
                         kCannotOpenEntry});
    }
    return cases;
}

class ReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailure, GivesItsMessageAndLeavesTheReaderUsable) {
    const FailureCase& c = GetParam();
    TempDir dir;
    ZipBuilder zip;
    c.make(zip);
    zip.add(kGoodName, kGoodContent);
    const std::string archive = dir.file("a.zip");
    ASSERT_TRUE(zip.write(archive));
    const std::string out = c.output_path[0] == '/' ? c.output_path : dir.file(c.output_path);

    {
        boost::shared_ptr<Unzipper> reader = open_reader(archive);
        Outcome d = extract_data(*reader, c.request, kAmple);
        if (c.data_message == nullptr) {
            EXPECT_TRUE(d.ok) << d;
        } else {
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.message, c.data_message);
        }
        expect_good_entry(*reader, dir);

        Outcome f = extract_file(*reader, c.request, out);
        if (c.file_message == nullptr) {
            EXPECT_TRUE(f.ok) << f;
        } else {
            EXPECT_FALSE(f.ok);
            EXPECT_EQ(f.message, c.file_message);
        }
        if (c.output == Output::kAbsent) {
            EXPECT_FALSE(file_exists(out));
        } else if (c.output == Output::kEquals) {
            EXPECT_EQ(f.bytes, c.output_content);
        }
        expect_good_entry(*reader, dir);

        // Into a sink, by name and, where the name is found, by position
        // (the entry under test is the first): ExtractData's outcome, and
        // where the output file holds a known content, the sink was handed
        // the same (the CRC-32 is checked after the last piece).
        std::vector<Outcome> to_sink = {pakton_test::extract_to(*reader, c.request)};
        if (d.message != kNotFound) to_sink.push_back(pakton_test::extract_entry_to(*reader, 0));
        for (const Outcome& t : to_sink) {
            if (c.data_message == nullptr) {
                EXPECT_TRUE(t.ok) << t;
            } else {
                EXPECT_EQ(t.message, c.data_message);
            }
            if (c.output == Output::kEquals) {
                EXPECT_EQ(t.bytes, c.output_content);
            }
            if (t.ok) {
                EXPECT_TRUE(t.bytes == d.bytes);
            }
            expect_good_entry(*reader, dir);
        }

        // The same failure twice in a row, then the good entry again.
        extract_file(*reader, c.request, out);
        extract_data(*reader, c.request, kAmple);
        expect_good_entry(*reader, dir);
    }
    expect_host_clean();

    // Released right after the failure, with whatever entry it left open.
    for (int way = 0; way < 3; ++way) {
        boost::shared_ptr<Unzipper> reader = open_reader(archive);
        if (way == 0) extract_data(*reader, c.request, kAmple);
        else if (way == 1) extract_file(*reader, c.request, out);
        else pakton_test::extract_to(*reader, c.request);
        EXPECT_NO_THROW(reader.reset());
        expect_host_clean();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                             return label_to_name(param.param.label);
                         });

// Every failure of the table in turn on one reader, forwards and backwards:
// no failure leaves anything behind that changes the next call.
TEST(ReaderFailureSequence, OneReaderThroughEveryFailure) {
    TempDir dir;
    std::vector<FailureCase> cases = failure_cases();
    ZipBuilder zip;
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t before = zip.size();
        cases[i].make(zip);
        // Entries named "x" get a name of their own; a local-header name
        // keeps its length difference.
        for (size_t e = before; e < zip.size(); ++e) {
            if (zip.entry(e).name == "x") zip.entry(e).name = "x" + std::to_string(100 + i);
        }
        if (cases[i].request == "x") cases[i].request = "x" + std::to_string(100 + i);
    }
    zip.add(kGoodName, kGoodContent);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    {
        boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t n = 0; n < cases.size(); ++n) {
                const FailureCase& c = cases[pass == 0 ? n : cases.size() - 1 - n];
                SCOPED_TRACE(c.label);
                const std::string out = c.output_path[0] == '/' ? c.output_path
                                                                : dir.file(c.output_path);
                Outcome f = extract_file(*reader, c.request, out);
                EXPECT_EQ(f.ok ? "" : f.message, c.file_message ? c.file_message : "");
                Outcome d = extract_data(*reader, c.request, kAmple);
                EXPECT_EQ(d.ok ? "" : d.message, c.data_message ? c.data_message : "");
                Outcome t = pakton_test::extract_to(*reader, c.request);
                EXPECT_EQ(t.ok ? "" : t.message, c.data_message ? c.data_message : "");
            }
            expect_good_entry(*reader, dir);
        }
    }
    expect_host_clean();
}

// A short write ends the extraction: the rest of the entry is not read.
// Stored: a deflated entry of this size is decompressed whole before its
// first write.
TEST(ReaderOutput, ExtractionStopsAtTheFirstFailedWrite) {
    PAKTON_REQUIRE_HOST_TOOLS();  // /dev/full
    TempDir dir;
    ZipBuilder zip;
    zip.add("big", noise(4000000, 21), 0);
    zip.add(kGoodName, kGoodContent);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    unsigned long whole, full_disk;
    {
        HostCalls calls;
        EXPECT_TRUE(extract_file(*reader, "big", dir.file("out")).ok);
        whole = calls.of(DORANE_OP_READ);
    }
    {
        HostCalls calls;
        EXPECT_EQ(extract_file(*reader, "big", "/dev/full").message, kWriteOutputError);
        full_disk = calls.of(DORANE_OP_READ);
    }
    // 4,000,000 bytes take about 61 reads of 64 KiB; a failed write of the
    // first chunk stops after one or two.
    EXPECT_LT(full_disk + 15, whole) << "reads: whole " << whole << ", to /dev/full " << full_disk;
    expect_good_entry(*reader, dir);
}

// The working directory, put back however the test ends.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path saved_;
};

// ExtractFile onto the archive it reads would truncate the archive before the
// entry is read. Every name of that file is refused before anything is opened;
// the archive stays byte for byte and the reader goes on. A name of another
// file, even one that looks alike, is written as usual.
TEST(ReaderOutput, NeverWritesOntoItsOwnArchive) {
    namespace fs = std::filesystem;
    TempDir dir;
    ASSERT_TRUE(pakton_test::make_dirs(dir.file("sub")));
    ZipBuilder zip;
    const std::string big = noise(300000, 41);  // far more than one read of the archive
    zip.add("big", big, 0);
    zip.add(kGoodName, kGoodContent);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    const std::string archive = read_file(dir.file("a.zip"));

    struct Case {
        const char* what;
        std::string output;  // relative ones are taken in sub/
        bool is_archive;
        std::function<bool()> make;  // false: this file system cannot make it
    };
    const std::vector<Case> cases = {
        {"the path as opened, relative", "../a.zip", true, nullptr},
        {"the absolute path", dir.file("a.zip"), true, nullptr},
        {"another spelling", dir.file("sub/../sub/.././a.zip"), true, nullptr},
        {"a hard link", "hard.zip", true,
         [&] {
             std::error_code e;
             fs::create_hard_link(dir.file("a.zip"), dir.file("sub/hard.zip"), e);
             return !e;
         }},
        {"a symbolic link", "soft.zip", true,
         [&] {
             std::error_code e;
             fs::create_symlink(dir.file("a.zip"), dir.file("sub/soft.zip"), e);
             return !e;
         }},
        // The name the archive was opened by, now naming another file.
        {"the opening name in another folder", "a.zip", false,
         [&] {
             write_file(dir.file("sub/a.zip"), "another file");
             return true;
         }},
        {"a path that does not exist yet", "new.bin", false, nullptr},
    };

    // Opened by a relative name; the extractions run from another folder.
    boost::shared_ptr<Unzipper> reader;
    {
        WorkingDirectory in_dir(dir.path());
        reader = open_reader("a.zip");
    }
    WorkingDirectory in_sub(dir.file("sub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.make && !c.make()) {
            std::cout << "[ skipped  ] " << c.what << ": not on this file system\n";
            continue;
        }
        const int descriptors = pakton_test::open_descriptors();
        Outcome f = extract_file(*reader, "big", c.output);
        EXPECT_EQ(pakton_test::open_descriptors(), descriptors);
        if (c.is_archive) {
            EXPECT_EQ(f.message, kCannotCreateOutput);
        } else {
            EXPECT_TRUE(f.ok) << f;
            EXPECT_TRUE(read_file(c.output) == big);
        }
        EXPECT_TRUE(read_file(dir.file("a.zip")) == archive) << "the archive changed";
        Outcome d = extract_data(*reader, "big", kAmple);
        EXPECT_TRUE(d.ok) << d;
        EXPECT_TRUE(d.bytes == big);
        expect_good_entry(*reader, dir);
    }
    reader.reset();
    expect_host_clean();
}

// The archive's file is known by its identity, taken when it was opened: a
// name it is given later is refused as well, while a new file put at one of
// its old names is another file and is written.
TEST(ReaderOutput, KnowsItsArchiveByNamesGivenAfterTheOpen) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* opened;   // the name the reader opens; the archive is written at a.zip
        const char* output;   // given to ExtractFile
        const char* archive;  // where the archive is at the extraction
        bool is_archive;
        // Run before the open and after it; false: this file system cannot.
        std::function<bool(const TempDir&)> before, after;
    };
    auto move = [](const TempDir& dir, const char* from, const char* to) {
        std::error_code e;
        fs::rename(dir.file(from), dir.file(to), e);
        return !e;
    };
    auto link = [](const TempDir& dir, const char* target) {
        std::error_code e;
        fs::remove(dir.file("link.zip"), e);
        fs::create_symlink(dir.file(target), dir.file("link.zip"), e);
        return !e;
    };
    auto another_file = [](const TempDir& dir, const char* name) {
        write_file(dir.file(name), "another file");
        return true;
    };
    const std::vector<Case> cases = {
        {"renamed after the open", "a.zip", "renamed.zip", "renamed.zip", true, nullptr,
         [&](const TempDir& d) { return move(d, "a.zip", "renamed.zip"); }},
        {"moved into a folder after the open", "a.zip", "sub/moved.zip", "sub/moved.zip", true,
         nullptr,
         [&](const TempDir& d) {
             return pakton_test::make_dirs(d.file("sub")) && move(d, "a.zip", "sub/moved.zip");
         }},
        {"opened through a link pointed elsewhere later, by its own name", "link.zip", "a.zip",
         "a.zip", true, [&](const TempDir& d) { return link(d, "a.zip"); },
         [&](const TempDir& d) { return another_file(d, "other") && link(d, "other"); }},
        {"opened through a link pointed elsewhere later, by the link", "link.zip", "link.zip",
         "a.zip", false, [&](const TempDir& d) { return link(d, "a.zip"); },
         [&](const TempDir& d) { return another_file(d, "other") && link(d, "other"); }},
        {"a new file put at the old name", "a.zip", "a.zip", "moved.zip", false, nullptr,
         [&](const TempDir& d) {
             return move(d, "a.zip", "moved.zip") && another_file(d, "a.zip");
         }},
    };
    ZipBuilder zip;
    const std::string big = noise(300000, 43);
    zip.add("big", big, 0);
    zip.add(kGoodName, kGoodContent);
    const std::string archive = zip.bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("a.zip"), archive);
        if (c.before && !c.before(dir)) {
            std::cout << "[ skipped  ] " << c.what << ": not on this file system\n";
            continue;
        }
        boost::shared_ptr<Unzipper> reader = open_reader(dir.file(c.opened));
        // Windows renames no file that is open without delete sharing.
        if (c.after && !c.after(dir)) {
            std::cout << "[ skipped  ] " << c.what << ": not on this file system\n";
            continue;
        }
        const int descriptors = pakton_test::open_descriptors();
        const Outcome f = extract_file(*reader, "big", dir.file(c.output));
        EXPECT_EQ(pakton_test::open_descriptors(), descriptors);
        if (c.is_archive) {
            EXPECT_EQ(f.message, kCannotCreateOutput);
        } else {
            EXPECT_TRUE(f.ok) << f;
            EXPECT_TRUE(read_file(dir.file(c.output)) == big);
        }
        EXPECT_TRUE(read_file(dir.file(c.archive)) == archive) << "the archive changed";
        const Outcome d = extract_data(*reader, "big", kAmple);
        EXPECT_TRUE(d.ok) << d;
        EXPECT_TRUE(d.bytes == big);
        expect_good_entry(*reader, dir);
        reader.reset();
        expect_host_clean();
    }
}

// Paths are the caller's bytes. On Windows a narrow path turned into a
// std::filesystem::path is converted through the code page, which throws
// for bytes it cannot convert; OpenFile and ExtractFile let nothing but
// ZipException out, with archive and output names beyond ASCII, and still
// refuse the archive's own name.
TEST(ReaderOutput, NamesBeyondAsciiGiveOnlyZipExceptions) {
    const std::vector<std::string> names = {
        "caf\xC3\xA9",           // UTF-8
        "caf\xE9",               // Latin-1, CP1252
        "\x81\x8D\x8F\x90\x9D",  // undefined in CP1252
        "\xFF\xFE\xC0\x80",      // never UTF-8
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string archive = dir.file(name + ".zip");
        const std::string made = thrown_by([&] {
            boost::shared_ptr<qarv::pakton_ns::Zipper> zipper =
                qarv::pakton_ns::Zipper::CreateZipFile(archive, "");
            zipper->AddData(kGoodContent, sizeof kGoodContent - 1, kGoodName, false);
        });
        boost::shared_ptr<Unzipper> reader;
        const std::string opened = thrown_by([&] { reader = open_reader(archive); });
        if (!made.empty()) {  // this file system has no such name
            EXPECT_EQ(made, pakton_test::kCannotCreateArchive);
            EXPECT_EQ(opened, kCannotOpenArchive);
            continue;
        }
        ASSERT_EQ(opened, "");
        const std::string bytes = read_file(archive);
        EXPECT_EQ(thrown_by([&] { reader->ExtractFile(kGoodName, archive); }), kCannotCreateOutput);
        EXPECT_TRUE(read_file(archive) == bytes) << "the archive changed";
        const std::string output = dir.file(name + ".out");
        EXPECT_EQ(thrown_by([&] { reader->ExtractFile(kGoodName, output); }), "");
        EXPECT_EQ(read_file(output), kGoodContent);
        expect_good_entry(*reader, dir);
        reader.reset();
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// Archives that do not open.

struct OpenFailureCase {
    const char* label;
    std::function<std::string()> bytes;  // written at `path`; empty: nothing is written
    std::string path = "a.zip";          // relative to the test's folder; "." is the folder
};

std::vector<OpenFailureCase> open_failure_cases() {
    return {
        {"no such file", nullptr, "missing.zip"},
        {"a folder", nullptr, "."},
        {"empty file", [] { return std::string(); }},
        {"a text file", [] { return std::string("This is not an archive.\n"); }},
        {"noise", [] { return noise(70000, 5); }},
        // Not quite an archive with no entries, which opens (listing_test).
        {"end record alone, counting an entry", [] { return ZipBuilder().entry_count(1).bytes(); }},
        {"end record alone, a directory size",
         [] {
             ZipBuilder zip;
             zip.end().central_directory_size = 46;
             return zip.bytes();
         }},
        {"end record alone, a byte behind its comment",
         [] { return ZipBuilder().comment("just a comment").bytes() + "x"; }},
        {"end record alone, its comment cut",
         [] {
             const std::string bytes = ZipBuilder().comment("just a comment").bytes();
             return bytes.substr(0, bytes.size() - 1);
         }},
        {"end record on another disk",
         [] {
             ZipBuilder zip;
             zip.add("a", "b");
             zip.end().disk_number = 1;
             return zip.bytes();
         }},
        {"end record counts differ",
         [] {
             ZipBuilder zip;
             zip.add("a", "b");
             zip.end().entries_on_disk = 2;
             return zip.bytes();
         }},
        {"central directory past its end record",
         [] {
             ZipBuilder zip;
             zip.add("a", "b");
             zip.end().central_directory_offset = 1000;
             return zip.bytes();
         }},
        {"archive comment of 65,514 bytes",
         [] {
             ZipBuilder zip;
             zip.add("a", "b");
             return zip.comment(std::string(65514, 'c')).bytes();
         }},
    };
}

TEST(ReaderOpen, RefusesWhatIsNoArchive) {
    for (const OpenFailureCase& c : open_failure_cases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = c.path == "." ? dir.path() : dir.file(c.path);
        if (c.bytes) write_file(path, c.bytes());
        EXPECT_EQ(pakton_test::thrown_by([&] { Unzipper::OpenFile(path, ""); }),
                  kCannotOpenArchive);
        expect_host_clean();

        // The caller's pointer keeps what it held.
        boost::shared_ptr<Unzipper> previous;
        EXPECT_THROW(previous = Unzipper::OpenFile(path, ""), ZipException);
        EXPECT_FALSE(previous);
        expect_host_clean();
    }
}

TEST(ReaderOpen, ArchiveCommentJustBelowTheLimitOpens) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("a", "b");
    zip.comment(std::string(65513, 'c'));
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    EXPECT_EQ(extract_data(*reader, "a", 10).bytes, "b");
}

TEST(ReaderOpen, BytesInFrontOfTheArchive) {
    TempDir dir;
    ZipBuilder zip;
    zip.prefix("#!/bin/sh\necho a self-extractor stub\nexit 0\n" + noise(5000, 3));
    zip.add("one.txt", "first entry\n");
    zip.add("two.bin", noise(40000, 4), 0);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    EXPECT_EQ(extract_data(*reader, "one.txt", kAmple).bytes, "first entry\n");
    EXPECT_EQ(extract_data(*reader, "two.bin", kAmple).bytes, noise(40000, 4));
}

TEST(ReaderOpen, EmptyArchiveWithBytesInFrontOpensAndFindsNothing) {
    TempDir dir;
    write_file(dir.file("a.zip"), ZipBuilder().prefix("x").bytes());
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    EXPECT_EQ(extract_data(*reader, "", 10).message, kNotFound);
    EXPECT_EQ(extract_file(*reader, "x", dir.file("out")).message, kNotFound);
    EXPECT_FALSE(file_exists(dir.file("out")));
}

// The archive's file is opened once: its end records are read before
// minizip's open, whose own search is then answered from memory, and the
// open costs a few host calls whatever the archive. Once every record is
// indexed, a lookup in random order costs the entry's header and data (one
// seek, one read) where the directory is held, up to 64 KiB of it, and its
// central record as well (one more seek and read) where it is not.
TEST(ReaderOpen, OneHostOpenAFewCallsAndTwoOrFourPerLookup) {
    const auto many = [](size_t count, size_t name_length) {
        ZipBuilder zip;
        for (size_t i = 0; i < count; ++i) {
            std::string name = "entry" + std::to_string(i);
            name.resize(name_length, '_');
            zip.add(name, "content of " + name, 0);
        }
        return zip;
    };
    ZipBuilder zip64;
    zip64.add("big.bin", noise(3000, 5)).zip64_sizes = true;
    zip64.add("small.txt", "small\n");
    const struct {
        const char* label;
        ZipBuilder zip;
        unsigned long open_limit;    // host calls of the open, its host open included (and its
                                     // close, where minizip does not open the archive)
        unsigned long lookup_limit;  // host calls of each lookup in random order
    } cases[] = {
        {"no entries", ZipBuilder(), 9, 0},
        {"bytes in front", many(20, 12).prefix(noise(70000, 6)), 8, 2},
        {"a directory held (100 records, 6 KiB)", many(100, 16), 8, 2},
        {"a directory not held (1,200 records, 94 KiB)", many(1200, 34), 10, 4},
        {"Zip64 sizes", zip64, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_TRUE(c.zip.write(dir.file("a.zip")));
        {
            HostCalls calls;
            boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
            EXPECT_EQ(calls.of(DORANE_OP_OPEN), 1u);
            EXPECT_LE(calls.total(), c.open_limit);
            std::vector<std::string> names = reader->EntryNames();
            ASSERT_EQ(names.size(), c.zip.size());
            std::shuffle(names.begin(), names.end(), std::mt19937(11));
            for (const std::string& name : names) {
                const unsigned long before = calls.total();
                const pakton_test::Outcome got = extract_data(*reader, name, kAmple);
                EXPECT_TRUE(got.ok) << name << ": " << got.message;
                EXPECT_LE(calls.total() - before, c.lookup_limit) << name;
            }
            reader.reset();
            EXPECT_EQ(calls.of(DORANE_OP_OPEN), 1u);
            EXPECT_EQ(calls.of(DORANE_OP_CLOSE), 1u);
        }
        expect_host_clean();
    }
}

// ---------------------------------------------------------------------------
// Crafted archives that extract: request + expected content.

struct ExtractCase {
    const char* label;
    std::function<void(ZipBuilder&)> make;
    std::string request;
    std::string content;
};

std::ostream& operator<<(std::ostream& os, const ExtractCase& c) { return os << c.label; }

std::string lines() {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    return text;
}

std::vector<ExtractCase> extract_cases() {
    return {
        {"stored", [](ZipBuilder& z) { add_x(z, kTwelve, 0); }, "x", kTwelve},
        {"deflated", [](ZipBuilder& z) { add_x(z); }, "x", kTwelve},
        {"deflated at level 0",
         [](ZipBuilder& z) { add_x(z, lines()).data = pakton_test::raw_deflate(lines(), 0); }, "x",
         lines()},
        {"large stored", [](ZipBuilder& z) { add_x(z, noise(100000), 0); }, "x", noise(100000)},
        {"large deflated", [](ZipBuilder& z) { add_x(z, noise(100000)); }, "x", noise(100000)},
        {"text with LF and CRLF", [](ZipBuilder& z) { add_x(z, lines()); }, "x", lines()},
        {"empty stored", [](ZipBuilder& z) { z.add("x", "", 0); }, "x", ""},
        {"empty deflated", [](ZipBuilder& z) { z.add("x", ""); }, "x", ""},
        {"directory entry", [](ZipBuilder& z) { z.add("dir/", "", 0); }, "dir/", ""},
        {"directory entry in other case", [](ZipBuilder& z) { z.add("Dir/", "", 0); }, "dIR/", ""},
        {"data descriptor with signature",
         [](ZipBuilder& z) { add_x(z).flags = pakton_test::kZipFlagDataDescriptor; }, "x", kTwelve},
        {"data descriptor without signature",
         [](ZipBuilder& z) {
             ZipEntry& e = add_x(z, noise(30000));
             e.flags = pakton_test::kZipFlagDataDescriptor;
             e.descriptor_signature = false;
         },
         "x", noise(30000)},
        {"data descriptor after stored data",
         [](ZipBuilder& z) { add_x(z, kTwelve, 0).flags = pakton_test::kZipFlagDataDescriptor; },
         "x", kTwelve},
        {"data descriptor with junk in the local header",
         [](ZipBuilder& z) {
             ZipEntry& e = add_x(z);
             e.flags = pakton_test::kZipFlagDataDescriptor;
             e.local.crc = 0xDEADBEEFu;
             e.local.compressed_size = 1;
             e.local.uncompressed_size = 123456;
         },
         "x", kTwelve},
        {"extra fields and comments",
         [](ZipBuilder& z) {
             ZipEntry& e = add_x(z);
             e.local_extra = pakton_test::extra_field(0x5455, std::string(5, '\1'));
             e.central_extra = pakton_test::extra_field(0x7875, std::string(11, '\2')) +
                               pakton_test::extra_field(0xCAFE, "");
             e.comment = "an entry comment";
             z.comment("an archive comment");
         },
         "x", kTwelve},
        {"Zip64 placeholder for the size", [](ZipBuilder& z) { add_x(z).zip64_sizes = true; }, "x",
         kTwelve},
        {"behind entries with extra fields",
         [](ZipBuilder& z) {
             for (int i = 0; i < 5; ++i)
                 z.add("e" + std::to_string(i), "e").central_extra =
                     pakton_test::extra_field(0x5455, "12345");
             add_x(z);
         },
         "x", kTwelve},
        {"local name bytes differ, same length", [](ZipBuilder& z) { add_x(z).local.name = "y"; },
         "x", kTwelve},
        {"dates, attributes and version made by",
         [](ZipBuilder& z) {
             ZipEntry& e = add_x(z);
             e.version_made_by = 0x031E;
             e.dos_time = 0x6D2A;
             e.dos_date = 0x5A92;
             e.external_attributes = 0x81A40000u;
             e.internal_attributes = 1;
         },
         "x", kTwelve},
        {"first of two equal names",
         [](ZipBuilder& z) {
             z.add("dup", "first");
             z.add("dup", "second");
         },
         "dup", "first"},
        {"first of names differing in case, asked as the second",
         [](ZipBuilder& z) {
             z.add("Case.txt", "first");
             z.add("CASE.TXT", "second");
         },
         "CASE.TXT", "first"},
        {"first of names differing in case, asked in a third case",
         [](ZipBuilder& z) {
             z.add("Case.txt", "first", 0);
             z.add("CASE.TXT", "second", 0);
         },
         "case.txt", "first"},
        {"stored name of 255 bytes", [](ZipBuilder& z) { z.add(kLongName255, kTwelve); },
         kLongName255, kTwelve},
    };
}

class ReaderExtracts : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ReaderExtracts, ByteForByteIntoMemoryAndToAFile) {
    const ExtractCase& c = GetParam();
    TempDir dir;
    ZipBuilder zip;
    c.make(zip);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    {
        boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
        const unsigned size = static_cast<unsigned>(c.content.size());
        for (unsigned capacity : {size, size + 1, kAmple}) {
            Outcome d = extract_data(*reader, c.request, capacity);
            ASSERT_TRUE(d.ok) << d << " with capacity " << capacity;
            EXPECT_TRUE(d.bytes == c.content) << "capacity " << capacity;
            EXPECT_EQ(d.behind, std::string(capacity - size, kUntouched));
        }
        // An existing, longer file is replaced.
        const std::string out = dir.file("out");
        write_file(out, std::string(size + 5000, 'o'));
        Outcome f = extract_file(*reader, c.request, out);
        ASSERT_TRUE(f.ok) << f;
        EXPECT_TRUE(f.bytes == c.content);
        EXPECT_TRUE(is_regular_file(out));
    }
    expect_host_clean();
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderExtracts, ::testing::ValuesIn(extract_cases()),
                         [](const ::testing::TestParamInfo<ExtractCase>& param) {
                             return label_to_name(param.param.label);
                         });

// ---------------------------------------------------------------------------
// Lookup by name.

TEST(ReaderLookup, FoldsOnlyTheLettersAToZ) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("Readme.TXT", "readme");
    zip.add("caf\xC3\xA9", "utf-8");
    zip.add("na\xEFve", "latin-1");
    zip.add("dir/file.txt", "slash");
    zip.add("a[b", "bracket");
    zip.add("x@y", "at");
    zip.add("Z^_", "caret");
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));

    const struct {
        std::string request;
        const char* content;  // nullptr: not found
    } cases[] = {
        {"Readme.TXT", "readme"},   {"readme.txt", "readme"},
        {"README.TXT", "readme"},   {"rEADME.txt", "readme"},
        {"readme.txt ", nullptr},   {"readme", nullptr},
        {" readme.txt", nullptr},   {"", nullptr},
        {"CAF\xC3\xA9", "utf-8"},   {"caf\xC3\x89", nullptr},
        {"caf\xE9", nullptr},       {"NA\xEFVE", "latin-1"},
        {"NA\xCFVE", nullptr},      {"DIR/FILE.TXT", "slash"},
        {"dir\\file.txt", nullptr}, {"A[B", "bracket"},
        {"A{B", nullptr},           {"X@Y", "at"},
        {"X`Y", nullptr},           {"z^_", "caret"},
        {"z~\x7f", nullptr},        {"Z~_", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request \"" + c.request + "\"");
        Outcome d = extract_data(*reader, c.request, 100);
        if (c.content == nullptr) {
            EXPECT_EQ(d.message, kNotFound);
        } else {
            EXPECT_TRUE(d.ok) << d;
            EXPECT_EQ(d.bytes, c.content);
        }
    }
}

// Long names are looked up whole (listing_test has every length): one that
// is not there is not found, and no output file is made for it.
TEST(ReaderLookup, NamesOf256BytesOrMoreAreLookedUpWhole) {
    TempDir dir;
    ZipBuilder zip;
    zip.add(kLongName255, "255");
    zip.add(kLongName256, "256");
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    EXPECT_EQ(extract_data(*reader, kLongName255, 10).bytes, "255");
    EXPECT_EQ(extract_data(*reader, kLongName256, 10).bytes, "256");
    for (const std::string& name : {kLongName256 + "n", std::string(4000, 'n')}) {
        EXPECT_EQ(extract_data(*reader, name, 10).message, kNotFound);
        EXPECT_EQ(extract_file(*reader, name, dir.file("out")).message, kNotFound);
        EXPECT_FALSE(file_exists(dir.file("out")));
    }
}

TEST(ReaderLookup, FailedLookupOrOpenLeavesAnExistingOutputFileAlone) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("bzip2", kTwelve, pakton_test::kZipBzip2);
    zip.add("bad local", kTwelve).local.method = 0;
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    const std::string out = dir.file("out");
    write_file(out, "keep me");
    EXPECT_EQ(extract_file(*reader, "missing", out).message, kNotFound);
    EXPECT_EQ(extract_file(*reader, "bzip2", out).message, kCannotOpenEntry);
    EXPECT_EQ(extract_file(*reader, "bad local", out).message, kCannotOpenEntry);
    EXPECT_EQ(read_file(out), "keep me");
}

// ---------------------------------------------------------------------------
// The caller's capacity.

TEST(ReaderCapacity, TruncatesSilentlyAndChecksTheCrcOnlyWhenWhole) {
    const std::string content = "0123456789";
    TempDir dir;
    ZipBuilder zip;
    zip.add("stored", content, 0);
    zip.add("deflated", content);
    zip.add("stored, wrong CRC", content, 0).crc = 0;
    zip.add("deflated, wrong CRC", content).crc = 0;
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));

    const struct {
        unsigned capacity;
        unsigned returned;
        bool crc_checked;
    } cases[] = {
        {0, 0, false},  {1, 1, false},  {9, 9, false},
        {10, 10, true}, {11, 10, true}, {4096, 10, true},
    };
    for (const std::string name :
         {"stored", "deflated", "stored, wrong CRC", "deflated, wrong CRC"}) {
        const bool wrong_crc = name.find("wrong") != std::string::npos;
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ", capacity " + std::to_string(c.capacity));
            Outcome d = extract_data(*reader, name, c.capacity);
            if (wrong_crc && c.crc_checked) {
                EXPECT_EQ(d.message, kCrcError);
            } else {
                EXPECT_TRUE(d.ok) << d;
                EXPECT_EQ(d.bytes.size(), c.returned);
            }
            // The data are in the buffer even when the CRC error follows.
            EXPECT_EQ(d.buffer, content.substr(0, c.returned) +
                                    std::string(c.capacity - c.returned, kUntouched));
        }
    }
}

TEST(ReaderCapacity, ZeroCapacityOnAnEntryThatCannotBeReadReadsNothing) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("damaged", kTwelve).data = std::string("\xff\xff\xff\xff", 4);
    zip.add("short", kTwelve).uncompressed_size = 100;
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    for (const char* name : {"damaged", "short"}) {
        Outcome d = extract_data(*reader, name, 0);
        EXPECT_TRUE(d.ok) << name << ": " << d;
        EXPECT_EQ(d.bytes, "");
    }
}

// A Deflate stream whose only block is final but delivers fewer bytes than
// recorded: a read error once fewer than min(capacity, recorded) arrived,
// unless the recorded size is the Zip64 placeholder.
TEST(ReaderCapacity, DeflateStreamEndingEarly) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("short", kTwelve).uncompressed_size = 100;
    ZipEntry& unknown = zip.add("unknown size", kTwelve);
    unknown.zip64_sizes = true;
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));

    const struct {
        std::string name;
        unsigned capacity;
        const char* message;  // nullptr: succeeds
        unsigned returned;
    } cases[] = {
        {"short", 5, nullptr, 5},
        {"short", 12, nullptr, 12},
        {"short", 13, kReadEntryError, 12},
        {"short", 99, kReadEntryError, 12},
        {"short", 100, kReadEntryError, 12},
        {"short", kAmple, kReadEntryError, 12},
        {"unknown size", 5, nullptr, 5},
        {"unknown size", 12, nullptr, 12},
        {"unknown size", 13, nullptr, 12},
        {"unknown size", kAmple, nullptr, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ", capacity " + std::to_string(c.capacity));
        Outcome d = extract_data(*reader, c.name, c.capacity);
        if (c.message == nullptr) {
            EXPECT_TRUE(d.ok) << d;
            EXPECT_EQ(d.bytes.size(), c.returned);
        } else {
            EXPECT_EQ(d.message, c.message);
        }
        EXPECT_EQ(d.buffer,
                  kTwelve.substr(0, c.returned) + std::string(c.capacity - c.returned, kUntouched));
    }

    Outcome f = extract_file(*reader, "short", dir.file("short.out"));
    EXPECT_EQ(f.message, kReadEntryError);
    EXPECT_EQ(f.bytes, kTwelve);  // closed, holding what arrived
    f = extract_file(*reader, "unknown size", dir.file("unknown.out"));
    EXPECT_TRUE(f.ok) << f;
    EXPECT_EQ(f.bytes, kTwelve);
}

// Deflate data that fail after three blocks of 50,000 bytes: the buffer holds
// those bytes, and the output file, closed, holds the whole 64 KiB chunks
// written before the failing read (the chunk in which the failure comes is
// not delivered).
TEST(ReaderOutput, ReadErrorKeepsWhatCameBefore) {
    const size_t kBlock = 50000, kGood = 3 * kBlock, kChunk = 64 * 1024;
    const std::string content = noise(kGood + 2000, 31);
    std::string damaged;
    for (size_t at = 0; at < kGood; at += kBlock)
        damaged += pakton_test::deflate_stored_block(content.substr(at, kBlock), false);
    const size_t last = damaged.size();
    damaged += pakton_test::deflate_stored_block(content.substr(kGood), true);
    damaged[last + 3] ^= 0x01;  // the last block's NLEN no longer matches its LEN
    TempDir dir;
    ZipBuilder zip;
    zip.add("x", content).data = damaged;
    zip.add(kGoodName, kGoodContent);
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));

    Outcome d = extract_data(*reader, "x", kGood + 5000);
    EXPECT_EQ(d.message, kReadEntryError);
    EXPECT_TRUE(d.buffer.substr(0, kGood) == content.substr(0, kGood));
    EXPECT_EQ(d.buffer.substr(kGood), std::string(5000, kUntouched));

    Outcome f = extract_file(*reader, "x", dir.file("out"));
    EXPECT_EQ(f.message, kReadEntryError);
    EXPECT_TRUE(f.bytes == content.substr(0, kGood / kChunk * kChunk))
        << f.bytes.size() << " bytes in the file";
    expect_good_entry(*reader, dir);
}

// ---------------------------------------------------------------------------
// Archives made by real tools, extracted byte for byte.

class ToolArchives : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = dir_.file("src");
        ASSERT_TRUE(pakton_test::make_dirs(source_ + "/sub/deeper"));
        files_ = {
            {"text.txt", lines()},
            {"binary.bin", noise(300000, 9)},
            {"empty", ""},
            {"sub/small.txt", "a\r\nb\nc\r"},
            {"sub/deeper/zeros", std::string(70000, '\0')},
        };
        for (const auto& f : files_) write_file(source_ + "/" + f.first, f.second);
    }

    // Every file extracts byte for byte both ways; every folder entry makes
    // an empty regular file.
    void expect_archive_reads(const std::string& archive, bool has_folders) {
        SCOPED_TRACE(archive);
        {
            boost::shared_ptr<Unzipper> reader = open_reader(archive);
            for (const auto& f : files_) {
                SCOPED_TRACE(f.first);
                Outcome d =
                    extract_data(*reader, f.first, static_cast<unsigned>(f.second.size()) + 10);
                EXPECT_TRUE(d.ok) << d;
                EXPECT_TRUE(d.bytes == f.second);
                Outcome o = extract_file(*reader, f.first, dir_.file("out"));
                EXPECT_TRUE(o.ok) << o;
                EXPECT_TRUE(o.bytes == f.second);
            }
            if (has_folders) {
                for (const char* folder : {"sub/", "sub/deeper/"}) {
                    SCOPED_TRACE(folder);
                    const std::string out = dir_.file("folder.out");
                    Outcome o = extract_file(*reader, folder, out);
                    EXPECT_TRUE(o.ok) << o;
                    EXPECT_TRUE(is_regular_file(out));
                    EXPECT_EQ(o.bytes, "");
                    EXPECT_EQ(extract_data(*reader, folder, 10).bytes, "");
                }
            }
        }
        expect_host_clean();
    }

    std::string in_source(const std::string& command) {
        return "cd " + pakton_test::shell_quote(source_) + " && " + command;
    }

    TempDir dir_;
    std::string source_;
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ToolArchives, Zip) {
    PAKTON_REQUIRE_TOOL("zip");
    const std::string list =
        "text.txt binary.bin empty sub sub/small.txt sub/deeper sub/deeper/zeros";
    const std::string a = dir_.file("zip.zip"), stored = dir_.file("zip0.zip"),
                      streamed = dir_.file("zip-stream.zip"), zip64 = dir_.file("zip64.zip");
    ASSERT_EQ(pakton_test::run(in_source("zip -q -X " + a + " " + list)), 0);
    ASSERT_EQ(pakton_test::run(in_source("zip -q -0 " + stored + " " + list)), 0);
    // Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
    ASSERT_EQ(pakton_test::run(in_source("zip -q - " + list + " | cat > " + streamed)), 0);
    ASSERT_EQ(pakton_test::run(in_source("zip -q -fz " + zip64 + " " + list)), 0);
    expect_archive_reads(a, true);
    expect_archive_reads(stored, true);
    expect_archive_reads(streamed, true);
    expect_archive_reads(zip64, true);
}

// `zip -fz` records every size as the Zip64 placeholder. One flipped byte in
// a stored entry's data is a CRC error, as unzip finds too; the entries around
// it read as before.
TEST_F(ToolArchives, ZipWithZip64SizesAndAFlippedDataByte) {
    PAKTON_REQUIRE_TOOL("zip");
    PAKTON_REQUIRE_TOOL("unzip");
    const std::string path = dir_.file("flipped.zip");
    ASSERT_EQ(pakton_test::run(in_source("zip -q -X -0 -fz " + path +
                                         " text.txt binary.bin empty")),
              0);
    std::string bytes = read_file(path);
    const std::string& binary = files_[1].second;
    const size_t at = bytes.find(binary);
    ASSERT_NE(at, std::string::npos) << "binary.bin is not stored as it is";
    bytes[at + binary.size() / 2] ^= 0x10;
    write_file(path, bytes);
    std::string flipped = binary;
    flipped[binary.size() / 2] ^= 0x10;
    EXPECT_NE(pakton_test::run("unzip -tq " + pakton_test::shell_quote(path) + " >/dev/null 2>&1"),
              0);

    boost::shared_ptr<Unzipper> reader = open_reader(path);
    Outcome d = extract_data(*reader, "binary.bin", static_cast<unsigned>(binary.size()) + 1);
    EXPECT_EQ(d.message, kCrcError);
    EXPECT_TRUE(d.bytes.empty() && d.buffer.substr(0, binary.size()) == flipped);
    Outcome f = extract_file(*reader, "binary.bin", dir_.file("out"));
    EXPECT_EQ(f.message, kCrcError);
    EXPECT_TRUE(f.bytes == flipped) << "the file holds all that was read";
    for (const auto& file : {files_[0], files_[2]}) {
        SCOPED_TRACE(file.first);
        EXPECT_TRUE(extract_data(*reader, file.first, kAmple).bytes == file.second);
        Outcome o = extract_file(*reader, file.first, dir_.file("out"));
        EXPECT_TRUE(o.ok) << o;
        EXPECT_TRUE(o.bytes == file.second);
    }
}

TEST_F(ToolArchives, PythonZipfile) {
    PAKTON_REQUIRE_TOOL("python3");
    const std::string script = dir_.file("make.py");
    write_file(
        script,
        "import os, sys, zipfile\n"
        "src, out = sys.argv[1], sys.argv[2]\n"
        "names = ['text.txt', 'binary.bin', 'empty', 'sub/small.txt', 'sub/deeper/zeros']\n"
        "def fill(z, method):\n"
        "    z.writestr(zipfile.ZipInfo('sub/'), b'')\n"
        "    z.writestr(zipfile.ZipInfo('sub/deeper/'), b'')\n"
        "    for n in names:\n"
        "        z.write(os.path.join(src, n), n, compress_type=method)\n"
        "for tag, method in (('deflated', zipfile.ZIP_DEFLATED), ('stored', zipfile.ZIP_STORED)):\n"
        "    with zipfile.ZipFile(os.path.join(out, 'py-' + tag + '.zip'), 'w') as z:\n"
        "        fill(z, method)\n"
        "class Unseekable:\n"
        "    def __init__(self, f): self.f = f\n"
        "    def write(self, b): return self.f.write(b)\n"
        "    def flush(self): self.f.flush()\n"
        "with open(os.path.join(out, 'py-stream.zip'), 'wb') as f:\n"
        "    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        fill(z, zipfile.ZIP_DEFLATED)\n");
    ASSERT_EQ(pakton_test::run("python3 " + pakton_test::shell_quote(script) + " " +
                               pakton_test::shell_quote(source_) + " " +
                               pakton_test::shell_quote(dir_.path())),
              0);
    expect_archive_reads(dir_.file("py-deflated.zip"), true);
    expect_archive_reads(dir_.file("py-stored.zip"), true);
    expect_archive_reads(dir_.file("py-stream.zip"), true);
}

// ---------------------------------------------------------------------------
// Host file service failures at chosen calls (every call in turn: fault_sweep_test).

// A failed read leaves minizip's current entry marked unreadable, and its
// lookup then gives up without reading; the reader starts again from the
// first record. A read that comes back short still delivers the bytes the
// lookup asked for, from the part of the window the host filled.
TEST(ReaderHostFaults, FailedReadInALookupHidesNothingLater) {
    TempDir dir;
    ZipBuilder zip;
    // A directory larger than the reader holds (over 64 KiB), read through a
    // window of its own: "far.bin"'s record is its first, and the records in
    // front of "stored.bin"'s run past the page the open read there, so that
    // the lookup of "stored.bin" refills that window.
    zip.add("far.bin", noise(300000, 13));
    for (int i = 0; i < 1300; ++i) zip.add("pad" + std::to_string(10000 + i), "p", 0);
    zip.add("spacer.bin", noise(100000, 14), 0);
    zip.add("stored.bin", noise(20000, 12), 0);
    zip.add(kGoodName, kGoodContent);
    write_file(dir.file("a.zip"), zip.bytes());
    const struct {
        int kind;
        const char* message;
    } cases[] = {{DORANE_FAULT_REPORT, kNotFound}, {DORANE_FAULT_SHORT, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
        // A byte short of it: through minizip's reads and the windows, not
        // read whole.
        EXPECT_TRUE(extract_data(*reader, "far.bin", 299999).bytes ==
                    noise(300000, 13).substr(0, 299999));
        HostCalls calls;
        // The first host read of this lookup is the refill of the directory's
        // window.
        dorane_InjectFault(DORANE_MASK(DORANE_OP_READ), 0, c.kind);
        EXPECT_EQ(extract_data(*reader, "stored.bin", kAmple).message, c.message);
        EXPECT_TRUE(dorane_FaultFired());
        dorane_ClearFault();
        EXPECT_TRUE(extract_data(*reader, "stored.bin", kAmple).bytes == noise(20000, 12));
        expect_good_entry(*reader, dir);
    }
}

TEST(ReaderHostFaults, FailedReadOfTheFirstRecordWhileOpening) {
    TempDir dir;
    ZipBuilder zip;
    zip.add(kGoodName, kGoodContent);  // no extra field: the last seek of the open goes to it
    zip.add("second", kTwelve);
    // A central directory longer than the windows that the search for its
    // end fills: the seek to the first record goes to the host.
    zip.entry(1).comment = std::string(65000, 'c');
    zip.add("third", kTwelve).comment = std::string(65000, 'd');
    write_file(dir.file("a.zip"), zip.bytes());
    unsigned long seeks;
    {
        HostCalls calls;
        open_reader(dir.file("a.zip"));
        seeks = calls.of(DORANE_OP_SEEK);
    }
    ASSERT_GT(seeks, 0u);
    HostCalls calls;
    dorane_InjectFault(DORANE_MASK(DORANE_OP_SEEK), seeks - 1, DORANE_FAULT_REPORT);
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    EXPECT_TRUE(dorane_FaultFired());
    expect_good_entry(*reader, dir);
    EXPECT_EQ(extract_data(*reader, "second", kAmple).bytes, kTwelve);
}

}  // namespace

// ---------------------------------------------------------------------------
// Deflated entries read whole.

// A deflated entry that fits where it goes (a buffer of at least its size,
// a sink or file under the bound) is read with one host read and
// decompressed in one go; into a smaller buffer it goes through minizip's
// reads. A stream that decompresses to other bytes than the CRC-32 says, or
// to another size, fails with minizip's own message on every way.
TEST(ReaderWhole, DeflatedEntryThatFitsTakesOneHostRead) {
    TempDir dir;
    const std::string content = noise(300000, 31);
    ZipBuilder zip;
    zip.add("whole.bin", content);
    // The stream of other bytes under the recorded CRC-32, and the stream
    // of one byte less under the recorded size.
    ZipEntry& other = zip.add("other.bin", content);
    other.crc = pakton_test::crc32_of(content) ^ 1;
    ZipEntry& shorter = zip.add("shorter.bin", content);
    shorter.data = pakton_test::raw_deflate(content.substr(1));
    ASSERT_TRUE(zip.write(dir.file("a.zip")));
    boost::shared_ptr<Unzipper> reader = open_reader(dir.file("a.zip"));
    const std::string out = dir.file("out");
    const struct {
        const char* what;
        std::function<Outcome(const std::string&)> extract;
        bool whole;
    } ways[] = {
        {"ExtractData into room for it and more",
         [&](const std::string& n) { return extract_data(*reader, n, content.size() + 1); }, true},
        {"ExtractData into its size",
         [&](const std::string& n) { return extract_data(*reader, n, content.size()); }, true},
        {"ExtractTo", [&](const std::string& n) { return pakton_test::extract_to(*reader, n); },
         true},
        {"ExtractFile", [&](const std::string& n) { return extract_file(*reader, n, out); }, true},
        {"ExtractData into a byte less",
         [&](const std::string& n) { return extract_data(*reader, n, content.size() - 1); }, false},
    };
    const bool built_in = pakton_test::writer_deflates_whole();
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        unsigned long reads;
        {
            HostCalls calls;
            const Outcome o = w.extract("whole.bin");
            EXPECT_TRUE(o.ok &&
                        o.bytes == content.substr(0, w.whole ? content.size() : content.size() - 1))
                << o;
            reads = calls.of(DORANE_OP_READ);
        }
        if (built_in && w.whole) {
            EXPECT_LE(reads, 2u);  // the local header's, and the compressed data's
        } else {
            EXPECT_GT(reads, 4u);  // 16 KiB blocks through 64 KiB windows
        }
        EXPECT_EQ(w.extract("other.bin").message, w.whole ? kCrcError : "");
        EXPECT_EQ(w.extract("shorter.bin").message, w.whole ? kReadEntryError : "");
    }
    reader.reset();
    expect_host_clean();
}
