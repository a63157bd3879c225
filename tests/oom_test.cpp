// Running out of memory. The k-th allocation of a chosen call fails with
// std::bad_alloc (failing_allocator.hpp); each workflow is swept over every
// allocation it makes (sweep.hpp). The failure must reach the caller as
// std::bad_alloc (or, where the host file service absorbs it, as that
// service's failure), leave no host handle or report and no memory behind,
// and leave any object that exists usable.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "entry_sources.hpp"
#include "extraction.hpp"
#include "failing_allocator.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_reader.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;

using pakton_test::FailingAllocations;
using pakton_test::SweepPoint;

// What a run ended in: "" for success, "bad_alloc", or the ZipException's
// text, stored into `outcome`, which should have room reserved so that the
// bookkeeping of live blocks does not count it. The allocations of f are the
// point's, or (without one) only counted.
void run_into(std::string& outcome, const std::function<void()>& f, const SweepPoint& point) {
    outcome.clear();
    point.arm();
    try {
        f();
    } catch (const std::bad_alloc& e) {
        outcome = typeid(e) == typeid(std::bad_alloc) ? "bad_alloc" : "another allocation failure";
    } catch (const ZipException& e) {
        point.disarm();
        outcome = e.what();
    }
    point.disarm();
}

std::string outcome_of(const std::function<void()>& f, long fail_at, size_t* calls) {
    std::string outcome;
    FailingAllocations a(fail_at);
    try {
        f();
    } catch (const std::bad_alloc&) {
        outcome = "bad_alloc";
    } catch (const ZipException& e) {
        a.stop();
        outcome = e.what();
    }
    a.stop();
    *calls = a.count();
    return outcome;
}

// Larger than any block AddFile and AddFrom may take: they work in pieces.
const size_t kFileSize = 123457;

struct Workflow {
    const char* name;
    // The call under test. `setup` runs first, outside the count, and
    // `check` after every run, with its outcome.
    std::function<void(TempDir&)> setup;
    std::function<void(const std::string& archive, const std::string& disk)> call;
    std::function<void(TempDir&, const std::string&)> check;
    std::vector<std::string> host_failures;  // where the host absorbs the failure
    long host_handles;                       // open between the runs
};

boost::shared_ptr<Zipper> g_writer;  // the writer AddFile and AddFrom run on
std::string g_content;               // what AddFrom's source hands out

std::string content() {
    std::string s(kFileSize, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::vector<std::string> names_in(const std::string& archive) {
    return pakton_test::central_names(pakton_test::parse_zip(pakton_test::read_file(archive)));
}

std::string extract(const std::string& archive, const std::string& name, size_t capacity) {
    boost::shared_ptr<Unzipper> r = Unzipper::OpenFile(archive, "");
    return pakton_test::extract(*r, name, capacity);
}

std::vector<Workflow> workflows() {
    std::vector<Workflow> w;
    w.push_back({"CreateZipFile",
                 nullptr,
                 [](const std::string& archive, const std::string&) {
                     boost::shared_ptr<Zipper> z = Zipper::CreateZipFile(archive, "");
                     EXPECT_EQ(z.use_count(), 1);
                 },
                 [](TempDir& d, const std::string& outcome) {
                     // Whatever happened, a new writer works.
                     if (outcome.empty()) return;
                     boost::shared_ptr<Zipper> z = Zipper::CreateZipFile(d.file("archive.zip"), "");
                     z->AddData("x", 1, "x", true);
                     z.reset();
                     EXPECT_EQ(extract(d.file("archive.zip"), "x", 2), "x");
                 },
                 {"Cannot create file."},
                 0});
    w.push_back({"OpenFile",
                 [](TempDir& d) {
                     boost::shared_ptr<Zipper> z = Zipper::CreateZipFile(d.file("archive.zip"), "");
                     z->AddData("old", 3, "old", false);
                 },
                 [](const std::string& archive, const std::string&) {
                     boost::shared_ptr<Unzipper> r = Unzipper::OpenFile(archive, "");
                     EXPECT_EQ(r.use_count(), 1);
                 },
                 [](TempDir& d, const std::string&) {
                     EXPECT_EQ(extract(d.file("archive.zip"), "old", 4), "old");
                 },
                 {"Cannot open file."},
                 0});
    // The writer goes on working; the entry is there when the call
    // succeeded, and nothing of it otherwise: every allocation comes before
    // the first write.
    const auto check_added = [](TempDir& d, const std::string& outcome) {
        g_writer->AddData("after", 5, "after", false);
        g_writer.reset();
        EXPECT_EQ(extract(d.file("archive.zip"), "after", 6), "after");
        if (outcome.empty()) {
            EXPECT_TRUE(extract(d.file("archive.zip"), "file", kFileSize + 1) == content());
        } else {
            EXPECT_EQ(names_in(d.file("archive.zip")), std::vector<std::string>{"after"});
        }
    };
    w.push_back({"AddFile",
                 [](TempDir& d) {
                     pakton_test::write_file(d.file("disk.txt"), content());
                     g_writer = Zipper::CreateZipFile(d.file("archive.zip"), "");
                 },
                 [](const std::string&, const std::string& disk) {
                     g_writer->AddFile(disk, "file");
                 },
                 check_added,
                 {},
                 1});
    for (bool store : {false, true}) {
        w.push_back({store ? "AddFrom stored" : "AddFrom deflated",
                     [](TempDir& d) {
                         g_content = content();
                         g_writer = Zipper::CreateZipFile(d.file("archive.zip"), "");
                     },
                     [store](const std::string&, const std::string&) {
                         pakton_test::StringSource source(g_content);
                         g_writer->AddFrom(source, "file", store);
                     },
                     check_added,
                     {},
                     1});
    }
    return w;
}

bool host_absorbed(const Workflow& w, const std::string& outcome) {
    for (const std::string& m : w.host_failures)
        if (outcome == m) return true;
    // AddFile's open, when the host cannot allocate its handle.
    const std::string prefix = "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";
    return std::string(w.name) == "AddFile" && outcome.compare(0, prefix.size(), prefix) == 0;
}

TEST(OutOfMemory, EveryAllocationOfEveryWorkflowFailsInTurn) {
#if defined(_WIN32)
    // The DLL takes operator new from libstdc++'s DLL: a replacement in this
    // program does not reach it.
    GTEST_SKIP() << "operator new cannot be replaced across DLLs";
#endif
    for (const Workflow& w : workflows()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string archive = dir.file("archive.zip"), disk = dir.file("disk.txt");
        // Two clean runs: the first may make one-time allocations in the
        // libraries underneath; the second gives the count.
        size_t calls = 0;
        for (int warm = 0; warm < 2; ++warm) {
            if (w.setup) w.setup(dir);
            ASSERT_EQ(outcome_of([&] { w.call(archive, disk); }, -1, &calls), "");
            w.check(dir, "");
        }
        ASSERT_GT(calls, 0u);
        ASSERT_LE(calls, FailingAllocations::kKeptSizes);
        std::vector<size_t> sizes;
        for (size_t k = 0; k < calls; ++k) sizes.push_back(FailingAllocations::size_of(k));

        pakton_test::AllocationFaults faults;
        const unsigned long swept = pakton_test::sweep(faults, [&](const SweepPoint& p) {
            const size_t k = p.index();
            SCOPED_TRACE(k < calls ? std::to_string(sizes[k]) + " bytes" : "the clean run");
            if (w.setup) w.setup(dir);
            std::string outcome;
            outcome.reserve(1024);
            run_into(
                outcome, [&] { w.call(archive, disk); }, p);
            EXPECT_TRUE(outcome == "bad_alloc" || outcome.empty() || host_absorbed(w, outcome))
                << "ended in \"" << outcome << "\"";
            const dorane_Counters host = pakton_test::host_counters();
            EXPECT_EQ(host.open_handles, w.host_handles) << "a host handle is open";
            EXPECT_EQ(host.live_reports, 0) << "a host report was not disposed of";
            // pakton's own allocations pass the failure on unchanged: the
            // factories' object (the first allocation) and ownership record
            // (the last); every allocation of the adding calls but the
            // host's for the disk file.
            const bool factory = w.host_handles == 0;  // CreateZipFile, OpenFile
            if (k < calls && (factory ? k == 0 || k + 1 == calls : !host_absorbed(w, outcome))) {
                EXPECT_EQ(outcome, "bad_alloc");
            }
            if (k == calls) {
                EXPECT_EQ(outcome, "");
            }
            w.check(dir, outcome);
        });
        EXPECT_EQ(swept, calls);
        if (w.host_handles != 0) {
            EXPECT_LT(*std::max_element(sizes.begin(), sizes.end()), kFileSize)
                << "a block as large as the content";
        }
    }
}

}  // namespace
