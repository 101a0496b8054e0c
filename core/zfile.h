// Compressed-file layer: opens gzip, bzip2, archive members, zipcode sets, Lynx archives and TZX
// tapes as plain streams by unpacking them into temporary files, and packs written gzip and bzip2
// files back on close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ktr {

// What a record unpacked.
enum zfile_type : int {
    ZFILE_TYPE_PLAIN = 0,
    ZFILE_TYPE_GZIP = 1,
    ZFILE_TYPE_BZIP2 = 2,
    ZFILE_TYPE_ARCHIVE = 3,
    ZFILE_TYPE_ZIPCODE = 4,
    ZFILE_TYPE_LYNX = 5,
    ZFILE_TYPE_TZX = 6,
};

// Close actions: 1 and 2 delete the source file when its stream is closed.
enum zfile_action : int {
    ZFILE_KEEP = 0,
    ZFILE_DEL = 1,
    ZFILE_REQUEST = 2,
};

// Largest unpacked gzip stream: room for the biggest file this program reads (a snapshot with a
// 16 MB memory expansion, a long tape image), far short of what a hostile stream could expand to.
inline constexpr std::size_t ZFILE_GZIP_LIMIT = 64u * 1024u * 1024u;

// Opens the file, unpacking it first when it is packed. Null when it cannot be opened; a packed
// kind that is never written back (archive member, zipcode set, Lynx, TZX) opened for writing
// gives null with errno EACCES. Writing ('w' or '+') needs an existing writable file.
std::FILE *zfile_open(const char *name, const char *mode);
// Closes a stream (also one not opened here). A written gzip or bzip2 copy is packed back into its
// file, which is replaced whole (as by zfile_write_back); the old file stays when that fails.
// 0, or -1 with errno set (EBADF when writing back failed or was refused).
int zfile_close(std::FILE *stream);
// Packs what was written to the unpacked copy behind a stream opened for writing back into its
// file: now, or when the last packing is less than a second old, one second after it (on the frame
// tick). The new packed file replaces the old one whole (written beside it, put on the disk,
// renamed over it), so a crash never leaves a cut-off file. Streams that are not packed back: 0.
// 0, or -1 with errno set when packing failed (reported on the ZFile log, tried again later).
int zfile_write_back(std::FILE *stream);
// The copy behind the stream changed: it is packed within about a second even when nobody asks.
void zfile_note_written(std::FILE *stream);
// Packs the copies whose packing is due; cheap when there are none (called every frame).
void zfile_pack_due();
// Sets the close action of the open record whose source name is exactly `name`. 0, or -1.
int zfile_set_close_action(const char *name, int action, const char *request);
// Frees every record without closing its stream; unpacked copies that were only read are removed.
void zfile_forget_all();

// Reads one zipcode sector record, expecting `track`: 0, or a non-zero failure code.
int zfile_read_zipcode_sector(std::FILE *file, int track, int *sector, std::uint8_t *buffer);

} // namespace ktr
