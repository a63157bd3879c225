// pakton through its public interface, with its host's call count. Built
// twice: over the dorane stand-in, and with PAKTON_BENCH_PLAIN_HOST against
// the copy of pakton over the plain host service (see CMakeLists.txt).
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "pakton.hpp"
#include "pakton_host.hpp"
#include "workloads.hpp"

#ifdef PAKTON_BENCH_PLAIN_HOST
// Each build gives its external function its own name, so both objects can be linked into one
// program without a duplicate definition. Both names are declared in workloads.hpp.
#  define PAKTON_REGISTER register_pakton_plain
#else
#  define PAKTON_REGISTER register_pakton
#endif

namespace bench {

namespace {

using qarv::pakton_ns::EntrySource;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using qarv::pakton_ns::ZipException;

// Counts the host calls of the timed loop, per iteration.
class CallCount {
public:
    explicit CallCount(benchmark::State& state) : state_(state), start_(host_calls()) {}
    // The report is made on destruction, so it is also made when an exception ends the loop.
    // kAvgIterations divides by the iteration count: 120 calls over 4 iterations show as 30.
    ~CallCount() {
        state_.counters["host_calls"] =
            benchmark::Counter(static_cast<double>(host_calls() - start_),
                               benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    // Host calls already made at construction. The host's count keeps running across workloads, so
    // only the difference belongs to this one.
    unsigned long start_;
};

// Runs body with its host calls counted. The try stands outside the timed loop, so the first
// ZipException ends the workload and its text becomes the reported error; other exceptions pass
// through.
template <typename Body>
void guarded(benchmark::State& state, Body body) {
    try {
        // Declared inside the try so that unwinding destroys it, and sets the counter, before the
        // handler runs.
        CallCount count(state);
        body();
    } catch (const ZipException& e) {
        state.SkipWithError(e.what());
    }
}

void lookup_one(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    guarded(state, [&] {
        for (auto _ : state) {
            // Opened inside the loop, so the time and the host calls cover the open and the
            // release as well as the lookup.
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
            unsigned got = unzipper->ExtractData(c.names[kLookupIndex], buffer, sizeof buffer);
            // The size is tested first, so memcmp runs only for a full kSmallSize bytes.
            if (got != kSmallSize || memcmp(buffer, c.small[kLookupIndex].data(), got) != 0)
                state.SkipWithError("wrong content");
        }
    });
}

// Open, look up a name that is not there: a walk of every record, the last
// one's extra field running past the end of the file in the damaged archive.
// Any ZipException is the outcome; finding the name is not.
void lookup_missing_in(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    std::string outcome;
    {
        // guarded does not fit here: the exception is the expected result of each iteration, so it
        // is caught inside the loop and the loop goes on.
        CallCount count(state);
        for (auto _ : state) {
            try {
                boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
                unzipper->ExtractData(c.missing_name, buffer, sizeof buffer);
                state.SkipWithError("found a name that is not there");
            } catch (const ZipException& e) {
                // Assigned only when the text differs, so a message that repeats costs a
                // comparison instead of a copy in the timed loop.
                if (outcome != e.what()) outcome = e.what();
            }
        }
    }
    state.SetLabel(outcome);
}

void lookup_missing(benchmark::State& state) { lookup_missing_in(state, corpus().many_zip); }
void lookup_damaged(benchmark::State& state) { lookup_missing_in(state, corpus().damaged_zip); }

// One reader serves all kSmallCount lookups of an iteration. The two callers differ only in the
// order of the names, which shows what the order costs.
void extract_all(benchmark::State& state, bool random) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
            for (size_t i = 0; i < kSmallCount; ++i)
                if (unzipper->ExtractData(c.names[random ? c.random_order[i] : i], buffer,
                                          sizeof buffer) != kSmallSize)
                    state.SkipWithError("short entry");
        }
    });
}

void extract_all_by_name(benchmark::State& state) { extract_all(state, false); }
void extract_all_random(benchmark::State& state) { extract_all(state, true); }

void extract_big(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    // Allocated once, before the loop, to keep the allocation out of the time.
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
            if (unzipper->ExtractData(c.big_name, buffer.get(), kBigSize) != kBigSize)
                state.SkipWithError("short entry");
        }
    });
    // Compared after the loop, so the comparison is not timed; it sees what the last iteration
    // left in the buffer.
    if (memcmp(buffer.get(), c.big.data(), kBigSize) != 0) state.SkipWithError("wrong content");
}

void extract_deflated_64m(benchmark::State& state) {
    extract_big(state, corpus().big_deflated_zip);
}
void extract_stored_64m(benchmark::State& state) { extract_big(state, corpus().big_stored_zip); }

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    // The implementation's name is part of the file name, so the two builds write different files:
    // out-pakton.bin and out-pakton_plain.bin.
    const std::string out = c.out(std::string("out-") + PAKTON_IMPLEMENTATION + ".bin");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.big_deflated_zip, "");
            unzipper->ExtractFile(c.big_name, out);
        }
    });
}

void write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out(std::string("write-") + PAKTON_IMPLEMENTATION + ".zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            // The last argument is the store flag, so false deflates these entries.
            for (size_t i = 0; i < kSmallCount; ++i)
                zipper->AddData(c.small[i].data(), kSmallSize, c.names[i], false);
        }
    });
}

void write_big(benchmark::State& state, bool store) {
    const Corpus& c = corpus();
    // The writing workloads of one build share this path, so they must not run at the same time.
    const std::string out = c.out(std::string("write-") + PAKTON_IMPLEMENTATION + ".zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            zipper->AddData(c.big.data(), kBigSize, c.big_name, store);
        }
    });
}

void write_stored_64m(benchmark::State& state) { write_big(state, true); }
void write_deflated_64m(benchmark::State& state) { write_big(state, false); }

// Differs from write_deflated_64m in that pakton reads the content from a disk file instead of
// taking it from memory.
void add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out(std::string("write-") + PAKTON_IMPLEMENTATION + ".zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            zipper->AddFile(c.big_file, c.big_name);
        }
    });
}

void open_writer(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out(std::string("write-") + PAKTON_IMPLEMENTATION + ".zip");
    guarded(state, [&] {
        // Creates an archive without entries and drops it at once, which leaves the fixed cost
        // that the other writing workloads also pay.
        for (auto _ : state) Zipper::CreateZipFile(out, "").reset();
    });
}

// Hands out total bytes, data over and over, as much as asked at a time.
class RepeatingSource : public EntrySource {
public:
    // Keeps the pointer without copying, so data must outlive the source. size must not be 0,
    // since Read takes a remainder by it.
    RepeatingSource(const char* data, size_t size, unsigned long long total)
        : data_(data), size_(size), left_(total), at_(0) {}
    // Returns 0 once total is used up. A piece stops at the end of data, so it can be shorter than
    // capacity: with size 4, total 10 and capacity 3 the pieces are 3, 1, 3, 1, 2, then 0.
    unsigned int Read(char* buffer, unsigned int capacity) override {
        size_t n = size_ - at_;
        if (n > capacity) n = capacity;
        if (n > left_) n = static_cast<size_t>(left_);
        memcpy(buffer, data_ + at_, n);
        // n never passes the end of data, so the sum is at most size_ and the remainder only turns
        // size_ into 0. This keeps at_ below size_ for the next call.
        at_ = (at_ + n) % size_;
        left_ -= n;
        return static_cast<unsigned int>(n);
    }

private:
    const char* data_;
    size_t size_;
    unsigned long long left_;
    size_t at_;
};

void add_from(benchmark::State& state, const char* data, size_t size, unsigned long long total,
              bool store) {
    const Corpus& c = corpus();
    const std::string out = c.out(std::string("write-") + PAKTON_IMPLEMENTATION + ".zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            // Made anew for each iteration because reading uses it up; a shared one would give
            // later iterations an empty entry.
            RepeatingSource source(data, size, total);
            zipper->AddFrom(source, c.big_name, store);
        }
    });
}

void add_from_stored_64m(benchmark::State& state) {
    // total equals size, so the data is handed out exactly once: the same bytes that
    // write_stored_64m passes from memory in one call.
    add_from(state, corpus().big.data(), kBigSize, kBigSize, true);
}
void add_from_deflated_64m(benchmark::State& state) {
    add_from(state, corpus().big.data(), kBigSize, kBigSize, false);
}
void add_from_zeros_1g(benchmark::State& state) {
    // One kFileChunk block repeated up to kHugeSize, so the whole input is never in memory. Being
    // static, it is built once, before the timed loop, and outlives the sources that point into
    // it.
    static const std::vector<char> zeros(kFileChunk, '\0');
    add_from(state, zeros.data(), zeros.size(), kHugeSize, false);
}

}  // namespace

// Only hands over function pointers; each workload fetches the corpus itself when it runs.
void PAKTON_REGISTER() {
    const char* const as = PAKTON_IMPLEMENTATION;
    add("lookup_one", as, lookup_one);
    add("lookup_missing", as, lookup_missing);
    add("lookup_damaged", as, lookup_damaged);
    add("extract_all_by_name", as, extract_all_by_name);
    add("extract_all_random", as, extract_all_random);
    add("extract_deflated_64m", as, extract_deflated_64m);
    add("extract_stored_64m", as, extract_stored_64m);
    add("extract_file_64m", as, extract_file_64m);
    add("write_10000_small", as, write_10000_small);
    add("write_stored_64m", as, write_stored_64m);
    add("write_deflated_64m", as, write_deflated_64m);
    add("add_file_64m", as, add_file_64m);
    add("open_writer", as, open_writer);
    add("add_from_stored_64m", as, add_from_stored_64m);
    add("add_from_deflated_64m", as, add_from_deflated_64m);
    add("add_from_zeros_1g", as, add_from_zeros_1g);
}

}  // namespace bench
