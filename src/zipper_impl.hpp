// The archive writer: minizip's zip functions over the host file service.
#ifndef PAKTON_ZIPPER_IMPL_HPP
#define PAKTON_ZIPPER_IMPL_HPP

#include <minizip/zip.h>

#include <string>

#include "deflate_engine.hpp"
#include "pakton.hpp"
#include "write_coalescing_io.hpp"

namespace qarv {
namespace pakton_ns {

// minizip writes a 32-bit size of 0xFFFFFFFF as the Zip64 marker, with the
// real size in an extra field and the local header's sizes left at 0, which
// readers refuse: an entry of exactly this many bytes cannot be written.
const unsigned int kZip64MarkerSize = 0xFFFFFFFFu;

class ZipperImpl : public Zipper {
public:
    // Creates the archive at archivePath; throws "Cannot create file.".
    ZipperImpl(const std::string& archivePath, const std::string& reserved);
    // Writes the central directory and closes the archive unless Finish did;
    // never throws.
    ~ZipperImpl() override;

    void AddData(const char* data, unsigned int size, const std::string& entryName,
                 bool store) override;
    void AddFile(const std::string& diskPath, const std::string& entryName) override;
    void AddFrom(EntrySource& source, const std::string& entryName, bool store) override;
    void Finish() override;

private:
    // What the writer may still do.
    enum State {
        kWriting,   // it takes entries
        kFailed,    // a write failed: the archive may disagree with its records
        kFinished,  // Finish has closed the archive
    };

    // The check every adding call makes first: throws "Archive already
    // finished." or "Archive damaged by an earlier failed write." unless the
    // writer takes entries. A host failure the archive's file remembers from
    // an earlier call (an entry given up on the way out of a source's
    // exception) counts as a failed write.
    void CheckUsable() const;
    // Writes the central directory and closes the archive (zipClose);
    // returns zipClose's result. Never throws.
    int CloseArchive();
    // Marks the writer failed and throws message.
    [[noreturn]] void Fail(const char* message);
    // Runs one entry's work (an EntryWriter from its start to its close).
    // When a host write failed meanwhile, the writer is failed: the call's
    // own exception goes on unchanged, or, when minizip lost the failure and
    // the work returned, "Can't close file in archive." is thrown. Refusals
    // that wrote nothing leave the writer as it was.
    template <typename Work>
    void WriteEntry(Work work);

    State state_;
    CoalescingWriteFile file_;  // the archive's file, from handle_'s open to its close
    zlib_filefunc_def table_;
    zipFile handle_;
    unsigned long entries_;   // started so far (entry_writer.hpp keeps the limit)
    WholeDeflater deflater_;  // for the entries whole in memory, kept from one to the next
};

template <typename Work>
void ZipperImpl::WriteEntry(Work work) {
    try {
        work();
    } catch (...) {
        if (file_.Failed()) state_ = kFailed;
        throw;
    }
    // minizip forgets a failed write while it finishes a Deflate stream; the
    // archive's file remembers it.
    if (file_.Failed()) Fail(messages::kCannotCloseEntry);
}

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIPPER_IMPL_HPP
