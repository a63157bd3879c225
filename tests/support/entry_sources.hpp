// EntrySource implementations for the tests of Zipper::AddFrom.
#ifndef PAKTON_TEST_ENTRY_SOURCES_HPP
#define PAKTON_TEST_ENTRY_SOURCES_HPP

#include <stddef.h>

#include <algorithm>
#include <string>

#include "pakton.hpp"

namespace pakton_test {

// Hands out a string in pieces of at most `piece` bytes (0: as large as
// asked), counting the calls.
class StringSource : public qarv::pakton_ns::EntrySource {
public:
    explicit StringSource(const std::string& content, size_t piece = 0)
        : content_(content), piece_(piece) {}
    unsigned int Read(char* buffer, unsigned int capacity) override {
        ++reads_;
        size_t n = std::min<size_t>(capacity, content_.size() - at_);
        if (piece_ != 0) n = std::min(n, piece_);
        content_.copy(buffer, n, at_);
        at_ += n;
        return static_cast<unsigned int>(n);
    }
    size_t reads() const { return reads_; }
    size_t delivered() const { return at_; }

private:
    const std::string& content_;
    size_t piece_;
    size_t at_ = 0;
    size_t reads_ = 0;
};

}  // namespace pakton_test

#endif  // PAKTON_TEST_ENTRY_SOURCES_HPP
