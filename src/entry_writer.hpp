// One entry of the archive being written, from its first byte of content to
// its close, for AddData, AddFrom and AddFile alike.
//
// The content goes through a Compressor (unchanged when the entry is stored)
// and the result reaches minizip in its raw mode, with the CRC-32 and the
// sizes counted here as the pieces pass, so that content of any size needs
// no more memory than one piece. The fields are those minizip writes for an
// entry it compresses itself. minizip starts the entry (writes its local
// header) only when the first compressed bytes are ready: content that
// fails before then leaves nothing in the archive. An entry that is given up
// after it started is closed with what it holds and a CRC-32 that cannot
// match it, so that no reader takes it for sound.
#ifndef PAKTON_ENTRY_WRITER_HPP
#define PAKTON_ENTRY_WRITER_HPP

#include <minizip/zip.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "compressor.hpp"

namespace qarv {
namespace pakton_ns {

class EntryWriter : private CompressedSink {
public:
    // An entry named name (up to its first NUL) in archive, stored or
    // deflated; entries counts the entries started in archive and grows
    // when this one starts. Writes nothing.
    // Throws "Can't create file in archive." for a name over 65,535 bytes
    // or a 65,536th entry; std::bad_alloc when the compressor cannot be had.
    EntryWriter(zipFile archive, const std::string& name, bool store, unsigned long& entries);
    // Gives up an entry that started and was not finished: its stream is
    // ended (unless the archive's writes failed) and it is closed with the
    // CRC-32 of its content with every bit flipped. Never throws.
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    // Adds the next size bytes of content.
    // Throws "Can't create file in archive." the entry could not be started,
    // "Can't write to file in archive." its data could not be written, or
    // the content would reach 4 GiB - 1 bytes (minizip's Zip64 marker).
    void Add(const char* data, uint32_t size);
    // Ends the content and closes the entry.
    // Throws as Add, and "Can't close file in archive." the close failed
    // (the entry is closed all the same).
    void Finish();

private:
    bool Put(const char* data, uint32_t size) noexcept override;
    // Starts the entry in minizip; false, with error_ set, when it fails.
    bool Start() noexcept;

    zipFile archive_;
    const char* name_;
    bool store_;
    unsigned long& entries_;
    std::unique_ptr<Compressor> compressor_;  // null for a stored entry
    uLong crc_;
    uint32_t size_;      // content so far
    bool started_;       // minizip holds the entry open
    bool closed_;        // and has closed it again
    bool write_failed_;  // a write to the archive failed
    const char* error_;  // why the last Put failed
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ENTRY_WRITER_HPP
