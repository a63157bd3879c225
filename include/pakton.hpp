/// \file pakton.hpp
/// pakton: ZIP archives for host applications.
///
/// Two abstract classes, Zipper (write a new archive) and Unzipper (read an
/// existing one), obtained only from their static factories as
/// boost::shared_ptr owners. A written archive is finished (central directory
/// written, file closed) by Zipper::Finish, which reports a failure, or else
/// when its last owner lets go; a read one is closed then. Every failure the library detects is thrown as a ZipException whose
/// what() is a fixed English text. An archive object must not be used from two
/// threads at once; separate objects share nothing.
///
/// This is the one header callers include; it brings the version macros of
/// pakton_version.hpp with it. pakton is under the zlib License (the file
/// LICENSE): Copyright (C) 2026 the pakton authors.
///
/// Write an archive, then read an entry back:
/// \code
/// #include <pakton.hpp>
///
/// #include <iostream>
/// #include <new>
/// #include <vector>
///
/// using namespace qarv::pakton_ns;
///
/// int main() {
///     try {
///         {
///             boost::shared_ptr<Zipper> zip = Zipper::CreateZipFile("out.zip", "");
///             zip->AddData("hello\n", 6, "greeting.txt", false);  // deflated
///             zip->Finish();  // the archive is finished here, or Finish throws
///         }
///
///         // A buffer of the entry's size: ExtractData then reads it whole and
///         // checks its CRC-32.
///         boost::shared_ptr<Unzipper> unzip = Unzipper::OpenFile("out.zip", "");
///         std::vector<char> buffer(unzip->EntrySize("greeting.txt"));
///         unsigned int n = unzip->ExtractData("greeting.txt", buffer.data(),
///                                             static_cast<unsigned int>(buffer.size()));
///         std::cout.write(buffer.data(), n);
///     } catch (const ZipException& e) {  // every failure the library detects
///         std::cerr << e.what() << "\n";
///         return 1;
///     } catch (const std::bad_alloc&) {  // memory ran out
///         std::cerr << "out of memory\n";
///         return 1;
///     }
///     return 0;
/// }
/// \endcode

/// \mainpage pakton
/// \copydoc pakton.hpp

#ifndef PAKTON_HPP
#define PAKTON_HPP

#include <exception>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "pakton_version.hpp"

/// \def PAKTON_API
/// Marks the four public classes as exported from the shared library (and
/// imported into a Windows caller); callers do not use it themselves.
#if defined(_WIN32)
#  if defined(PAKTON_BUILDING)
#    define PAKTON_API __declspec(dllexport)
#  else
#    define PAKTON_API __declspec(dllimport)
#  endif
#else
#  define PAKTON_API __attribute__((visibility("default")))
#endif

/// The outer namespace of pakton's classes.
namespace qarv {
/// pakton's public classes.
namespace pakton_ns {

/// The fixed texts that the library's failures carry, one constant per text:
/// what() of every ZipException the library throws is exactly one of them,
/// or, for AddFile's failed open, kAddFileOpenStart, the host's text and
/// kAddFileOpenEnd. Compare what() with them (std::strcmp, or a std::string)
/// to tell failures apart. They are defined here, in the header, and take no
/// symbol from the library.
namespace messages {

/// OpenFile: the archive cannot be opened or is no ZIP archive.
const char kCannotOpenFile[] = "Cannot open file.";
/// ExtractData, ExtractFile, EntrySize, ExtractTo: no entry of that name.
const char kFileNotFound[] = "File not found in archive";
/// ExtractData, ExtractFile, ExtractTo, ExtractEntryTo: the entry cannot be
/// opened (damaged local header, encryption, a method other than stored or
/// Deflate).
const char kCannotOpenEntry[] = "Found file in archive, but could not open it.";
/// ExtractData, ExtractFile, ExtractTo, ExtractEntryTo: damaged or truncated
/// data, or a read failure; EntryNames, EntrySize, Entries, ExtractEntryTo:
/// the central directory cannot be read.
const char kReadError[] = "Error while reading file from archive.";
/// ExtractData, ExtractFile, ExtractTo, ExtractEntryTo: the content does not
/// match its CRC-32.
const char kCrcError[] = "CRC error reading file from archive.";
/// ExtractData, ExtractFile, ExtractTo, ExtractEntryTo: any other failure
/// while closing an entry.
const char kUnknownError[] = "Unknown error";
/// ExtractFile: the output file cannot be created.
const char kCannotCreateOutput[] = "Cannot create output file.";
/// ExtractFile: the output file cannot be written or closed.
const char kWriteOutputError[] = "Error writing output file.";
/// CreateZipFile: the new archive cannot be created.
const char kCannotCreateFile[] = "Cannot create file.";
/// AddData, AddFile: an entry cannot be started.
const char kCannotCreateEntry[] = "Can't create file in archive.";
/// AddData, AddFile: an entry's data cannot be written.
const char kCannotWriteEntry[] = "Can't write to file in archive.";
/// AddData, AddFile: an entry cannot be finished.
const char kCannotCloseEntry[] = "Can't close file in archive.";
/// AddFile: the start of the message for a disk file that cannot be opened;
/// the host's reason and kAddFileOpenEnd follow it.
const char kAddFileOpenStart[] = "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";
/// AddFile: the end of the message for a disk file that cannot be opened.
const char kAddFileOpenEnd[] = ")";
/// AddFile: the disk file's size cannot be learnt.
const char kCannotSeekEnd[] = "Cannot seek end of file.";
/// AddFile: the disk file cannot be rewound.
const char kCannotSeekBeginning[] = "Cannot seek beginning of file.";
/// AddFile: the disk file reads short or goes on past its size.
const char kDiskReadError[] = "Error reading file from disk.";
/// AddFile: the disk file cannot be closed.
const char kCannotCloseFile[] = "Error closing file.";
/// AddFile: the disk path names a folder, a pipe, a device or anything else
/// that is not a regular file.
const char kNotRegularFile[] = "Not a regular file.";
/// Finish: the central directory or the end record cannot be written, the
/// archive cannot be closed, or an earlier call reported a failed write.
const char kCannotFinishArchive[] = "Can't finish archive.";
/// AddData, AddFile, AddFrom, Finish: the archive was finished already.
const char kArchiveFinished[] = "Archive already finished.";
/// AddData, AddFile, AddFrom: an earlier call reported a failed write; the
/// writer takes no more entries.
const char kWriterFailed[] = "Archive damaged by an earlier failed write.";
/// ExtractEntryTo: no entry at that index.
const char kNoSuchEntryIndex[] = "No entry at that index in archive.";

}  // namespace messages

/// Where Unzipper::ExtractTo and Unzipper::ExtractEntryTo hand an entry's
/// uncompressed bytes: derive from it. Wholly inline; nothing of it comes
/// from the library.
class EntrySink {
public:
    virtual ~EntrySink() {}
    /// Takes the next size bytes of the entry (size > 0); data is valid only
    /// during the call. May throw: the extraction then ends with that
    /// exception, unchanged.
    virtual void Write(const char* data, unsigned int size) = 0;
};

/// Where Zipper::AddFrom takes an entry's content from: derive from it.
/// Wholly inline; nothing of it comes from the library.
class EntrySource {
public:
    virtual ~EntrySource() {}
    /// Places up to capacity bytes (capacity > 0) of the content at buffer and
    /// returns how many; 0 means the end of the content. May throw: the call
    /// then ends with that exception, unchanged.
    virtual unsigned int Read(char* buffer, unsigned int capacity) = 0;
};

/// One central-directory record as Unzipper::Entries gives it. Its members,
/// their order and their types are fixed for the life of the 1.x ABI.
struct EntryInfo {
    /// The stored name, every byte of it (an embedded NUL included).
    std::string name;
    /// Uncompressed size as the central directory records it; for the Zip64
    /// placeholder 0xFFFFFFFF the size in the entry's Zip64 extra field when
    /// that is below 4 GiB, as EntrySize gives it.
    unsigned int size;
    /// Compressed size, read the same way.
    unsigned int compressedSize;
    /// The CRC-32 the record holds.
    unsigned int crc32;
    /// The compression method: 0 stored, 8 Deflate, others as recorded.
    unsigned short method;
    /// The name ends in '/'.
    bool isFolder;
};

/// The one exception type the library throws for the failures it detects,
/// always by value and always of exactly this type; running out of memory
/// comes out as std::bad_alloc. what() returns the message given at construction; the
/// characters belong to the exception object and stay valid until it is
/// destroyed or assigned to. The pointer is never null. The message is held
/// in a std::string, so making or copying an exception allocates and may throw
/// std::bad_alloc: catch it by reference.
class PAKTON_API ZipException : public std::exception {
public:
    /// Makes an exception whose what() is message.
    /// \throws std::bad_alloc when memory for the message runs out.
    explicit ZipException(const std::string& message);
    /// Copies other's message.
    /// \throws std::bad_alloc when memory for the copy runs out.
    ZipException(const ZipException& other);
    /// Takes other's message; pointers from an earlier what() become invalid.
    /// \throws std::bad_alloc when memory for the copy runs out; this object
    ///   keeps its own message then.
    ZipException& operator=(const ZipException& other);
    /// Releases the message.
    virtual ~ZipException() noexcept;
    /// The message given at construction; never null.
    virtual const char* what() const noexcept;

protected:
    /// An empty message: what() yields "".
    ZipException();

private:
    std::string message_;
};

/// Offered to callers for their own use; the library never creates or throws
/// one. It behaves exactly as ZipException.
class PAKTON_API InternalError : public ZipException {
public:
    /// Makes an exception whose what() is message.
    explicit InternalError(const std::string& message);
    /// Copies other's message.
    InternalError(const InternalError& other);
    /// Takes other's message; pointers from an earlier what() become invalid.
    InternalError& operator=(const InternalError& other);
    /// Releases the message.
    virtual ~InternalError() noexcept;

protected:
    /// An empty message: what() yields "".
    InternalError();
};

/// Writes a new ZIP archive. Entries are written in the order of the calls;
/// the central directory is written by Finish, or without it when the last
/// owner releases the object, so the file is not a readable archive before
/// that.
///
/// \par The writer's rule
/// A call that returns normally has handed its entry to the host file service
/// whole. A failure of the host is reported by the first call that sees it:
/// the call whose write failed, or, over a host that reports a failed write
/// late (a write cache of its own), a later adding call or Finish. From then
/// on the writer is failed: every adding call throws "Archive damaged by an
/// earlier failed write." and Finish throws "Can't finish archive.". So when
/// no call reported a failure, every entry reads back whole, and when Finish
/// returns, the archive on disk holds the entries whose calls returned and
/// nothing else. A release without Finish reports nothing: a failure it
/// meets itself, or one that the host reports only at the file's close, goes
/// unseen. A refusal before anything is written ("Can't create file in
/// archive." for a name over 65,535 bytes, a 65,536th entry or a size of
/// 0xFFFFFFFF; AddFile's failures of the disk file) leaves the writer as it
/// was.
///
/// \par What a failed write leaves
/// minizip writes the archive in place, so an entry whose write fails leaves
/// records behind that disagree with the bytes on disk. A failed writer's
/// Finish still writes the central directory, behind what was written, so
/// that the entries before the failure stay readable where the host takes
/// it. Measured by tests/failed_write_survey.cpp (each write, seek and tell
/// of AddData over three sets of entries failing in turn, a host that
/// reports late, a disk filling at every point; then Finish), and for the
/// entries minizip writes as they come (AddFrom, AddFile) by
/// tests/failed_write_test.cpp, what readers find, by the first message a
/// call gave:
/// - "Can't create file in archive.": the entry is not in the archive, and
///   the entries before it read whole with Unzipper, unzip -t and Python's
///   zipfile (an archive whose first entry failed is empty: unzip -t says so
///   with exit 1). This is also what a failed write of AddData's small data,
///   which goes with its header, leaves. Over a host that reports late, the write it reports may
///   have been the entry before's data, which then reads with none of them
///   (unzip -t exits with 2), or its patch (AddFrom, AddFile): Unzipper
///   refuses that one ("Found file in archive, but could not open it."),
///   zipfile reads it.
/// - "Can't write to file in archive.": the entry is closed at once, listed
///   with data that never reached the disk and a CRC-32 that cannot match.
///   Unzipper gives "Error while reading file from archive." for it ("Found
///   file in archive, but could not open it." where the host reported late
///   that its local header was lost), zipfile a zlib error, EOFError or
///   BadZipFile, and unzip -t exits with 2 where the compressed size
///   counts what the host took (AddData's larger data, written whole), or
///   with 12 where the sizes recorded count the lost data, so that the
///   entries overlap (data written as it came); the entries before it read
///   whole. This is also what a failed write of the Deflate stream's last
///   bytes, made as the entry is finished, leaves.
/// - "Can't close file in archive.", its last data not written (AddFrom,
///   AddFile: minizip writes their last data and the patch at the close):
///   the entry is missing from the central directory while the end
///   record counts it (unzip -t exits with 3); the others read whole.
/// - "Can't close file in archive.", its local header not patched (the
///   patch or the seek there failed): the local header keeps zeros for the
///   CRC-32 and the sizes. Unzipper refuses the entry ("Found file in
///   archive, but could not open it."), zipfile reads it from the central
///   directory, and unzip -t passes a stored one, testing the 0 bytes the
///   local header gives, and rejects a deflated one (exit 2).
/// - "Can't close file in archive.", the seek back behind the data failed:
///   the entry is whole.
/// - "Can't finish archive." from Finish alone: the central directory or the
///   end record could not be written, and no reader opens the file (unzip
///   exits with 9); or only the close failed, and the archive is sound; or a
///   host reported at its close a write that an earlier call had handed
///   over, and that entry is damaged as above, as the lost write decides.
/// - AddFile, any failure of the disk file but its close: nothing reached the
///   archive; the writer takes more entries.
/// - AddFile, "Error closing file.": the entry was added whole; the writer
///   takes more entries.
///
/// On a full disk Finish cannot write the central directory either: after
/// most failures there no reader opens the file.
///
/// Content that fails part way (AddFrom's source throws, AddFile's disk file
/// fails to read, comes up short or goes on past its size) never leaves an
/// entry that reads back as sound. When nothing of the entry has reached
/// the archive (a deflated entry starts there with deflate's first block, a
/// stored one with its first byte), nothing of it stays. Otherwise the entry
/// stays, holding the content read so far, with a CRC-32 that cannot match
/// it: every reader's check fails (Unzipper "CRC error reading file from
/// archive.", unzip -t, Python's zipfile, 7z, bsdtar), the other entries
/// stay sound and the writer stays usable.
///
/// The writer hands each local header, and the CRC-32 and sizes patched into
/// it at the entry's close, to the host file service in one write. When the
/// host takes less of such a write without a report, its fields are sent
/// again one write each, and a failure that does not repeat costs nothing;
/// one that the host reports is not sent again, since the report may be of
/// bytes an earlier call handed over. Data the writer has whole in memory
/// (AddData's, and content compressed in one go) goes with one host write
/// straight from there, behind a local header that already holds its CRC-32
/// and sizes, which then need no patch; data that fits beside the header in
/// 4 KiB goes in the header's own host write, whose failure is the header's
/// ("Can't create file in archive.", the entry not in the archive).
class PAKTON_API Zipper : private boost::noncopyable {
public:
    /// Adds one entry named entryName holding the size bytes at data: stored
    /// unchanged when store is true, deflated at zlib's default level when it
    /// is false. The name is written as given up to its first NUL byte; no
    /// date, comment, extra field or password goes into the archive. data is
    /// not read after the call returns or throws. Once the call returns, the
    /// entry is with the host whole; a failed write fails the writer (see
    /// Zipper: the writer's rule, and what a failed write leaves).
    ///
    /// \throws ZipException
    /// - "Can't create file in archive." the entry could not be started: a
    ///   write failure (the writer is failed), or, refused before anything is
    ///   written, a name over 65,535 bytes, a 65,536th entry or a size of
    ///   0xFFFFFFFF, which minizip would write as the Zip64 marker; it is not
    ///   added
    /// - "Can't write to file in archive." the data could not be written; the
    ///   entry is closed with a CRC-32 that no reader accepts, and the writer
    ///   is failed
    /// - "Can't close file in archive." the entry could not be finished, or a
    ///   write made while it was added failed
    /// - "Archive damaged by an earlier failed write." an earlier call
    ///   reported a failed write; nothing is written
    /// - "Archive already finished." Finish has run; nothing is written
    /// \throws std::bad_alloc when memory for the compressor, or for the
    ///   writer's record of the entry, runs out, before anything is written.
    virtual void AddData(const char* data, unsigned int size, const std::string& entryName,
                         bool store) = 0;

    /// Reads the whole file at diskPath (through the host file service) and
    /// adds it, deflated, as an entry named entryName. Nothing of diskPath
    /// goes into the archive. The file is read 64 KiB at a time, each piece
    /// deflated as it comes, so that a file of any size is added in constant
    /// memory. The file is closed on every way out. A failure of its open,
    /// size or seek comes before anything reaches the archive: nothing is
    /// added and the archive stays sound. A read that fails or comes up
    /// short, and a file that goes on past its size, leave what content
    /// that fails part way leaves (see Zipper: what a failed write leaves).
    ///
    /// \throws ZipException
    /// - "Not a regular file." diskPath names (links followed) a folder, a
    ///   device, a pipe or anything else but a regular file, as the system
    ///   tells before the host is asked to open it: nothing waits for a
    ///   pipe's writer
    /// - "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (<host text>)"
    /// - "Cannot seek end of file." also for a file of 4 GiB - 1 bytes or more
    /// - "Cannot seek beginning of file."
    /// - "Error reading file from disk." a read failed, or fewer bytes were
    ///   read than the size, or more: the file goes on past the size its end
    ///   gave (a /proc file, a growing file)
    /// - "Error closing file." the entry has been added already
    /// - and the texts of AddData unchanged.
    /// \throws std::bad_alloc when memory for its 64 KiB piece or the
    ///   compressor runs out, before anything is read (passed through).
    virtual void AddFile(const std::string& diskPath, const std::string& entryName) = 0;

    /// Finishes the archive unless Finish did: closes an entry left open,
    /// writes the central directory and closes the file. Never throws;
    /// failures are not reported.
    virtual ~Zipper();

    /// Adds one entry named entryName whose content source delivers, piece by
    /// piece until its Read returns 0: stored when store is true, deflated at
    /// zlib's default level otherwise, with the same fields and the same
    /// bytes as AddData's for that content. The sizes and the CRC-32 are
    /// learnt as the pieces pass, so content of any size is added in constant
    /// memory; source is asked for up to 64 KiB at a time. When source's Read
    /// throws, the entry is left as content that fails part way leaves (see
    /// Zipper: what a failed write leaves).
    ///
    /// \throws ZipException with the texts of AddData; "Can't write to file
    ///   in archive." also when the content reaches 4 GiB - 1 bytes (the
    ///   Zip64 marker's size) or source's Read returns more than it was
    ///   asked for.
    /// \throws whatever source's Read throws, unchanged (the same object).
    /// \throws std::bad_alloc when memory for the piece or the compressor runs
    ///   out, before source is read.
    ///
    /// Added in 1.3.0.
    virtual void AddFrom(EntrySource& source, const std::string& entryName, bool store) = 0;

    /// Finishes the archive now: closes an entry left open, writes the central
    /// directory and the end record and closes the file. When it returns, the
    /// archive on disk holds every entry whose call returned, whole, and
    /// nothing else. Afterwards every adding call and a second Finish throw
    /// "Archive already finished.", and the release does nothing more; the
    /// file is closed also when Finish throws. Without Finish, the release
    /// finishes the archive as before, without a report.
    ///
    /// \throws ZipException
    /// - "Can't finish archive." a write of the central directory or the end
    ///   record failed, the close failed, or a call before reported a failed
    ///   write (the central directory is written all the same): the archive
    ///   is not what the calls said (see Zipper: what a failed write leaves)
    /// - "Archive already finished." Finish has run
    ///
    /// Added in 1.3.0.
    virtual void Finish() = 0;

    /// Creates a new, empty archive at archivePath, replacing any file there.
    /// The second argument is reserved and never read. The result is never
    /// empty and is the only owner. Nothing is left open after a failure.
    ///
    /// \throws ZipException "Cannot create file." when the file cannot be
    ///   created.
    /// \throws std::bad_alloc when memory runs out.
    static boost::shared_ptr<Zipper> CreateZipFile(const std::string& archivePath,
                                                   const std::string& reserved);

protected:
    /// For the library's own implementation; callers use CreateZipFile.
    Zipper();
};

/// Reads an existing ZIP archive, one named entry per call; the archive is
/// closed when the last owner releases the object. Names of any length (1 to
/// 65,535 bytes) are looked up as minizip does with case folding: equal once
/// the ASCII letters a to z of both are upper-cased; no other byte is folded.
/// The first match in the central directory wins. Only stored and deflated
/// entries without encryption can be read. Every failure leaves the object
/// usable.
///
/// To read an entry whole into memory, ask its size first:
///
///     std::vector<char> buffer(reader->EntrySize(name));
///     buffer.resize(reader->ExtractData(name, buffer.data(),
///                                       static_cast<unsigned int>(buffer.size())));
///
/// ExtractData with exactly EntrySize bytes reads the whole entry and checks
/// its CRC-32.
class PAKTON_API Unzipper : private boost::noncopyable {
public:
    /// Copies the uncompressed content of entryName into buffer, at most
    /// capacity bytes, and returns the number of bytes placed there. When
    /// capacity is smaller than the entry, the entry's first capacity bytes
    /// are returned and its CRC-32 is not checked; EntrySize gives the
    /// capacity that holds the whole entry. An entry whose size is recorded
    /// as 0xFFFFFFFF (the Zip64 placeholder, as `zip -fz` writes it) is read
    /// by the size in its Zip64 extra field, as any other entry; without one
    /// below 4 GiB its CRC-32 is checked only when the buffer has room left
    /// behind it.
    ///
    /// \throws ZipException
    /// - "File not found in archive" no such entry
    /// - "Found file in archive, but could not open it." damaged local
    ///   header, encryption, or a method other than stored and Deflate
    /// - "Error while reading file from archive." damaged or truncated data,
    ///   or a read failure; the buffer may hold some of what was read (a
    ///   stored entry is read straight into it)
    /// - "CRC error reading file from archive." the content read does not
    ///   match its CRC-32; the buffer holds it
    /// - "Unknown error" any other failure while closing the entry
    /// \throws std::bad_alloc when memory for the lookup runs out (the index
    ///   of names, an entry's Zip64 record), before the entry is opened.
    virtual unsigned int ExtractData(const std::string& entryName, char* buffer,
                                     unsigned int capacity) = 0;

    /// Writes the uncompressed content of entryName to a file created (or
    /// replaced) at outputPath with the C library's fopen, not through the
    /// host file service. No output file is created when the entry is
    /// not found or cannot be opened; once created, it is closed before any
    /// error is thrown and is never removed. The CRC-32 is always checked.
    ///
    /// \throws ZipException with the texts of ExtractData, and:
    /// - "Cannot create output file." the output file cannot be opened, or
    ///   outputPath names the archive being read (by any path or link to
    ///   it, also after it was renamed or its link pointed elsewhere):
    ///   nothing is opened, the archive stays as it is
    /// - "Error writing output file." a short write or a failed close
    ///
    /// \throws std::bad_alloc before anything else when its 64 KiB buffer
    /// cannot be had, and as ExtractData before the entry is opened.
    virtual void ExtractFile(const std::string& entryName, const std::string& outputPath) = 0;

    /// Closes the archive. Never throws.
    virtual ~Unzipper();

    /// The name of every entry, in central-directory order, each as stored up
    /// to its first NUL byte; duplicates, and names alike but for case, all
    /// appear. Empty for an archive with no entries. The first call reads the
    /// whole central directory once; every lookup after it is answered from
    /// what it read. Nothing partial is returned: on a failure the object
    /// stays usable and a later call reads again.
    ///
    /// \throws ZipException "Error while reading file from archive." a
    ///   central-directory record cannot be read.
    /// \throws std::bad_alloc when the names do not fit in memory.
    ///
    /// Added in 1.2.0: a class deriving from Unzipper must implement it.
    virtual std::vector<std::string> EntryNames() = 0;

    /// The uncompressed size that the central directory records for the entry
    /// that ExtractData with the same name reads (same folding, same first
    /// match), without reading the entry's data. For a size recorded as the
    /// Zip64 placeholder 0xFFFFFFFF (as `zip -fz` writes it) it is the size in
    /// the entry's Zip64 extra field, when that is below 4 GiB; otherwise
    /// 0xFFFFFFFF. ExtractData into exactly this many bytes reads the whole
    /// entry and checks its CRC-32.
    ///
    /// \throws ZipException
    /// - "File not found in archive" no such entry
    /// - "Error while reading file from archive." the entry's Zip64 field
    ///   cannot be read
    /// \throws std::bad_alloc when memory runs out.
    ///
    /// Added in 1.2.0: a class deriving from Unzipper must implement it.
    virtual unsigned int EntrySize(const std::string& entryName) = 0;

    /// Hands the uncompressed content of entryName to sink, in order, piece
    /// by piece, in constant memory (no piece is larger than 128 KiB,
    /// whatever the entry's size): the same lookup, messages and outcomes as
    /// ExtractData into a buffer of EntrySize bytes. The entry is found and
    /// opened before the sink is given anything. The CRC-32 is checked once
    /// the last piece has been handed over, so a sink must not trust the
    /// bytes it was given until the call returns: after a failure it may
    /// have been given part of the entry, or all of it. An exception thrown
    /// by the sink leaves the call unchanged (same type, same object); the
    /// entry is closed and the reader stays usable. The sink must not call
    /// this reader: the entry is open in it until the call returns.
    ///
    /// \throws ZipException with the texts of ExtractData.
    /// \throws whatever sink's Write throws, unchanged.
    /// \throws std::bad_alloc before anything else when its 128 KiB buffer
    ///   cannot be had, and as ExtractData before the entry is opened.
    ///
    /// Added in 1.3.0.
    virtual void ExtractTo(const std::string& entryName, EntrySink& sink) = 0;

    /// Every central-directory record, in order, duplicates and names alike
    /// but for case included, with the fields of EntryInfo (each name whole,
    /// where EntryNames cuts it at a NUL byte), in one walk with the rules of
    /// EntryNames: empty for an archive with no entries, the walk fills the
    /// index of names for the lookups after it, and nothing partial is
    /// returned: on a failure the object stays usable and a later call reads
    /// again. Position i of the result is the entry ExtractEntryTo(i) reads.
    ///
    /// \throws ZipException "Error while reading file from archive." a
    ///   central-directory record, or the Zip64 field of one whose size is
    ///   the placeholder, cannot be read.
    /// \throws std::bad_alloc when the records do not fit in memory.
    ///
    /// Added in 1.3.0.
    virtual std::vector<EntryInfo> Entries() = 0;

    /// Hands the entry at position index of Entries() to sink, whatever its
    /// name: the second of two entries of one name, or of names alike but
    /// for case, too. Entries need not be called first; the central
    /// directory is read up to that record where no earlier call read it.
    /// Otherwise as ExtractTo, with its outcomes.
    ///
    /// \throws ZipException
    /// - "No entry at that index in archive." index is not below the number
    ///   of records
    /// - "Error while reading file from archive." a central-directory
    ///   record up to that one cannot be read
    /// - and the texts of ExtractTo once the record is found.
    /// \throws whatever sink's Write throws, unchanged.
    /// \throws std::bad_alloc as ExtractTo.
    ///
    /// Added in 1.3.0.
    virtual void ExtractEntryTo(unsigned int index, EntrySink& sink) = 0;

    /// Opens the existing archive at archivePath. The second argument is
    /// reserved and never read. The result is never empty and is the only
    /// owner. An archive with no entries opens (a file that is one end record,
    /// with or without a comment, and nothing else): EntryNames gives no name
    /// and every lookup "File not found in archive".
    ///
    /// \throws ZipException "Cannot open file." when the file cannot be
    ///   opened or is not a ZIP archive (also one whose comment is longer
    ///   than 65,513 bytes and that holds entries: the end record is looked
    ///   for in the last 64 KiB only).
    /// \throws std::bad_alloc when memory runs out.
    static boost::shared_ptr<Unzipper> OpenFile(const std::string& archivePath,
                                                const std::string& reserved);

protected:
    /// For the library's own implementation; callers use OpenFile.
    Unzipper();
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_HPP
