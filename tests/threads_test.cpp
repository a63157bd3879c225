// Separate archive objects share nothing: threads that each write and read
// their own archives, a reader that threads share under the caller's mutex,
// and two readers of one file, all at once. Under ThreadSanitizer
// (scripts/tsan.sh) any data race inside the library or the host stand-in
// fails the run; everywhere else every byte read back is compared.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::thrown_by;

const int kThreads = 8;
const int kRounds = 3;

// Content of one entry, different for every thread, round and entry.
std::string content_of(int thread, int round, int entry) {
    const uint32_t seed = static_cast<uint32_t>(thread * 1000 + round * 10 + entry + 1);
    if (entry % 2 == 0) return pakton_test::noise(40000 + 1000 * entry, seed);
    std::string text;
    while (text.size() < 30000) text += "thread " + std::to_string(thread) + " line\n";
    return text;
}

const int kEntries = 3;  // two from memory (stored, deflated), one by AddFile

std::string entry_name(int entry) { return "entry" + std::to_string(entry); }

// The entry's bytes, in room for one more than expected.
std::string extract(Unzipper& reader, const std::string& name, size_t size) {
    return pakton_test::extract(reader, name, size + 1);
}

// One thread's own work: write an archive, let another thread release it
// (which finishes it), read it back both ways and compare.
void own_archives(const TempDir& dir, int thread, std::atomic<int>& mismatches) {
    for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::to_string(thread) + "-" + std::to_string(round);
        const std::string archive = dir.file("own" + tag + ".zip");
        const std::string disk = dir.file("disk" + tag);
        pakton_test::write_file(disk, content_of(thread, round, 2));
        boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(archive, "");
        for (int entry = 0; entry < 2; ++entry) {
            const std::string data = content_of(thread, round, entry);
            writer->AddData(data.data(), static_cast<unsigned>(data.size()), entry_name(entry),
                            entry == 0);
        }
        writer->AddFile(disk, entry_name(2));
        std::thread releaser([owner = std::move(writer)]() mutable { owner.reset(); });
        releaser.join();

        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
        for (int entry = 0; entry < kEntries; ++entry) {
            const std::string expected = content_of(thread, round, entry);
            if (extract(*reader, entry_name(entry), expected.size()) != expected) ++mismatches;
            const std::string out = dir.file("out" + tag);
            reader->ExtractFile(entry_name(entry), out);
            if (pakton_test::read_file(out) != expected) ++mismatches;
        }
    }
}

// An archive of kThreads entries, entry t holding content_of(t, 9, 0).
std::string shared_archive(const TempDir& dir) {
    const std::string path = dir.file("shared.zip");
    boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(path, "");
    for (int t = 0; t < kThreads; ++t) {
        const std::string data = content_of(t, 9, 0);
        writer->AddData(data.data(), static_cast<unsigned>(data.size()), entry_name(t), t % 2 == 0);
    }
    return path;
}

TEST(Threads, SeparateObjectsShareNothing) {
    TempDir dir;
    const std::string shared_path = shared_archive(dir);
    // Shared by all threads; the caller's mutex keeps its calls apart.
    boost::shared_ptr<Unzipper> shared = Unzipper::OpenFile(shared_path, "");
    std::mutex shared_lock;
    // Two readers of one file, each used by half of the threads under its
    // own mutex: the two objects run at the same time.
    boost::shared_ptr<Unzipper> twins[2] = {Unzipper::OpenFile(shared_path, ""),
                                            Unzipper::OpenFile(shared_path, "")};
    std::mutex twin_locks[2];

    std::atomic<int> mismatches(0);
    std::mutex errors_lock;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string error = thrown_by([&] {
                own_archives(dir, t, mismatches);
                for (int round = 0; round < kRounds; ++round) {
                    const int entry = (t + round) % kThreads;
                    const std::string expected = content_of(entry, 9, 0);
                    {
                        std::lock_guard<std::mutex> hold(shared_lock);
                        if (extract(*shared, entry_name(entry), expected.size()) != expected)
                            ++mismatches;
                    }
                    std::lock_guard<std::mutex> hold(twin_locks[t % 2]);
                    if (extract(*twins[t % 2], entry_name(entry), expected.size()) != expected)
                        ++mismatches;
                }
            });
            if (error.empty()) return;
            std::lock_guard<std::mutex> hold(errors_lock);
            errors.push_back("thread " + std::to_string(t) + ": " + error);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(errors, std::vector<std::string>());
    EXPECT_EQ(mismatches.load(), 0);
    shared.reset();
    twins[0].reset();
    twins[1].reset();
    pakton_test::expect_host_clean();
}

}  // namespace
