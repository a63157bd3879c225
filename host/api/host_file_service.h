/* The host toolkit's file service (dorane), as far as pakton uses it.
 *
 * Every operation takes, as its last argument, the address of the caller's
 * report pointer, which the caller sets to null first. The pointer stays null
 * on success; on failure the service stores a new ErrorReport there, which the
 * caller owns from then on and must dispose of with dnrp_DisposeReport.
 * Positions, offsets and counts are 32 bits wide.
 */
#ifndef PAKTON_HOST_FILE_SERVICE_H
#define PAKTON_HOST_FILE_SERVICE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(DORANE_BUILDING)
#    define DORANE_API __declspec(dllexport)
#  else
#    define DORANE_API __declspec(dllimport)
#  endif
#else
#  define DORANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A failure record. Only the message text is read by clients; the fields the
 * host keeps behind it are its own. */
typedef struct ErrorReport {
    const char* message; /* NUL-terminated, never null */
} ErrorReport;

/* An open file; null when no file could be opened. */
typedef void* DnfsHandle;

/* Seek origins. */
enum { DNFS_SEEK_SET = 0, DNFS_SEEK_CUR = 1, DNFS_SEEK_END = 2 };

/* mode: "r" an existing file for reading; "w" create or truncate for
 * writing, position 0; "r+" an existing file for reading and writing.
 * Failure: null and a report. */
DORANE_API DnfsHandle dnfs_Open(const char* path, const char* mode, ErrorReport** report);

/* Reads up to count bytes at the current position and advances it. Returns
 * the count read; fewer than count means end of file or failure. */
DORANE_API uint32_t dnfs_ReadSeq(DnfsHandle file, void* buffer, uint32_t count,
                                 ErrorReport** report);

/* Writes count bytes at the current position, overwriting and extending, and
 * advances it. Returns the count written; success is the full count. */
DORANE_API uint32_t dnfs_WriteSeq(DnfsHandle file, const void* buffer, uint32_t count,
                                  ErrorReport** report);

/* The current position in bytes from the start of the file. */
DORANE_API uint32_t dnfs_Tell(DnfsHandle file, ErrorReport** report);

/* Moves the current position and returns the new one. For origin SET the
 * offset is unsigned; for CUR and END it is a signed 32-bit displacement. A
 * position that would not fit in 32 bits fails with a report. */
DORANE_API uint32_t dnfs_Seek(DnfsHandle file, uint32_t offset, int origin, ErrorReport** report);

/* Closes the file; the handle is not used again, also after a failure. */
DORANE_API int dnfs_Close(DnfsHandle file, ErrorReport** report);

/* Disposes of *report and sets it to null; does nothing for a null report. */
DORANE_API void dnrp_DisposeReport(ErrorReport** report);

#ifdef __cplusplus
}
#endif

#endif /* PAKTON_HOST_FILE_SERVICE_H */
