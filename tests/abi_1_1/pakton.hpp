// pakton 1.1.0's public header, as it was installed: the interface that
// programs built against 1.1 call (tests/abi_1_1_test.cpp). Not to be edited.
/// pakton: ZIP archives for host applications.
///
/// Two abstract classes, Zipper (write a new archive) and Unzipper (read an
/// existing one), obtained only from their static factories as
/// boost::shared_ptr owners. A written archive is finished (central directory
/// written, file closed) when its last owner lets go; a read one is closed
/// then. Every failure the library detects is thrown as a ZipException whose
/// what() is a fixed English text. An archive object must not be used from two
/// threads at once; separate objects share nothing.
///
/// This is the one header callers include; it brings the version macros of
/// pakton_version.hpp with it.
#ifndef PAKTON_HPP
#define PAKTON_HPP

#include <exception>
#include <string>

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

/// The vendor's namespace.
namespace qarv {
/// pakton's public classes.
namespace pakton_ns {

/// The one exception type the library throws, always by value and always of
/// exactly this type. what() returns the message given at construction; the
/// characters belong to the exception object and stay valid until it is
/// destroyed or assigned to. The pointer is never null.
class PAKTON_API ZipException : public std::exception {
public:
    /// Makes an exception whose what() is message.
    explicit ZipException(const std::string& message);
    /// Copies other's message.
    ZipException(const ZipException& other);
    /// Takes other's message; pointers from an earlier what() become invalid.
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
/// the central directory is written only when the last owner releases the
/// object, so the file is not a readable archive before that.
class PAKTON_API Zipper : private boost::noncopyable {
public:
    /// Adds one entry named entryName holding the size bytes at data: stored
    /// unchanged when store is true, deflated at zlib's default level when it
    /// is false. The name is written as given up to its first NUL byte; no
    /// date, comment, extra field or password goes into the archive. data is
    /// not read after the call returns or throws.
    ///
    /// The writer stays usable after every failure, but after a failed write
    /// or close the finished archive is damaged and is best discarded: the
    /// failed entry's records disagree with the bytes on disk. After a failed
    /// write the entry is listed with data that never reached the disk; it
    /// cannot be read back, and unzip -t rejects the whole archive (a stored
    /// entry's record overlaps the next entry). After a failed close,
    /// depending on the write that failed, the entry is missing from the
    /// central directory while the end record still counts it (unzip -t
    /// rejects the archive), or it is listed with a local header that
    /// Unzipper refuses ("Found file in archive, but could not open it.") and
    /// other readers accept, or the next entry is written over its header. In
    /// every case the entries before and after the failed one still read by
    /// name, with Unzipper as with Python's zipfile.
    ///
    /// \throws ZipException
    /// - "Can't create file in archive." the entry could not be started
    ///   (write failure, a name over 65,535 bytes, a 65,536th entry); it is
    ///   not added, and the archive stays sound
    /// - "Can't write to file in archive." the data could not be written; the
    ///   entry stays open until the next AddData or the final release
    /// - "Can't close file in archive." the entry could not be finished
    virtual void AddData(const char* data, unsigned int size, const std::string& entryName,
                         bool store) = 0;

    /// Reads the whole file at diskPath (through the host file service) and
    /// adds it, deflated, as an entry named entryName. Nothing of diskPath
    /// goes into the archive. The file is closed on every way out. A failure
    /// of the disk side comes before anything reaches the archive, "Error
    /// closing file." aside: nothing is added and the archive stays sound.
    ///
    /// \throws ZipException
    /// - "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (<host text>)"
    /// - "Cannot seek end of file." also for a file of 4 GiB or more
    /// - "Cannot seek beginning of file."
    /// - "Error reading file from disk." fewer bytes read than the size, or
    ///   more: the file goes on past the size its end gave (a /proc file, a
    ///   device, a pipe, a growing file)
    /// - "Error closing file." the entry has been added already
    /// - and the texts of AddData unchanged.
    /// \throws std::bad_alloc when the file's content does not fit in memory
    ///   (passed through).
    virtual void AddFile(const std::string& diskPath, const std::string& entryName) = 0;

    /// Finishes the archive: closes an entry left open, writes the central
    /// directory and closes the file. Never throws; failures are not reported.
    virtual ~Zipper();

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
/// closed when the last owner releases the object. Names are looked up
/// as minizip does with case folding: equal once the ASCII letters a to z of
/// both are upper-cased; no other byte is folded. The first match in the
/// central directory wins; names of 256 bytes or more are never found. Only
/// stored and deflated entries without encryption can be read. Every failure
/// leaves the object usable.
class PAKTON_API Unzipper : private boost::noncopyable {
public:
    /// Copies the uncompressed content of entryName into buffer, at most
    /// capacity bytes, and returns the number of bytes placed there. When
    /// capacity is smaller than the entry, the entry's first capacity bytes
    /// are returned and its CRC-32 is not checked. An entry whose size is
    /// recorded as 0xFFFFFFFF (the Zip64 placeholder, as `zip -fz` writes it)
    /// has its CRC-32 checked only when the buffer has room left behind it.
    ///
    /// \throws ZipException
    /// - "File not found in archive" no such entry
    /// - "Found file in archive, but could not open it." damaged local
    ///   header, encryption, or a method other than stored and Deflate
    /// - "Error while reading file from archive." damaged or truncated data,
    ///   or a read failure
    /// - "CRC error reading file from archive." the content read does not
    ///   match its CRC-32; the buffer holds it
    /// - "Unknown error" any other failure while closing the entry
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
    ///   it): nothing is opened, the archive stays as it is
    /// - "Error writing output file." a short write or a failed close
    ///
    /// \throws std::bad_alloc before anything else when its 64 KiB buffer
    /// cannot be had.
    virtual void ExtractFile(const std::string& entryName, const std::string& outputPath) = 0;

    /// Closes the archive. Never throws.
    virtual ~Unzipper();

    /// Opens the existing archive at archivePath. The second argument is
    /// reserved and never read. The result is never empty and is the only
    /// owner.
    ///
    /// \throws ZipException "Cannot open file." when the file cannot be
    ///   opened or is not a ZIP archive (also an archive with no entries and
    ///   nothing in front of its end record, and one whose comment is longer
    ///   than 65,513 bytes: the end record is looked for in the last 64 KiB
    ///   only).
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
