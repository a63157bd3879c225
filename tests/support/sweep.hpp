// The fault sweeps' driver. sweep() fails call k for k = 0, 1, 2, ..., each
// in a run of its own, until a run ends without reaching call k: that last
// run fails nothing, so it is the clean run, checked like the others.
//
//   for (const pakton_test::HostFault& f : pakton_test::kHostFaults) {
//       const unsigned long calls = pakton_test::sweep(f, [&](const pakton_test::SweepPoint& p) {
//           boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
//           p.arm();  // calls before this (a setup) are not swept
//           const Outcome o = extract_data(*reader, "a.txt", 100);
//           p.disarm();  // nor those after this (the checks)
//           if (!o.ok) EXPECT_EQ(o.message, kReadEntryError);  // a fixed message...
//           else EXPECT_EQ(o.bytes, "content");                 // ...or the right result
//       });
//       EXPECT_EQ(calls, clean.calls[f.op]);  // each call of a clean run failed once
//   }
//
// The run checks its outcome. After each run the driver checks that nothing
// is left over: no more file descriptors than before the run, nor what the
// fault source counts (HostFaults: host handles and reports;
// AllocationFaults of failing_allocator.hpp: blocks from operator new). The
// sweep stops at its first run that fails the test, so that one broken point
// is read alone, and every failure names its point ("read #3 (short)").
// Another fault source (a fake host) derives from Faults: the driver itself
// (sweep.cpp) needs only GoogleTest and files.cpp.
#ifndef PAKTON_TEST_SWEEP_HPP
#define PAKTON_TEST_SWEEP_HPP

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pakton_test {

// What a sweep fails: the k-th of its calls, counted from arm().
class Faults {
public:
    virtual ~Faults() = default;
    // Call k from now on fails (0 = the next one); a new arm() restarts the count.
    virtual void arm(unsigned long k) = 0;
    // Nothing fails from now on; fired() keeps its answer.
    virtual void disarm() = 0;
    virtual bool fired() const = 0;
    // The point's name in traces.
    virtual std::string name(unsigned long k) const = 0;
    // Before and after each run: left_over() is "" when nothing of what the
    // source counts is left over, otherwise what is.
    virtual void before_run() {}
    virtual std::string left_over() const { return ""; }
};

// A run's handle on its point. The run arms it where the swept calls begin
// (after any setup) and may disarm it where they end (before its checks);
// the driver disarms it after the run.
class SweepPoint {
public:
    SweepPoint(Faults& faults, unsigned long index) : faults_(faults), index_(index) {}
    unsigned long index() const { return index_; }
    // From here on call index() fails.
    void arm() const { faults_.arm(index_); }
    // From here on nothing fails.
    void disarm() const { faults_.disarm(); }
    bool fired() const { return faults_.fired(); }

private:
    Faults& faults_;
    unsigned long index_;
};

using SweepRun = std::function<void(const SweepPoint&)>;

// Runs run once per point, as above; returns the number of runs in which the
// fault fired, that is the number of calls swept.
unsigned long sweep(Faults& faults, const SweepRun& run);

// The stand-in's faults (sweep_host.cpp, on its test hooks).

// One kind of host fault: the calls of one operation, failing in one way.
// (HostFaults also takes a mask, for calls of several operations counted
// together.)
struct HostFault {
    int op;    // a dorane_Operation
    int kind;  // a dorane_FaultKind
};

// Every operation failing with a report; reads and writes also coming up short.
extern const HostFault kHostFaults[8];
// Writes whose bytes are dropped without a report, the failure reported by a
// later call of the handle: the next write (or the close), or the close.
extern const HostFault kLateWriteFaults[2];

// Host faults as a source for sweep().
class HostFaults : public Faults {
public:
    explicit HostFaults(HostFault fault) : mask_(1u << fault.op), kind_(fault.kind) {}
    // mask: DORANE_MASK of each operation whose calls are counted.
    HostFaults(unsigned mask, int kind) : mask_(mask), kind_(kind) {}
    void arm(unsigned long k) override;
    void disarm() override;
    bool fired() const override;
    std::string name(unsigned long k) const override;
    // No more open handles or live reports than before the run.
    void before_run() override;
    std::string left_over() const override;

private:
    unsigned mask_;
    int kind_;
    std::pair<long, long> before_;
};

// A full disk that takes a write whole or not at all (the stand-in's position
// limit): in the run of point k the disk is full from byte positions[k] on.
// The point after the last fails nothing.
class DiskFull : public HostFaults {
public:
    explicit DiskFull(std::vector<uint32_t> positions)
        : HostFaults(0, 0), positions_(std::move(positions)) {}
    void arm(unsigned long k) override;
    void disarm() override;
    bool fired() const override { return armed_ < positions_.size(); }
    std::string name(unsigned long k) const override;

private:
    std::vector<uint32_t> positions_;
    unsigned long armed_ = 0;
};

// The disk sizes at which a full disk makes a difference to the writing of
// archive (a clean run's bytes): in each local header, at its data's start,
// in 64 KiB steps and at its end, at each central record and in the end
// record; each at, before and after the byte. *directory (when not null)
// gets the central directory's start.
std::vector<uint32_t> full_disk_points(const std::string& archive, uint32_t* directory = nullptr);

// Sweeps the calls of fault.op failing the way fault.kind says.
unsigned long sweep(HostFault fault, const SweepRun& run);

// "read #3 (short)": a host fault point's name.
std::string host_fault_name(HostFault fault, unsigned long k);

}  // namespace pakton_test

#endif  // PAKTON_TEST_SWEEP_HPP
