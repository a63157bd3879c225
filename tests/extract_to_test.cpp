// Extraction into a sink: a sink that throws at any piece gets its own
// exception back, the very object, and the reader goes on; every record is
// reached by its position, whatever its name, and a position past the last
// holds nothing.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

using qarv::pakton_ns::EntryInfo;
using qarv::pakton_ns::EntrySink;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

namespace {

using pakton_test::Outcome;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::expect_host_clean;
using pakton_test::extract;
using pakton_test::extract_entry_to;
using pakton_test::extract_to;
using pakton_test::thrown_by;

const char kNoEntryAtIndex[] = "No entry at that index in archive.";

// Exceptions that know whether they are the object the sink threw: each
// keeps the address it was made at, which a copy does not have.
class SinkError : public std::runtime_error {
public:
    SinkError() : std::runtime_error("the sink's own failure"), origin_(this) {}
    SinkError(const SinkError& other) : std::runtime_error(other), origin_(other.origin_) {}
    bool thrown_object() const { return origin_ == this; }

private:
    const SinkError* origin_;
};

class SinkZipException : public ZipException {
public:
    // One of the reader's own texts: it must not be taken for the reader's.
    SinkZipException() : ZipException(pakton_test::kReadEntryError), origin_(this) {}
    SinkZipException(const SinkZipException& other) : ZipException(other), origin_(other.origin_) {}
    bool thrown_object() const { return origin_ == this; }

private:
    const SinkZipException* origin_;
};

// Keeps what it is handed, and throws at piece number `fail_at` after
// keeping it.
class ThrowingSink : public EntrySink {
public:
    ThrowingSink(std::function<void()> thrower, unsigned fail_at)
        : thrower_(std::move(thrower)), fail_at_(fail_at) {}
    void Write(const char* data, unsigned int size) override {
        bytes.append(data, size);
        if (pieces++ == fail_at_) thrower_();
    }
    std::string bytes;
    unsigned pieces = 0;

private:
    std::function<void()> thrower_;
    unsigned fail_at_;
};

struct Kind {
    const char* name;
    std::function<void()> thrower;
    // What the caller caught is the thrown object, unchanged: "" or what is
    // wrong.
    std::function<std::string(const std::function<void(ThrowingSink&)>&, ThrowingSink&)> catches;
};

template <class E>
std::string caught_as_thrown(const std::function<void(ThrowingSink&)>& call, ThrowingSink& sink) {
    try {
        call(sink);
    } catch (const E& e) {
        if (typeid(e) != typeid(E)) return std::string("caught as ") + typeid(e).name();
        if (!e.thrown_object()) return "a copy came out, not the thrown object";
        return "";
    } catch (const std::exception& e) {
        return std::string("another exception came out: ") + e.what();
    }
    return "nothing came out";
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"std::runtime_error", [] { throw SinkError(); }, caught_as_thrown<SinkError>},
        {"ZipException", [] { throw SinkZipException(); }, caught_as_thrown<SinkZipException>},
    };
    return k;
}

struct Target {
    const char* label;
    const char* name;
    std::string content;
    unsigned at;  // its position in the archive
};

// The reader's ways to an entry: minizip's copy of a deflated entry, stored
// data read straight, and minizip's copy where the reader checks the size
// and CRC-32 (the Zip64 placeholder), each in several pieces.
std::vector<Target> targets() {
    return {
        {"deflated", "deflated.txt", pakton_test::words(400000, 1), 1},
        {"stored, read straight", "stored.bin", pakton_test::noise(300000, 2), 2},
        {"deflated, size in a Zip64 field", "zip64.txt", pakton_test::words(300000, 3), 3},
        {"stored, size in a Zip64 field", "zip64.bin", pakton_test::noise(300000, 4), 4},
    };
}

std::string sink_archive() {
    ZipBuilder zip;
    zip.add("good.txt", "good");
    for (const Target& t : targets()) {
        ZipEntry& e = zip.add(t.name, t.content, t.label[0] == 's' ? 0 : 8);
        e.zip64_sizes = std::string(t.label).find("Zip64") != std::string::npos;
    }
    return zip.bytes();
}

TEST(ExtractTo, ASinkThatThrowsAtAnyPieceGetsItsOwnExceptionAndTheReaderGoesOn) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    pakton_test::write_file(path, sink_archive());
    for (const Target& t : targets()) {
        for (bool by_position : {false, true}) {
            for (const Kind& kind : kinds()) {
                SCOPED_TRACE(std::string(t.label) +
                             (by_position ? ", by position, " : ", by name, ") + kind.name);
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                const std::function<void(ThrowingSink&)> extract_into = [&](ThrowingSink& sink) {
                    if (by_position) reader->ExtractEntryTo(t.at, sink);
                    else reader->ExtractTo(t.name, sink);
                };
                ThrowingSink whole(kind.thrower, ~0u);
                extract_into(whole);
                ASSERT_TRUE(whole.bytes == t.content);
                ASSERT_GE(whole.pieces, 3u);  // a first, a middle and a last
                for (unsigned k = 0; k < whole.pieces; ++k) {
                    SCOPED_TRACE("throwing at piece " + std::to_string(k));
                    ThrowingSink sink(kind.thrower, k);
                    EXPECT_EQ(kind.catches(extract_into, sink), "");
                    EXPECT_EQ(sink.pieces, k + 1) << "pieces handed over after the throw";
                    EXPECT_TRUE(t.content.compare(0, sink.bytes.size(), sink.bytes) == 0);
                    // The same entry, whole, and another one.
                    const Outcome again = extract_to(*reader, t.name);
                    EXPECT_TRUE(again.ok && again.bytes == t.content) << again;
                    EXPECT_EQ(extract(*reader, "good.txt", 5), "good");
                }
                // Released right after a throw.
                ThrowingSink last(kind.thrower, whole.pieces - 1);
                EXPECT_EQ(kind.catches(extract_into, last), "");
                EXPECT_NO_THROW(reader.reset());
                expect_host_clean();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Every record by its position.

struct Record {
    std::string name;
    std::string content;
    bool store;
};

struct PositionCase {
    const char* label;
    std::vector<Record> records;
    bool by_pakton;  // written by Zipper (names up to a NUL), else laid out by ZipBuilder
    // Requests by name and the content each finds: the first match.
    std::vector<std::pair<std::string, std::string>> by_name;
};

std::vector<PositionCase> position_cases() {
    return {
        {"duplicates and names alike but for case, written by pakton",
         {{"same", "1", false},
          {"other", "22", true},
          {"same", "333", false},
          {"case/a.txt", "lower", true},
          {"case/A.txt", "upper", false}},
         true,
         {{"same", "1"}, {"SAME", "1"}, {"case/A.txt", "lower"}}},
        {"names with a NUL byte, a folder, an empty name",
         {{std::string("cut\0hidden", 10), "nul", true},
          {"cut", "plain", false},
          {"folder/", "", true},
          {"", "nameless", false},
          {std::string(3000, 'L'), "long", false}},
         false,
         {{"cut", "nul"}, {std::string(3000, 'l'), "long"}}},
    };
}

std::string position_archive(const PositionCase& c, const TempDir& dir) {
    if (!c.by_pakton) {
        ZipBuilder zip;
        for (const Record& r : c.records) zip.add(r.name, r.content, r.store ? 0 : 8);
        return zip.bytes();
    }
    const std::string path = dir.file("written.zip");
    {
        boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(path, "");
        for (const Record& r : c.records)
            writer->AddData(r.content.data(), static_cast<unsigned>(r.content.size()), r.name,
                            r.store);
    }
    return pakton_test::read_file(path);
}

TEST(ExtractEntryTo, ReachesEveryRecordWhateverItsNameInAnyOrder) {
    for (const PositionCase& c : position_cases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("a.zip");
        pakton_test::write_file(path, position_archive(c, dir));
        const unsigned n = static_cast<unsigned>(c.records.size());
        // Positions in order and backwards, each on a fresh reader and after
        // a listing or a lookup has read the directory.
        std::vector<unsigned> forwards, backwards;
        for (unsigned i = 0; i < n; ++i) {
            forwards.push_back(i);
            backwards.push_back(n - 1 - i);
        }
        enum Before { kNothing, kListing, kLookupOfTheLast };
        for (Before before : {kNothing, kListing, kLookupOfTheLast}) {
            for (const std::vector<unsigned>* order : {&forwards, &backwards}) {
                SCOPED_TRACE(std::string(order == &forwards ? "forwards" : "backwards") +
                             (before == kNothing   ? ""
                              : before == kListing ? ", after Entries"
                                                   : ", after a lookup"));
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                if (before == kListing) {
                    const std::vector<EntryInfo> entries = reader->Entries();
                    ASSERT_EQ(entries.size(), n);
                    for (unsigned i = 0; i < n; ++i) {
                        EXPECT_TRUE(entries[i].name == c.records[i].name) << i;
                    }
                }
                if (before == kLookupOfTheLast) {
                    reader->EntrySize(c.records.back().name);
                }
                for (unsigned i : *order) {
                    const Outcome o = extract_entry_to(*reader, i);
                    EXPECT_TRUE(o.ok && o.bytes == c.records[i].content) << i << ": " << o;
                }
                for (unsigned past : {n, n + 1, ~0u}) {
                    EXPECT_EQ(extract_entry_to(*reader, past).message, kNoEntryAtIndex) << past;
                }
                for (const auto& r : c.by_name) {
                    const Outcome o = extract_to(*reader, r.first);
                    EXPECT_TRUE(o.ok && o.bytes == r.second) << o;
                }
            }
        }
        expect_host_clean();
    }
}

}  // namespace
