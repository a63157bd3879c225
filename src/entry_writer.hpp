// One entry of the archive being written, from its first byte of content to
// its close, for AddData, AddFrom and AddFile alike.
//
// The content goes through a Compressor (unchanged when the entry is stored)
// and the result reaches minizip in its raw mode, with the CRC-32 and the
// sizes counted here as the pieces pass, so that content of any size needs
// no more memory than one piece. Deflated content that is whole in memory
// (AddData's, or content that ends within its first piece of at most
// kWholeBound bytes, which is held) is compressed in one go by the writer's
// WholeDeflater instead; where that cannot be had (no memory, a build
// without libdeflate), zlib's stream takes the content over from its first
// byte, so that the call's outcome does not depend on it. Data whole in
// memory (stored content of AddWhole, a stream compressed in one go) is
// announced to the archive's file with its CRC-32 and sizes, which then
// writes it straight behind the local header (write_coalescing_io.hpp).
// The fields are those minizip writes for an entry it compresses itself.
// minizip starts the entry (writes its local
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
#include "deflate_engine.hpp"
#include "write_coalescing_io.hpp"

namespace qarv {
namespace pakton_ns {

class EntryWriter : private CompressedSink {
public:
    // The most content of pieces held to be compressed whole: one piece.
    static const uint32_t kWholeBound = 64 * 1024;
    // The most content of AddWhole compressed whole: its output needs a
    // block as large again, and stays within 32 bits.
    static const uint32_t kWholeDataBound = 1u << 30;

    // An entry named name (up to its first NUL) in archive, whose file is
    // file, stored or deflated; entries counts the entries started in
    // archive and grows when this one starts; whole is the writer's
    // compressor for content whole in memory. Writes nothing.
    // Throws "Can't create file in archive." for a name over 65,535 bytes
    // or a 65,536th entry; std::bad_alloc when the compressor cannot be had.
    EntryWriter(zipFile archive, CoalescingWriteFile& file, const std::string& name, bool store,
                unsigned long& entries, WholeDeflater& whole);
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
    // Adds the whole content at once, which stays where it is until Finish:
    // it is compressed from there, or, stored, goes to the host from there
    // with one write. Throws as Add, and std::bad_alloc, with nothing
    // written, when the archive's file cannot record the entry.
    void AddWhole(const char* data, uint32_t size);
    // Ends the content and closes the entry.
    // Throws as AddWhole, and "Can't close file in archive." the close failed
    // (the entry is closed all the same).
    void Finish();

private:
    bool Put(const char* data, uint32_t size) noexcept override;
    // Put of data that stays where it is until the entry is closed, its
    // CRC-32 and sizes counted: the archive's file writes it straight
    // behind the local header, or with it (write_coalescing_io.hpp).
    bool PutWhole(const char* data, uint32_t size) noexcept;
    // Starts the entry in minizip; false, with error_ set, when it fails.
    bool Start() noexcept;
    // Counts size more bytes of content; throws when they would reach the
    // Zip64 marker's size.
    void Count(const char* data, uint32_t size);
    // Hands what is held to zlib's stream, which takes the rest of the
    // content from then on. Throws std::bad_alloc, and as Add.
    void ToZlib();
    // Compresses what is held in one go and writes it; false when the
    // whole compressor could not do it (nothing written then). Throws as
    // Add.
    bool WriteWhole();
    zipFile archive_;
    CoalescingWriteFile& file_;
    const char* name_;
    bool store_;
    unsigned long& entries_;
    std::unique_ptr<Compressor> compressor_;  // zlib's stream, once it has the content
    WholeDeflater& whole_;
    // Deflated content not yet compressed: AddWhole's where it lies, or a
    // first piece copied into held_copy_.
    bool holding_;
    const char* held_;
    uint32_t held_size_;
    std::unique_ptr<char[]> held_copy_;
    bool text_;  // the held content's text mark, once it is compressed whole
    std::unique_ptr<char[]> compressed_;  // its stream, until the entry is closed
    uint32_t crc_;
    uint32_t size_;      // content so far
    bool started_;       // minizip holds the entry open
    bool closed_;        // and has closed it again
    bool write_failed_;  // a write to the archive failed
    const char* error_;  // why the last Put failed
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ENTRY_WRITER_HPP
