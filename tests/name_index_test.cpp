// The reader's name index against minizip's own lookup: every request of a
// table of archives (duplicates, case variants, long names, NUL bytes in
// names, damaged and miscounted directories) in several orders, compared
// outcome by outcome; growth that runs out of memory; the host calls a run of
// lookups costs; and the same requests through the public reader.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "end_records.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "failing_allocator.hpp"
#include "name_index.hpp"
#include "pakton.hpp"
#include "read_ahead_io.hpp"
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

// A stored name as minizip's walk reads it whole: up to its first NUL byte.
int read_whole_name(unzFile file, std::string* name) {
    std::vector<char> buffer(65536);
    unz_file_info64 info;
    const int err = unzGetCurrentFileInfo64(file, &info, buffer.data(),
                                            static_cast<uLong>(buffer.size()), nullptr, 0, nullptr,
                                            0);
    if (err == UNZ_OK) *name = std::string(buffer.data());  // terminated: the name is shorter
    return err;
}

// The lookup the reader made before it had an index: minizip's walk from the
// first record, after a reset when a failed read marked the current entry.
// minizip refuses requests of 256 bytes or more; for them, its walk with
// each name read whole and compared by the same rule.
int reference_locate(unzFile file, const char* name) {
    unz_file_pos current;
    if (unzGetFilePos(file, &current) != UNZ_OK) unzGoToFirstFile(file);
    if (strlen(name) < 256) return unzLocateFile(file, name, 2);
    const std::string wanted = name;
    int err = unzGoToFirstFile(file);
    while (err == UNZ_OK) {
        std::string stored;
        err = read_whole_name(file, &stored);
        if (err != UNZ_OK) break;
        if (stored.size() == wanted.size() &&
            std::equal(stored.begin(), stored.end(), wanted.begin(), [](char a, char b) {
                auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; };
                return fold(a) == fold(b);
            }))
            return UNZ_OK;
        err = unzGoToNextFile(file);
    }
    return err;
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
    name_of(257, 's'),
    name_of(4096, 'r'),
    name_of(65535, 'q'),
    name_of(4000, 'p') + std::string(1, '\0') + name_of(60000, 'p'),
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
    r.push_back(name_of(65536, 'q'));
    r.push_back(name_of(4000, 'P'));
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

// A reference handle and an indexed handle on the same archive file; with
// `held`, the indexed one reads through the reader's table over the archive
// file opened as the reader opens it (its end records read first, a small
// directory held), and the index takes names from the file's memory.
class Pair {
public:
    // The index's hash under a key made from *seed when given.
    explicit Pair(const std::string& path, bool held = false, const uint64_t* seed = nullptr)
        : reference_(unzOpen64(path.c_str())),
          indexed_(held ? open_held(path) : unzOpen64(path.c_str())),
          index_(seed != nullptr ? NameIndex(held ? &file_.archive() : nullptr, *seed)
                                 : NameIndex(held ? &file_.archive() : nullptr)) {
        if (held && indexed_ != nullptr) {
            EXPECT_EQ(file_.last_set(), shape_.first_record());
            index_.PeekAt(shape_.bias);
        }
    }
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

    // What the last lookup returned.
    int last_status() const { return last_status_; }

private:
    // The lookup, and the record it gives checked against minizip's reading
    // of the entry it made current.
    int locate(const std::string& name) {
        qarv::pakton_ns::EntryRecord got;
        const int status = index_.Locate(indexed_, name.c_str(), &got);
        last_status_ = status;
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

    unzFile open_held(const std::string& path) {
        qarv::pakton_ns::ArchiveFile& archive = file_.archive();
        if (!archive.Open(path.c_str())) return nullptr;
        EXPECT_TRUE(qarv::pakton_ns::read_shape(archive, &shape_));
        const uint64_t first = shape_.first_record();
        if (first < shape_.size && shape_.size - first <= qarv::pakton_ns::ArchiveFile::kHoldCap) {
            EXPECT_TRUE(archive.Hold(first, static_cast<uint32_t>(shape_.size - first)));
        }
        return unzOpen2(path.c_str(), qarv::pakton_ns::fill_read_ahead_filefunc(&table_, &file_));
    }

    qarv::pakton_ns::ReadAheadFile file_;
    qarv::pakton_ns::ArchiveShape shape_ = {};
    zlib_filefunc_def table_;
    unzFile reference_;
    unzFile indexed_;
    NameIndex index_;
    int last_status_ = UNZ_OK;
};

// A stdio table whose read number `fail_at` (counting every read) delivers
// nothing, or half of what it was asked for (`half`); its error callback says
// whether the last read came back short, as the reader's table does.
struct FaultyFile {
    FILE* file = nullptr;
    long reads = 0;
    long fail_at = -1;
    bool half = false;
    bool fired = false;
    bool last_failed = false;
};

voidpf ZCALLBACK faulty_open(voidpf opaque, const char* path, int) {
    FaultyFile* f = static_cast<FaultyFile*>(opaque);
    f->file = fopen(path, "rb");
    return f->file != nullptr ? f : nullptr;
}
uLong ZCALLBACK faulty_read(voidpf, voidpf stream, void* buf, uLong size) {
    FaultyFile* f = static_cast<FaultyFile*>(stream);
    uLong want = size;
    if (f->reads++ == f->fail_at) {
        f->fired = true;
        want = f->half ? size / 2 : 0;
    }
    const uLong got = static_cast<uLong>(fread(buf, 1, static_cast<size_t>(want), f->file));
    f->last_failed = got < size;
    return got;
}
uLong ZCALLBACK faulty_write(voidpf, voidpf, const void*, uLong) { return 0; }
long ZCALLBACK faulty_tell(voidpf, voidpf stream) {
    return ftell(static_cast<FaultyFile*>(stream)->file);
}
long ZCALLBACK faulty_seek(voidpf, voidpf stream, uLong offset, int origin) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                       : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                                                          : SEEK_END;
    return fseek(static_cast<FaultyFile*>(stream)->file, static_cast<long>(offset), whence) == 0
               ? 0
               : -1;
}
int ZCALLBACK faulty_close(voidpf, voidpf stream) {
    return fclose(static_cast<FaultyFile*>(stream)->file);
}
int ZCALLBACK faulty_error(voidpf, voidpf stream) {
    return static_cast<FaultyFile*>(stream)->last_failed ? 1 : 0;
}

unzFile open_faulty(const std::string& path, FaultyFile* f) {
    zlib_filefunc_def table = {faulty_open, faulty_read,  faulty_write, faulty_tell,
                               faulty_seek, faulty_close, faulty_error, f};
    return unzOpen2(path.c_str(), &table);
}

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
        for (bool held : {false, true})
            for (const std::vector<std::string>& order : orders(base)) {
                SCOPED_TRACE(held ? "names from the held directory" : "names from minizip");
                Pair pair(path, held);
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
    EXPECT_EQ(record(longs, name_of(255, 'y')), -1);  // a 256-byte name is compared whole
    EXPECT_EQ(record(longs, name_of(256, 'x')), -1);
    EXPECT_EQ(record(longs, name_of(256, 'Y')), 1);
    EXPECT_EQ(record(longs, name_of(100, 'v')), 3);  // the part before a NUL matches
    EXPECT_EQ(record(longs, name_of(255, 'u')), 4);
    EXPECT_EQ(record(longs, name_of(256, 't')), 5);
    EXPECT_EQ(record(longs, name_of(65535, 'Q')), 8);
    EXPECT_EQ(record(longs, name_of(4000, 'p')), 9);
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

// Two names of one hash: the index confirms each candidate by its name, so
// that neither hides the other, whichever comes first and however often.
TEST(NameIndex, NamesOfOneHashAreToldApart) {
    const uint64_t seed = 24;
    const NameIndex keyed(nullptr, seed);
    std::vector<std::pair<uint32_t, std::string>> hashed;
    for (int i = 0; i < 400000; ++i) {
        const std::string name = "c/" + std::to_string(i);
        hashed.push_back({keyed.Hash(name.c_str(), name.size()), name});
    }
    std::sort(hashed.begin(), hashed.end());
    std::string a, b;
    for (size_t i = 1; i < hashed.size() && a.empty(); ++i)
        if (hashed[i].first == hashed[i - 1].first) {
            a = hashed[i - 1].second;
            b = hashed[i].second;
        }
    ASSERT_FALSE(a.empty()) << "no two names of one hash among the candidates";
    TempDir dir;
    const std::string path = dir.file("a.zip");
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{a, b, upper(a), b}, std::vector<std::string>{b, "x", a, a}}) {
        pakton_test::write_file(path, numbered(names).bytes());
        for (const std::vector<std::string>& order :
             {std::vector<std::string>{a, b, upper(b), "missing", b, a},
              std::vector<std::string>{"missing", upper(b), a, b}}) {
            Pair pair(path, false, &seed);
            ASSERT_TRUE(pair.opened());
            for (const std::string& name : order) {
                const Outcome expected = pair.reference(name);
                EXPECT_EQ(pair.indexed(name), expected) << "request " << name;
            }
        }
    }
}

// The hash is keyed per index: names that share a hash in one index (made
// by whoever knows its key, or found among many) are spread in the others,
// so no archive's names make every reader's lookups read them all. Two
// indexes alive at once, and one made after another at the same address.
TEST(NameIndex, EachIndexHashesUnderAKeyOfItsOwn) {
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back("name/" + std::to_string(i));
    const auto hashes = [&](const NameIndex& index) {
        std::vector<uint32_t> h;
        for (const std::string& n : names) h.push_back(index.Hash(n.c_str(), n.size()));
        return h;
    };
    const NameIndex first, second;
    EXPECT_NE(hashes(first), hashes(second));
    std::vector<uint32_t> earlier;
    for (int round = 0; round < 2; ++round) {
        // Later by more than the coarsest clock's tick.
        if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::unique_ptr<NameIndex> index(new NameIndex);
        const std::vector<uint32_t> now = hashes(*index);
        if (round == 1) {
            EXPECT_NE(now, earlier);
        }
        earlier = now;
    }
    // Folding is part of the name, the key aside.
    EXPECT_EQ(first.Hash("Name/1", 6), first.Hash("NAME/1", 6));
    EXPECT_NE(first.Hash("name/1", 6), first.Hash("name/1", 5));
}

// Growing the index can run out of memory at any of its allocations; each
// such lookup still gives minizip's outcome, and so does every later one.
TEST(NameIndex, OutOfMemoryWhileGrowing) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("n/" + std::to_string(i * 7919 % 1000));
    const std::string path = dir.file("a.zip");
    std::vector<std::string> order = {names[150], names[3], "missing", names[199], names[0]};
    for (int i = 0; i < 200; i += 13) order.push_back(names[i]);
    // The table takes room for the end record's count at once; with a count
    // of 0, which minizip walks past, it grows on the way.
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "entries counted" : "a count of 0");
        ZipBuilder zip = numbered(names);
        if (!counted) zip.entry_count(0);
        pakton_test::write_file(path, zip.bytes());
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
            for (const std::string& name : order)
                ASSERT_EQ(pair.indexed(name), pair.reference(name));
            if (!fired_here) break;
            ++fired;
        }
        EXPECT_GE(fired, counted ? 2 : 6);  // the table's two blocks, and their growth
    }

    // A request of 256 bytes or more, which minizip's walk cannot answer,
    // comes back as kOutOfMemory instead, and the next one finds its entry.
    std::vector<std::string> longs;
    for (int i = 0; i < 40; ++i) longs.push_back(name_of(300 + 100 * (i % 3), 'a' + i % 26));
    longs.push_back(name_of(5000, 'k'));
    pakton_test::write_file(path, numbered(longs).bytes());
    int out_of_memory = 0;
    for (long fail_at = 0;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        Pair pair(path);
        ASSERT_TRUE(pair.opened());
        long countdown = fail_at;
        bool failed = false;
        const Outcome got = pair.indexed_failing(name_of(5000, 'K'), &countdown, &failed);
        const Outcome expected = pair.reference(name_of(5000, 'k'));
        ASSERT_TRUE(expected.found);
        if (!(got == expected)) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(pair.last_status(), NameIndex::kOutOfMemory);
            ++out_of_memory;
        }
        ASSERT_EQ(pair.indexed(name_of(5000, 'k')), expected);
        ASSERT_EQ(pair.indexed(longs[7]), pair.reference(longs[7]));
        if (!failed) break;
    }
    EXPECT_GT(out_of_memory, 3);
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

// The names minizip's walk reads, each whole up to a first NUL byte; false
// when a record in front of the end of the list cannot be read. An archive
// whose end record counts no entries, where no first record can be read, has
// none.
bool reference_names(unzFile file, std::vector<std::string>* names) {
    unz_global_info64 global;
    EXPECT_EQ(unzGetGlobalInfo64(file, &global), UNZ_OK);
    names->clear();
    int err = unzGoToFirstFile(file);
    if (err != UNZ_OK && global.number_entry == 0) return true;
    while (err == UNZ_OK) {
        std::string name;
        err = read_whole_name(file, &name);
        if (err != UNZ_OK) return false;
        names->push_back(name);
        err = unzGoToNextFile(file);
    }
    return err == UNZ_END_OF_LIST_OF_FILE;
}

const std::vector<std::string> kUntouched = {"untouched"};

// The listing gives every stored name in central-directory order, or fails
// with nothing given; either way the lookups after it are minizip's, and once
// the listing went to the end a miss reads nothing.
TEST(NameIndex, ListGivesEveryStoredNameAndFillsTheIndex) {
    TempDir dir;
    std::vector<ArchiveCase> cases = archive_cases();
    cases.push_back({"a record damaged in the middle", [] {
                         std::string zip = numbered(kMixedNames).bytes();
                         return with_bytes(zip, central_record(zip, 8) + 2, "\xff");
                     }});
    int listed_whole = 0, refused = 0;
    for (const ArchiveCase& a : cases) {
        SCOPED_TRACE(a.label);
        const std::string path = dir.file("a.zip");
        pakton_test::write_file(path, a.make());
        unzFile reference = unzOpen64(path.c_str());
        if (reference == nullptr) continue;
        std::vector<std::string> expected;
        const bool whole = reference_names(reference, &expected);
        FaultyFile f;
        unzFile file = open_faulty(path, &f);
        ASSERT_NE(file, nullptr);
        NameIndex index;
        // A lookup first, so that the listing meets a partly filled index.
        index.Locate(file, "dir/", nullptr);
        std::vector<std::string> listed = kUntouched;
        const int err = index.List(file, &listed);
        EXPECT_EQ(err == UNZ_OK, whole) << err;
        EXPECT_TRUE(listed == (whole ? expected : kUntouched));
        listed_whole += whole;
        refused += !whole;
        for (const std::string& name : requests()) {
            const long reads = f.reads;
            const Outcome got = outcome_of(file, index.Locate(file, name.c_str(), nullptr));
            const Outcome want = outcome_of(reference, reference_locate(reference, name.c_str()));
            ASSERT_EQ(got, want) << "request " << printable(name);
            if (whole && !got.found) {
                EXPECT_EQ(f.reads, reads) << "request " << printable(name);
            }
        }
        unzClose(file);
        unzClose(reference);
    }
    EXPECT_GE(refused, 3);
    EXPECT_GE(listed_whole, 8);
}

// Each read of a listing fails in turn, and then each allocation: the
// listing gives every name or nothing, and the next one every name.
TEST(NameIndex, AFailedListingGivesNothingAndTheNextOneAll) {
    TempDir dir;
    ZipBuilder zip = numbered(kMixedNames);
    zip.add(name_of(300, 'L'), "long");
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(zip.write(path));
    std::vector<std::string> expected;
    {
        unzFile reference = unzOpen64(path.c_str());
        ASSERT_NE(reference, nullptr);
        ASSERT_TRUE(reference_names(reference, &expected));
        unzClose(reference);
    }
    auto list_and_check = [&](unzFile file, NameIndex& index, const std::vector<std::string>& got,
                              int err) {
        EXPECT_TRUE(err == UNZ_OK ? got == expected : got == kUntouched) << err;
        std::vector<std::string> again;
        ASSERT_EQ(index.List(file, &again), UNZ_OK);
        EXPECT_TRUE(again == expected);
        for (size_t i = 0; i < expected.size(); ++i) {
            unz_file_pos pos;
            ASSERT_EQ(index.Locate(file, expected[i].c_str(), nullptr), UNZ_OK) << expected[i];
            ASSERT_EQ(unzGetFilePos(file, &pos), UNZ_OK);
            const size_t first = static_cast<size_t>(std::find_if(expected.begin(), expected.end(),
                                                                  [&](const std::string& n) {
                                                                      return upper(n) ==
                                                                             upper(expected[i]);
                                                                  }) -
                                                     expected.begin());
            EXPECT_EQ(pos.num_of_file, first) << expected[i];
        }
    };
    long failed_lists = 0;
    for (long at = 0;; ++at) {
        SCOPED_TRACE(testing::Message() << "read " << at);
        FaultyFile f;
        unzFile file = open_faulty(path, &f);
        ASSERT_NE(file, nullptr);
        f.fail_at = f.reads + at;
        NameIndex index;
        std::vector<std::string> listed = kUntouched;
        const int err = index.List(file, &listed);
        const bool fired = f.fired;
        f.fail_at = -1;
        failed_lists += err != UNZ_OK;
        list_and_check(file, index, listed, err);
        unzClose(file);
        if (!fired) break;
    }
    EXPECT_GT(failed_lists, 100);
    long thrown = 0;
    for (long at = 0;; ++at) {
        SCOPED_TRACE(testing::Message() << "allocation " << at);
        FaultyFile f;
        unzFile file = open_faulty(path, &f);
        ASSERT_NE(file, nullptr);
        NameIndex index;
        std::vector<std::string> listed = kUntouched;
        int err = UNZ_OK;
        pakton_test::FailingAllocations armed(at);
        try {
            err = index.List(file, &listed);
        } catch (const std::bad_alloc&) {
            err = UNZ_INTERNALERROR;
            ++thrown;
        }
        const bool fired = armed.fired();
        armed.stop();
        list_and_check(file, index, listed, err);
        unzClose(file);
        if (!fired) break;
    }
    // The list, its long name, the table, the buffer for long names. Under
    // Windows a std::string allocates inside the C++ runtime's DLL, whose
    // operator new is not this program's: the long name is not counted there.
#ifdef _WIN32
    EXPECT_GE(thrown, 3);
#else
    EXPECT_GE(thrown, 4);
#endif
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

// The index's own part of the rule above, whatever the read-ahead makes of
// the host's calls: each read minizip makes fails in turn (one-byte reads of
// header fields above all), for a table that tells minizip so. The lookup it
// happens in may change; no later one may, as minizip's walk from the first
// record would give it on a sound file.
TEST(NameIndex, AFailedReadChangesOnlyTheLookupItHappensIn) {
    TempDir dir;
    ZipBuilder zip = numbered(kMixedNames);
    for (size_t i = 0; i < zip.size(); i += 3) {
        zip.entry(i).central_extra = pakton_test::extra_field(0x5455, "12345");
        zip.entry(i).comment = "comment " + std::to_string(i);
    }
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(zip.write(path));
    // A walk to the end, hits from the cache, a miss, a walk of one record,
    // the first of duplicates.
    const std::vector<std::string> run = {"dir/", "b/C.txt", "A.TXT", "missing", "dir/file",
                                          "z",    "last",    "@[`{",  "a.txt"};
    std::vector<Outcome> expected;
    {
        Pair pair(path);
        ASSERT_TRUE(pair.opened());
        for (const std::string& name : run) expected.push_back(pair.reference(name));
    }
    long clean_reads;
    {
        FaultyFile f;
        unzFile file = open_faulty(path, &f);
        ASSERT_NE(file, nullptr);
        NameIndex index;
        for (const std::string& name : run) index.Locate(file, name.c_str(), nullptr);
        clean_reads = f.reads;
        unzClose(file);
    }
    long changed = 0;
    for (bool half : {false, true})
        for (long at = 0; at < clean_reads; ++at) {
            SCOPED_TRACE(testing::Message() << "read " << at << (half ? " half" : " empty"));
            FaultyFile f;
            f.fail_at = at;
            f.half = half;
            unzFile file = open_faulty(path, &f);
            if (file == nullptr) continue;  // the fault hit the open
            NameIndex index;
            for (size_t i = 0; i < run.size(); ++i) {
                const bool fired_before = f.fired;
                const Outcome got = outcome_of(file, index.Locate(file, run[i].c_str(), nullptr));
                if (f.fired && !fired_before) {
                    changed += !(got == expected[i]);
                } else {
                    ASSERT_EQ(got, expected[i]) << "request " << run[i];
                }
            }
            unzClose(file);
        }
    EXPECT_GT(changed, 0);  // the sweep reached reads that matter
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
