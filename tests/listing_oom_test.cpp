// Running out of memory in the calls that read the central directory and
// the sink extractions (EntryNames, EntrySize, Entries, ExtractTo,
// ExtractEntryTo): every allocation of each call fails in turn (failing_allocator.hpp, sweep.hpp). The failure
// must reach the caller as std::bad_alloc, return nothing partial, leave no
// memory, host handle or report behind, and leave the reader answering
// right afterwards.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "failing_allocator.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using pakton_test::FailingAllocations;
using pakton_test::SweepPoint;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;

// Enough entries that the listing and the index grow several times, a
// long name, and an entry whose size is in its Zip64 field.
std::vector<std::string> names() {
    std::vector<std::string> n;
    for (int i = 0; i < 200; ++i) n.push_back("entry" + std::to_string(i));
    n.push_back(std::string(3000, 'L'));
    n.push_back("zip64");
    return n;
}

std::string archive_bytes() {
    ZipBuilder zip;
    for (const std::string& name : names()) {
        ZipEntry& e = zip.add(name, name.substr(0, 5));
        e.zip64_sizes = name == "zip64";
    }
    return zip.bytes();
}

// Compares what it is handed with the content expected, allocating
// nothing.
class ComparingSink : public qarv::pakton_ns::EntrySink {
public:
    explicit ComparingSink(const char* expected) : expected_(expected), at_(0), right_(true) {}
    void Write(const char* data, unsigned int size) override {
        right_ = right_ && at_ + size <= strlen(expected_) &&
                 memcmp(expected_ + at_, data, size) == 0;
        at_ += size;
    }
    bool whole() const { return right_ && at_ == strlen(expected_); }

private:
    const char* expected_;
    size_t at_;
    bool right_;
};

struct Call {
    const char* name;
    // Runs on the reader; true when it gave the right result.
    std::function<bool(Unzipper&)> run;
};

const std::vector<Call>& calls() {
    static const std::vector<Call> c = {
        {"EntryNames", [](Unzipper& r) { return r.EntryNames() == names(); }},
        {"EntrySize of the long name",
         [](Unzipper& r) { return r.EntrySize(std::string(3000, 'l')) == 5; }},
        {"EntrySize of the Zip64 entry", [](Unzipper& r) { return r.EntrySize("ZIP64") == 5; }},
        {"Entries",
         [](Unzipper& r) {
             const std::vector<qarv::pakton_ns::EntryInfo> e = r.Entries();
             return e.size() == names().size() && e.back().name == "zip64" && e.back().size == 5;
         }},
        {"ExtractTo of the long name",
         [](Unzipper& r) {
             ComparingSink sink("LLLLL");
             r.ExtractTo(std::string(3000, 'l'), sink);
             return sink.whole();
         }},
        {"ExtractEntryTo of the Zip64 entry",
         [](Unzipper& r) {
             ComparingSink sink("zip64");
             r.ExtractEntryTo(static_cast<unsigned>(names().size() - 1), sink);
             return sink.whole();
         }},
    };
    return c;
}

TEST(ListingOutOfMemory, EveryAllocationOfEachCallFailsInTurn) {
#if defined(_WIN32)
    // The DLL takes operator new from libstdc++'s DLL: a replacement in this
    // program does not reach it.
    GTEST_SKIP() << "operator new cannot be replaced across DLLs";
#endif
    TempDir dir;
    const std::string path = dir.file("a.zip");
    pakton_test::write_file(path, archive_bytes());
    for (const Call& call : calls()) {
        for (bool listed_first : {false, true}) {
            SCOPED_TRACE(std::string(call.name) + (listed_first ? " after a listing" : ""));
            const auto prepared = [&] {
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                if (listed_first) reader->EntryNames();
                return reader;
            };
            size_t allocations = 0;
            {
                boost::shared_ptr<Unzipper> reader = prepared();
                FailingAllocations counting(-1);
                ASSERT_TRUE(call.run(*reader));
                counting.stop();
                allocations = counting.count();
            }
            pakton_test::AllocationFaults faults;
            const unsigned long swept = pakton_test::sweep(faults, [&](const SweepPoint& p) {
                boost::shared_ptr<Unzipper> reader = prepared();
                bool right = false;
                const char* outcome = "";
                p.arm();
                try {
                    right = call.run(*reader);
                } catch (const std::bad_alloc& e) {
                    outcome = typeid(e) == typeid(std::bad_alloc) ? "bad_alloc" : "another";
                } catch (const ZipException& e) {
                    outcome = "a ZipException";
                    p.disarm();
                    ADD_FAILURE() << e.what();
                }
                p.disarm();
                if (*outcome == '\0') {
                    EXPECT_TRUE(right) << "a wrong result";
                } else {
                    EXPECT_STREQ(outcome, "bad_alloc");
                }
                // The same reader answers right afterwards.
                EXPECT_TRUE(call.run(*reader));
                reader.reset();
                pakton_test::expect_host_clean();
            });
            EXPECT_EQ(swept, allocations);
            std::printf("%s%s: %zu allocations\n", call.name,
                        listed_first ? " after a listing" : "", allocations);
        }
    }
}

// An end record that counts more entries than its directory can hold
// (46 bytes a record at least) makes the listings reserve no room for them:
// one record under a count of 0xFFFE, the most that is taken as it stands.
TEST(ListingOutOfMemory, ListingsReserveOnlyWhatTheDirectoryCanHold) {
#if defined(_WIN32)
    GTEST_SKIP() << "operator new cannot be replaced across DLLs";
#endif
    TempDir dir;
    const std::string path = dir.file("counted.zip");
    ZipBuilder z;
    z.add("only", "one entry");
    z.entry_count(0xFFFE);
    pakton_test::write_file(path, z.bytes());
    const std::vector<std::pair<const char*, std::function<size_t(Unzipper&)>>> listings = {
        {"EntryNames", [](Unzipper& r) { return r.EntryNames().size(); }},
        {"Entries", [](Unzipper& r) { return r.Entries().size(); }},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.first);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        FailingAllocations counting(-1);
        size_t listed = 0;
        try {
            listed = listing.second(*reader);
        } catch (const ZipException&) {
            // minizip's walk runs past the one record: nothing partial.
        }
        counting.stop();
        size_t largest = 0;
        for (size_t i = 0; i < counting.count() && i < FailingAllocations::kKeptSizes; ++i)
            largest = std::max(largest, FailingAllocations::size_of(i));
        EXPECT_LE(listed, 1u);
        EXPECT_LT(largest, 4096u) << "room reserved for the count";
    }
}

}  // namespace
