// The reader's name index against minizip's own lookup: every request of a
// table of archives (duplicates, case variants, long names, NUL bytes in
// names, damaged and miscounted directories) in several orders, compared
// outcome by outcome; growth that runs out of memory; the host calls a run of
// lookups costs; and the same requests through the public reader.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "failing_allocator.hpp"
#include "name_index.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

using qarv::pakton_ns::NameIndex;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using pakton_test::HostCalls;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;

namespace {

using pakton_test::kNotFound;

// The lookup the reader made before it had an index: minizip's walk from the
// first record, after a reset when a failed read marked the current entry.
int reference_locate(unzFile file, const char* name) {
    unz_file_pos current;
    if (unzGetFilePos(file, &current) != UNZ_OK) unzGoToFirstFile(file);
    return unzLocateFile(file, name, 2);
}

// What a lookup gave: not found, or the record found with its content.
struct Outcome {
    bool found = false;
    unsigned long record = 0;  // number in the central directory
    unsigned long offset = 0;  // position of its central record
    std::string content;

    bool operator==(const Outcome& o) const {
        return found == o.found && record == o.record && offset == o.offset && content == o.content;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (!o.found) return os << "not found";
    return os << "record " << o.record << " at " << o.offset << " holding \"" << o.content << "\"";
}

std::string read_current(unzFile file) {
    if (unzOpenCurrentFile(file) != UNZ_OK) return "(cannot open)";
    std::string content;
    char chunk[256];
    int got;
    while ((got = unzReadCurrentFile(file, chunk, sizeof chunk)) > 0) content.append(chunk, got);
    if (got < 0) content += "(read error)";
    unzCloseCurrentFile(file);
    return content;
}

Outcome outcome_of(unzFile file, int status) {
    Outcome o;
    if (status != UNZ_OK) return o;
    unz_file_pos pos;
    if (unzGetFilePos(file, &pos) != UNZ_OK) {
        o.content = "(no current entry)";
        return o;
    }
    o.found = true;
    o.record = pos.num_of_file;
    o.offset = pos.pos_in_zip_directory;
    o.content = read_current(file);
    return o;
}

// Offset of the central record `index` in a plain archive without an
// archive comment.
size_t central_record(const std::string& zip, size_t index) {
    return pakton_test::parse_zip(zip).central.at(index).offset;
}

std::string with_bytes(std::string zip, size_t at, const std::string& bytes) {
    zip.replace(at, bytes.size(), bytes);
    return zip;
}

std::string name_of(size_t length, char fill) { return std::string(length, fill); }

// Each entry holds its own number, so that content tells records apart.
ZipBuilder numbered(const std::vector<std::string>& names) {
    ZipBuilder zip;
    for (size_t i = 0; i < names.size(); ++i) zip.add(names[i], "entry " + std::to_string(i), 0);
    return zip;
}

const std::vector<std::string> kMixedNames = {
    "a.txt",        "A.TXT",        "a.txt", "b/C.txt", "B/c.TXT", "dir/", "dir/file", "dir\\file",
    "\xc3\xa4.txt", "\xc3\x84.txt", "@[`{",  "`",       "",        "z",    "Z",        "last"};

const std::vector<std::string> kLongNames = {
    name_of(255, 'x'),
    name_of(256, 'y'),
    name_of(300, 'w'),
    name_of(100, 'v') + std::string(1, '\0') + name_of(199, 'v'),  // 300 bytes, NUL at 100
    name_of(255, 'u') + std::string(1, '\0'),                      // NUL as byte 256
    name_of(256, 't') + std::string(1, '\0'),                      // NUL past the 256 read
    "short"};

const std::vector<std::string> kNulNames = {
    std::string("abc\0def", 7), "abc", std::string("\0hidden", 7), "",
    std::string("ab\0", 3),     "ABC", std::string("x\0y", 3),     std::string("x\0z", 3)};

struct ArchiveCase {
    const char* label;
    std::function<std::string()> make;
};

// Archives that differ in what minizip's walk meets.
std::vector<ArchiveCase> archive_cases() {
    std::vector<ArchiveCase> cases;
    cases.push_back({"duplicates and case variants", [] { return numbered(kMixedNames).bytes(); }});
    cases.push_back({"long names", [] { return numbered(kLongNames).bytes(); }});
    cases.push_back({"NUL bytes in names", [] { return numbered(kNulNames).bytes(); }});
    cases.push_back({"extra fields, comments and a stub in front", [] {
                         ZipBuilder zip = numbered(kMixedNames);
                         for (size_t i = 0; i < zip.size(); i += 2) {
                             zip.entry(i).central_extra = pakton_test::extra_field(0x5455, "12345");
                             zip.entry(i).comment = "comment " + std::to_string(i);
                         }
                         zip.prefix("#!/bin/sh\nexit 0\n");
                         return zip.bytes();
                     }});
    cases.push_back({"signature of record 5 damaged", [] {
                         std::string zip = numbered(kMixedNames).bytes();
                         return with_bytes(zip, central_record(zip, 5), "PK\x01\x09");
                     }});
    cases.push_back({"signature of the first record damaged", [] {
                         std::string zip = numbered(kMixedNames).bytes();
                         return with_bytes(zip, central_record(zip, 0), "XK\x01\x02");
                     }});
    cases.push_back({"name length of record 3 runs into record 4", [] {
                         std::string zip = numbered(kMixedNames).bytes();
                         return with_bytes(zip, central_record(zip, 3) + 28,
                                           std::string("\x30\x00", 2));
                     }});
    cases.push_back({"end record counts more entries than there are", [] {
                         ZipBuilder zip = numbered(kMixedNames);
                         zip.entry_count(static_cast<uint16_t>(kMixedNames.size() + 3));
                         return zip.bytes();
                     }});
    cases.push_back({"end record counts fewer entries than there are", [] {
                         ZipBuilder zip = numbered(kMixedNames);
                         zip.entry_count(6);
                         return zip.bytes();
                     }});
    cases.push_back({"end record says 0xFFFF entries", [] {
                         ZipBuilder zip = numbered(kMixedNames);
                         zip.entry_count(0xFFFF);
                         return zip.bytes();
                     }});
    cases.push_back({"end record says 0 entries", [] {
                         ZipBuilder zip = numbered(kMixedNames);
                         zip.entry_count(0);
                         return zip.bytes();
                     }});
    cases.push_back({"one entry", [] { return numbered({"only"}).bytes(); }});
    cases.push_back({"an empty name first", [] {
                         return numbered({"", std::string("\0y", 2), "x"}).bytes();
                     }});
    cases.push_back({"no entries, a stub in front", [] {
                         ZipBuilder zip;
                         zip.prefix("x");
                         return zip.bytes();
                     }});
    return cases;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every stored name of every table, folded both ways, and names that must
// not be found. Requests go to minizip as C strings, so a NUL byte ends them.
std::vector<std::string> requests() {
    std::vector<std::string> r;
    for (const auto* names : {&kMixedNames, &kLongNames, &kNulNames})
        for (const std::string& n : *names) {
            r.push_back(n);
            r.push_back(upper(n));
            r.push_back(lower(n));
        }
    // "@" is '`' - 0x20 and "[" is '{' - 0x20: neither pair may match.
    for (const char* extra : {"missing", "A.TX", "a.txt/", "DIR\\FILE", "dir", "@[@{", "@[`[", "@",
                              "LAST", "only", "ONLY", "onl"})
        r.push_back(extra);
    r.push_back(name_of(254, 'x'));
    r.push_back(name_of(256, 'x'));
    r.push_back(name_of(255, 'U'));
    r.push_back(name_of(100, 'V'));
    r.push_back(name_of(256, 'T'));
    r.push_back(std::string("abc\0zzz", 7));
    r.push_back(std::string("\0", 1));
    return r;
}

// The same requests in several orders: what an index has seen decides how it
// answers, so the order must not change any outcome.
std::vector<std::vector<std::string>> orders(const std::vector<std::string>& base) {
    std::vector<std::vector<std::string>> all;
    all.push_back(base);
    all.push_back(std::vector<std::string>(base.rbegin(), base.rend()));
    std::mt19937 random(2024);
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> shuffled = base;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        all.push_back(shuffled);
    }
    std::vector<std::string> twice;
    for (const std::string& n : base) {
        twice.push_back(n);
        twice.push_back(n);
    }
    all.push_back(twice);
    return all;
}

// A reference handle and an indexed handle on the same archive file.
class Pair {
public:
    explicit Pair(const std::string& path)
        : reference_(unzOpen64(path.c_str())), indexed_(unzOpen64(path.c_str())) {}
    ~Pair() {
        if (reference_ != nullptr) unzClose(reference_);
        if (indexed_ != nullptr) unzClose(indexed_);
    }
    bool opened() const { return reference_ != nullptr && indexed_ != nullptr; }
    bool neither_opened() const { return reference_ == nullptr && indexed_ == nullptr; }
    Outcome reference(const std::string& name) {
        return outcome_of(reference_, reference_locate(reference_, name.c_str()));
    }
    Outcome indexed(const std::string& name) { return outcome_of(indexed_, locate(name)); }
    // With allocation number `fail_at` of the index's own calls failing;
    // fail_at becomes what is left of it, and `fired` whether it failed.
    Outcome indexed_failing(const std::string& name, long* fail_at, bool* fired) {
        pakton_test::FailingAllocations armed(*fail_at);
        const int status = locate(name);
        *fail_at = armed.remaining();
        *fired = armed.fired();
        armed.stop();
        return outcome_of(indexed_, status);
    }

private:
    // The lookup, and the record it gives checked against minizip's reading
    // of the entry it made current.
    int locate(const std::string& name) {
        qarv::pakton_ns::EntryRecord got;
        const int status = index_.Locate(indexed_, name.c_str(), &got);
        if (status != UNZ_OK) return status;
        unz_file_info64 plain;
        EXPECT_EQ(unzGetCurrentFileInfo64(indexed_, &plain, nullptr, 0, nullptr, 0, nullptr, 0),
                  UNZ_OK);
        EXPECT_EQ(got.crc, plain.crc);
        EXPECT_EQ(got.compressed_size, plain.compressed_size);
        EXPECT_EQ(got.uncompressed_size, plain.uncompressed_size);
        EXPECT_EQ(got.flag, plain.flag);
        EXPECT_EQ(got.compression_method, plain.compression_method);
        return status;
    }

    unzFile reference_;
    unzFile indexed_;
    NameIndex index_;
};

std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out.size() > 60 ? out.substr(0, 40) + "...(" + std::to_string(name.size()) + " bytes)"
                           : out;
}

TEST(NameIndex, EveryOutcomeAsMinizipsWalk) {
    TempDir dir;
    const std::vector<std::string> base = requests();
    for (const ArchiveCase& a : archive_cases()) {
        SCOPED_TRACE(a.label);
        const std::string path = dir.file("a.zip");
        pakton_test::write_file(path, a.make());
        for (const std::vector<std::string>& order : orders(base)) {
            Pair pair(path);
            if (!pair.opened()) {
                EXPECT_TRUE(pair.neither_opened());
                break;
            }
            for (const std::string& name : order) {
                const Outcome expected = pair.reference(name);
                ASSERT_EQ(pair.indexed(name), expected) << "request " << printable(name);
            }
        }
    }
}

// The table above must reach each rule it stands for, or it proves nothing.
TEST(NameIndex, TheTableMeetsEveryRule) {
    TempDir dir;
    // The record minizip's walk finds, or -1.
    auto record = [&](const std::string& zip, const std::string& name) {
        const std::string path = dir.file("rule.zip");
        pakton_test::write_file(path, zip);
        Pair pair(path);
        const Outcome o = pair.reference(name);
        return o.found ? static_cast<long>(o.record) : -1L;
    };
    const std::string mixed = numbered(kMixedNames).bytes();
    EXPECT_EQ(record(mixed, "A.txt"), 0);  // the first of three alike
    EXPECT_EQ(record(mixed, "b/c.txt"), 3);
    EXPECT_EQ(record(mixed, "DIR\\FILE"), 7);
    EXPECT_EQ(record(mixed, "\xc3\xa4.TXT"), 8);
    EXPECT_EQ(record(mixed, "\xc3\x84.txt"), 9);  // bytes from 0x80 on are not folded
    EXPECT_EQ(record(mixed, "@[`{"), 10);
    EXPECT_EQ(record(mixed, "@[@{"), -1);  // nor are the neighbours of the letters
    EXPECT_EQ(record(mixed, "@[`["), -1);
    EXPECT_EQ(record(mixed, "@"), -1);
    EXPECT_EQ(record(mixed, ""), 12);
    const std::string longs = numbered(kLongNames).bytes();
    EXPECT_EQ(record(longs, name_of(255, 'x')), 0);
    EXPECT_EQ(record(longs, name_of(255, 'y')), -1);  // a 256-byte name never matches
    EXPECT_EQ(record(longs, name_of(256, 'x')), -1);  // nor does a 256-byte request
    EXPECT_EQ(record(longs, name_of(100, 'v')), 3);   // the part before a NUL does
    EXPECT_EQ(record(longs, name_of(255, 'u')), 4);
    EXPECT_EQ(record(longs, name_of(256, 't')), -1);
    const std::string nuls = numbered(kNulNames).bytes();
    EXPECT_EQ(record(nuls, "abc"), 0);
    EXPECT_EQ(record(nuls, ""), 2);
    EXPECT_EQ(record(nuls, "x"), 6);
    EXPECT_EQ(record(nuls, std::string("abc\0zzz", 7)), 0);
    const std::string damaged = with_bytes(mixed, central_record(mixed, 5), "PK\x01\x09");
    EXPECT_EQ(record(damaged, "b/c.txt"), 3);
    EXPECT_EQ(record(damaged, "last"), -1);
    EXPECT_EQ(record(damaged, "b/c.txt"), 3);
    ZipBuilder ffff = numbered(kMixedNames);
    ffff.entry_count(0xFFFF);
    EXPECT_EQ(record(ffff.bytes(), "last"), 15);
    ZipBuilder fewer = numbered(kMixedNames);
    fewer.entry_count(6);
    EXPECT_EQ(record(fewer.bytes(), "dir/file"), -1);
}

// Growing the index can run out of memory at any of its allocations; each
// such lookup still gives minizip's outcome, and so does every later one.
TEST(NameIndex, OutOfMemoryWhileGrowing) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("n/" + std::to_string(i * 7919 % 1000));
    const std::string path = dir.file("a.zip");
    pakton_test::write_file(path, numbered(names).bytes());
    std::vector<std::string> order = {names[150], names[3], "missing", names[199], names[0]};
    for (int i = 0; i < 200; i += 13) order.push_back(names[i]);
    int fired = 0;
    for (long fail_at = 0;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        Pair pair(path);
        ASSERT_TRUE(pair.opened());
        long countdown = fail_at;
        bool fired_here = false;
        for (const std::string& name : order) {
            const Outcome expected = pair.reference(name);
            bool failed = false;
            ASSERT_EQ(pair.indexed_failing(name, &countdown, &failed), expected) << name;
            fired_here = fired_here || failed;
        }
        for (const std::string& name : order) ASSERT_EQ(pair.indexed(name), pair.reference(name));
        if (!fired_here) break;
        ++fired;
    }
    EXPECT_GT(fired, 3);  // the index grew several times on the way
}

// A run of lookups reads each record about once: after a walk to the end, a
// lookup costs the same few host calls wherever its entry stands.
TEST(NameIndex, HostCallsDoNotGrowWithThePositionOfTheEntry) {
    TempDir dir;
    const size_t kCount = 3000;
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) names.push_back("entries/" + std::to_string(i) + ".txt");
    const std::string path = dir.file("many.zip");
    pakton_test::write_file(path, numbered(names).bytes());
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    char buffer[64];
    unsigned long all_in_order;
    {
        HostCalls calls;
        for (size_t i = 0; i < kCount; ++i) reader->ExtractData(names[i], buffer, sizeof buffer);
        all_in_order = calls.total();
    }
    // minizip alone needs about 95 calls per record walked: n^2 / 2 records.
    EXPECT_LT(all_in_order, 400 * kCount);
    for (size_t i : {size_t(0), kCount / 2, kCount - 1}) {
        HostCalls calls;
        EXPECT_EQ(reader->ExtractData(names[i], buffer, sizeof buffer),
                  ("entry " + std::to_string(i)).size());
        EXPECT_LT(calls.total(), 400u) << "entry " << i;
    }
    HostCalls missing;
    EXPECT_THROW(reader->ExtractData("missing", buffer, sizeof buffer), ZipException);
    EXPECT_EQ(missing.total(), 0u);  // the whole list has been seen
}

// What the reader reports for one request: the bytes, or "! " and the message.
std::string extract(Unzipper& reader, const std::string& name) {
    const pakton_test::Outcome o = pakton_test::extract_data(reader, name, 4096);
    return o.ok ? o.bytes : "! " + o.message;
}

// Through the public reader: each request gives the entry minizip's walk
// finds, or "File not found in archive".
TEST(NameIndex, ReaderAnswersAsMinizipsWalk) {
    TempDir dir;
    const std::vector<std::string> base = requests();
    for (const ArchiveCase& a : archive_cases()) {
        SCOPED_TRACE(a.label);
        const std::string path = dir.file("a.zip");
        pakton_test::write_file(path, a.make());
        unzFile reference = unzOpen64(path.c_str());
        if (reference == nullptr) continue;  // the reader refuses it as well (reader tests)
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        for (const std::vector<std::string>& order : {orders(base)[2], orders(base)[1]})
            for (const std::string& name : order) {
                const Outcome expected =
                    outcome_of(reference, reference_locate(reference, name.c_str()));
                EXPECT_EQ(extract(*reader, name),
                          expected.found ? expected.content : std::string("! ") + kNotFound)
                    << "request " << printable(name);
            }
        unzClose(reference);
    }
    pakton_test::expect_host_clean();
}

// An entry left open by a failed read is closed by the next open step,
// whether the next lookup is answered by the index or by a walk.
TEST(NameIndex, EntryLeftOpenByAFailureAndLookupsFromTheIndex) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("good.txt", "still readable\n");
    zip.add("bad.bin", std::string(5000, 'b')).data = std::string("\xff\xff\xff\xff", 4);
    zip.add("later.txt", "later\n");
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(zip.write(path));
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    const std::string read_error = "! Error while reading file from archive.";
    EXPECT_EQ(extract(*reader, "bad.bin"), read_error);           // walked
    EXPECT_EQ(extract(*reader, "good.txt"), "still readable\n");  // from the index
    EXPECT_EQ(extract(*reader, "BAD.BIN"), read_error);           // from the index
    EXPECT_EQ(extract(*reader, "later.txt"), "later\n");          // walked on
    EXPECT_EQ(extract(*reader, "bad.bin"), read_error);
    EXPECT_EQ(extract(*reader, "nothing"), std::string("! ") + kNotFound);
    EXPECT_EQ(extract(*reader, "good.txt"), "still readable\n");
    reader.reset();
    pakton_test::expect_host_clean();
}

// minizip reads a failed one-byte host read as a short value, so a failing
// host read, seek or tell can change the outcome of the call it happens in,
// as it does minizip's own walk; the index must keep it from changing any
// later one: what a walk read is trusted only once read again alike.
void expect_faults_change_only_their_call(const std::string& path,
                                          const std::vector<std::string>& run) {
    std::vector<std::string> clean;
    unsigned long calls_of_a_clean_run;
    {
        HostCalls calls;
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        for (const std::string& name : run) clean.push_back(extract(*reader, name));
        calls_of_a_clean_run = calls.total();
    }
    const unsigned mask = DORANE_MASK(DORANE_OP_READ) | DORANE_MASK(DORANE_OP_SEEK) |
                          DORANE_MASK(DORANE_OP_TELL);
    unsigned long changed = 0;
    for (int kind : {DORANE_FAULT_REPORT, DORANE_FAULT_SHORT})
        for (unsigned long at = 0; at < calls_of_a_clean_run; ++at) {
            SCOPED_TRACE(testing::Message() << "fault kind " << kind << " at call " << at);
            HostCalls calls;
            dorane_InjectFault(mask, at, kind);
            boost::shared_ptr<Unzipper> reader;
            try {
                reader = Unzipper::OpenFile(path, "");
            } catch (const ZipException&) {
                continue;  // the fault hit the open
            }
            bool fired = dorane_FaultFired() != 0;
            for (size_t i = 0; i < run.size(); ++i) {
                const std::string got = extract(*reader, run[i]);
                const bool fires_here = !fired && dorane_FaultFired();
                fired = fired || fires_here;
                if (fires_here) {
                    changed += got != clean[i];
                } else {
                    EXPECT_EQ(got, clean[i]) << "request " << run[i];
                }
            }
            dorane_ClearFault();
            for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(extract(*reader, run[i]), clean[i]);
        }
    EXPECT_GT(changed, 0u);  // the sweep reached calls that matter
    pakton_test::expect_host_clean();
}

TEST(NameIndex, AHostFaultChangesOnlyTheCallItHappensIn) {
    TempDir dir;
    ZipBuilder zip = numbered(kMixedNames);
    zip.entry(1).central_extra = pakton_test::extra_field(0x5455, "12345");
    // Long comments spread the central directory over more than the reader
    // keeps in memory, so that walks and confirmations read from the host.
    for (size_t i = 2; i < zip.size(); i += 3) zip.entry(i).comment = std::string(60000, 'c');
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(zip.write(path));
    {
        // A walk to the end, its confirmation with a hit, a miss with the whole
        // list known, a hit.
        SCOPED_TRACE("out of order: long walks, confirmed by the next lookup");
        expect_faults_change_only_their_call(path, {"last", "a.txt", "missing", "B/C.TXT"});
    }
    {
        SCOPED_TRACE("in order: walks of one record, confirmed by the reader's own reading");
        // Walks of one record each, hits on the first name, and a walk on.
        expect_faults_change_only_their_call(path, {"a.txt", "A.TXT", "a.txt", "b/C.txt", "B/c.TXT",
                                                    "dir/", "dir/file"});
    }
}

}  // namespace
