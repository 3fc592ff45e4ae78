// What both builds share about their work files: the shape of their names
// and the layout of a journal. The platform files do the file calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/text.h"

namespace tw::platform::work_format {

// Journal names: this prefix and a random part.
inline constexpr char16_t kJournalPrefix[] = u".twjournal.";
inline constexpr char16_t kTemporarySuffix[] = u".twtmp";
// Windows: the old file that a replace moves aside until the new one is in
// place ("~" + name + "." + random + this suffix).
inline constexpr char16_t kBackupSuffix[] = u".twbak";
inline constexpr size_t kRandomLength = 8;

// kRandomLength letters and digits, different on every call.
Text RandomPart();

// Recognises tempPrefix + name + "." + random + ".twtmp" (name not empty),
// with `backups` also the same with ".twbak", and ".twjournal." + random,
// nothing else.
bool MatchesWorkFileName(TextView name, char16_t tempPrefix, bool backups = false);
// The target's name that a backup's name holds; empty when `name` is no
// backup name.
Text BackupTarget(TextView name, char16_t tempPrefix);

// What a journal says about its target.
struct JournalHeader {
  std::string name;     // the target's entry name in the journal's folder, as the platform's bytes
  uint64_t volume = 0;  // identity: device / volume serial
  uint64_t index = 0;   //           inode / file index
  uint64_t oldSize = 0;
  uint32_t mode = 0;    // POSIX permission bits before the write; 0 on Windows
};

// The target's name as a journal holds it: POSIX its bytes, Windows its
// UTF-16 units (little-endian). Defined by each platform.
std::string JournalNameBytes(TextView name);

// Journal layout: header, new content, commit mark. The mark is written and
// flushed only after the content is flushed, so a journal with a valid mark
// holds the whole new content.
std::string EncodeHeader(const JournalHeader& header);
// Reads a header from the start of a journal; false when the bytes are no
// complete, intact header. `size` is set to the header's length.
bool DecodeHeader(const std::string& bytes, JournalHeader& header, size_t& size);
// Enough bytes to hold any header.
inline constexpr size_t kMaxHeaderSize = 64 * 1024 + 64;

inline constexpr size_t kCommitMarkSize = 32;
std::string EncodeCommitMark(uint64_t contentSize, uint64_t contentChecksum);
bool DecodeCommitMark(const std::string& bytes, uint64_t& contentSize, uint64_t& contentChecksum);

// Running checksum of the content (FNV-1a, 64 bits); start with kChecksumStart.
inline constexpr uint64_t kChecksumStart = 14695981039346656037ull;
uint64_t Checksum(uint64_t state, const char* data, size_t size);

}  // namespace tw::platform::work_format
