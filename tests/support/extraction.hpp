// Runs one extraction and captures its outcome: the bytes, or the message.
// Free of GoogleTest: the fuzz targets use it too.
//
// A broken promise of the reader turns the outcome into a failure whose
// message names it, so that no expected message or content can match it:
// anything thrown that is not exactly a ZipException, a count returned past
// the capacity, a byte written past the capacity, and (after a success) a
// byte written behind those returned.
#ifndef PAKTON_TEST_EXTRACTION_HPP
#define PAKTON_TEST_EXTRACTION_HPP

#include <stddef.h>

#include <ostream>
#include <string>

#include "pakton.hpp"

namespace pakton_test {

// What ExtractData's buffer holds where nothing was written.
inline constexpr char kUntouched = '#';

struct Outcome {
    bool ok = false;
    std::string
        bytes;  // ExtractData: the bytes it returned; ExtractFile: the output file afterwards
    std::string behind;   // ExtractData: the buffer behind them
    std::string buffer;   // ExtractData: the whole buffer, also after a failure
    std::string message;  // what() of the ZipException thrown, or the broken promise
};

bool operator==(const Outcome& a, const Outcome& b);
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// ExtractData into a buffer of `capacity` bytes filled with kUntouched.
Outcome extract_data(qarv::pakton_ns::Unzipper& reader, const std::string& name, size_t capacity);
// ExtractFile to `path`; the outcome's bytes are the file afterwards (nothing
// for a path under /dev/).
Outcome extract_file(qarv::pakton_ns::Unzipper& reader, const std::string& name,
                     const std::string& path);
// The bytes ExtractData returns into `capacity` bytes; throws what it throws.
std::string extract(qarv::pakton_ns::Unzipper& reader, const std::string& name, size_t capacity);

// ExtractTo into a sink that keeps every piece; the outcome's bytes are all
// it was handed, also after a failure. A piece of no bytes, or of more than
// kLargestPiece, is a broken promise.
Outcome extract_to(qarv::pakton_ns::Unzipper& reader, const std::string& name);
// The same through ExtractEntryTo.
Outcome extract_entry_to(qarv::pakton_ns::Unzipper& reader, unsigned int index);
// What ExtractTo is held to: ExtractData into a buffer of EntrySize bytes. A
// lookup or open that fails fails alike at any capacity: where EntrySize
// throws, the capacity is 0. A size above kLargestSized is read as that
// many, which the test archives' entries never fill: the outcome is that of
// the recorded size.
Outcome extract_data_sized(qarv::pakton_ns::Unzipper& reader, const std::string& name);

// The most bytes ExtractTo may hand over at once: it reads in constant memory.
inline constexpr size_t kLargestPiece = 1u << 20;
inline constexpr size_t kLargestSized = 16u << 20;

// Whether ExtractTo's outcome `to` is what ExtractData's `data` (into
// EntrySize bytes) calls for: the same message, and the same bytes on
// success; after a failure the sink holds no more than the buffer does.
bool same_as_sized(const Outcome& to, const Outcome& data);

}  // namespace pakton_test

#endif  // PAKTON_TEST_EXTRACTION_HPP
