// pakton through its public interface, with the host stand-in's call count.
#include <string.h>

#include <memory>

#include "corpus.hpp"
#include "dorane_testing.h"
#include "pakton.hpp"
#include "workloads.hpp"

namespace bench {

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using qarv::pakton_ns::ZipException;

unsigned long host_calls() {
    dorane_Counters c;
    dorane_GetCounters(&c);
    unsigned long total = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) total += c.calls[op];
    return total;
}

// Counts the host calls of the timed loop, per iteration.
class CallCount {
public:
    explicit CallCount(benchmark::State& state) : state_(state) { dorane_ResetCalls(); }
    ~CallCount() {
        state_.counters["host_calls"] = benchmark::Counter(
            static_cast<double>(host_calls()), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
};

template <typename Body>
void guarded(benchmark::State& state, Body body) {
    try {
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
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
            unsigned got = unzipper->ExtractData(c.names[kLookupIndex], buffer, sizeof buffer);
            if (got != kSmallSize || memcmp(buffer, c.small[kLookupIndex].data(), got) != 0)
                state.SkipWithError("wrong content");
        }
    });
}

void extract_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
            for (size_t i = 0; i < kSmallCount; ++i)
                if (unzipper->ExtractData(c.names[i], buffer, sizeof buffer) != kSmallSize)
                    state.SkipWithError("short entry");
        }
    });
}

void extract_big(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
            if (unzipper->ExtractData(c.big_name, buffer.get(), kBigSize) != kBigSize)
                state.SkipWithError("short entry");
        }
    });
    if (memcmp(buffer.get(), c.big.data(), kBigSize) != 0) state.SkipWithError("wrong content");
}

void extract_deflated_64m(benchmark::State& state) { extract_big(state, corpus().big_deflated_zip); }
void extract_stored_64m(benchmark::State& state) { extract_big(state, corpus().big_stored_zip); }

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("out-pakton.bin");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.big_deflated_zip, "");
            unzipper->ExtractFile(c.big_name, out);
        }
    });
}

void write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-pakton.zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            for (size_t i = 0; i < kSmallCount; ++i)
                zipper->AddData(c.small[i].data(), kSmallSize, c.names[i], false);
        }
    });
}

void write_big(benchmark::State& state, bool store) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-pakton.zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            zipper->AddData(c.big.data(), kBigSize, c.big_name, store);
        }
    });
}

void write_stored_64m(benchmark::State& state) { write_big(state, true); }
void write_deflated_64m(benchmark::State& state) { write_big(state, false); }

void add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-pakton.zip");
    guarded(state, [&] {
        for (auto _ : state) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(out, "");
            zipper->AddFile(c.big_file, c.big_name);
        }
    });
}

}  // namespace

void register_pakton() {
    add("lookup_one", "pakton", lookup_one);
    add("extract_all_by_name", "pakton", extract_all_by_name);
    add("extract_deflated_64m", "pakton", extract_deflated_64m);
    add("extract_stored_64m", "pakton", extract_stored_64m);
    add("extract_file_64m", "pakton", extract_file_64m);
    add("write_10000_small", "pakton", write_10000_small);
    add("write_stored_64m", "pakton", write_stored_64m);
    add("write_deflated_64m", "pakton", write_deflated_64m);
    add("add_file_64m", "pakton", add_file_64m);
}

}  // namespace bench
