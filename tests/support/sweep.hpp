// The fault sweeps' driver: the k-th call fails, for k = 0, 1, 2, ..., each in
// a run of its own, until a run ends before it reaches call k. That last run
// fails nothing, so it is the clean run, checked like the others.
//
//   for (const pakton_test::HostFault& f : pakton_test::kHostFaults) {
//       const unsigned long calls = pakton_test::sweep(f, [&](const pakton_test::SweepPoint& p) {
//           boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
//           p.arm();  // the calls so far (a setup) are not swept
//           const Outcome o = extract_data(*reader, "a.txt", 100);
//           p.disarm();  // nor those from here on
//           if (!o.ok) EXPECT_EQ(o.message, kReadEntryError);  // a fixed message...
//           else EXPECT_EQ(o.bytes, "content");                 // ...or the right result
//       });
//       EXPECT_EQ(calls, clean.calls[f.op]);  // every call of a clean run was failed once
//   }
//
// The run checks its outcome; the driver checks, after each run, that nothing
// is left over: no more host handles, host reports or file descriptors than
// before the run (and, for allocations, no block from operator new). The
// sweep stops at the first run that fails the test, so that one broken point
// is read alone, and names the point (`read #3 (short)`) in every failure.
#ifndef PAKTON_TEST_SWEEP_HPP
#define PAKTON_TEST_SWEEP_HPP

#include <functional>
#include <string>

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
    // Before and after each run: "" when nothing of the source's own is left
    // over, otherwise what is.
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

// Runs run once per point, as the header says; returns the number of runs in
// which the fault fired, that is the number of calls swept.
unsigned long sweep(Faults& faults, const SweepRun& run);

// One kind of host fault: the calls of one operation, failing in one way.
struct HostFault {
    int op;    // a dorane_Operation
    int kind;  // DORANE_FAULT_REPORT or DORANE_FAULT_SHORT
};

// Every operation failing with a report; reads and writes also coming up short.
extern const HostFault kHostFaults[8];

// Host faults as a source for sweep().
class HostFaults : public Faults {
public:
    explicit HostFaults(HostFault fault) : fault_(fault) {}
    void arm(unsigned long k) override;
    void disarm() override;
    bool fired() const override;
    std::string name(unsigned long k) const override;

private:
    HostFault fault_;
};

// Sweeps the calls of fault.op failing the way fault.kind says.
unsigned long sweep(HostFault fault, const SweepRun& run);

// "read #3 (short)": a host fault point's name.
std::string host_fault_name(HostFault fault, unsigned long k);

// Allocation failures (failing_allocator.hpp) are swept through the
// AllocationFaults source that header defines.

}  // namespace pakton_test

#endif  // PAKTON_TEST_SWEEP_HPP
