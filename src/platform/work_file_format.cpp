/*
 * Names and serializes the work files: it makes random name parts, recognizes leftover journal,
 * temporary and backup names, and lays out a journal header and a commit mark as little-endian
 * fields, each closed by a checksum over the bytes before it. The decoders read back what the
 * encoders write and reject anything with a wrong magic, a short length or a checksum that does
 * not match.
 */
#include "platform/work_file_format.h"

#include <random>

namespace tw::platform::work_format {

namespace {

constexpr char kHeaderMagic[] = "TWJOURNAL1\n";
constexpr size_t kHeaderMagicSize = sizeof kHeaderMagic - 1;
constexpr char kMarkMagic[] = "TWCOMMIT";
constexpr size_t kMarkMagicSize = sizeof kMarkMagic - 1;
constexpr char16_t kRandomAlphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";

// Lowest byte first: Put(out, 0x0102, 2) appends 0x02 and then 0x01. Get reads the same layout and
// expects at + bytes to lie within in.
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
  return v;
}

bool IsRandomPart(TextView s) {
  if (s.size() != kRandomLength) return false;
  for (char16_t c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

}  // namespace

Text RandomPart() {
  // A fresh seed each time: two processes started in the same instant must
  // not pick the same names. One generator per thread: temporary files are
  // made on worker threads too.
  thread_local std::mt19937_64 rng{(uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()};
  Text part;
  // rng() % 36 picks one of the 36 alphabet characters, and kRandomLength of them form the part.
  for (size_t i = 0; i < kRandomLength; ++i) part.push_back(kRandomAlphabet[rng() % 36]);
  return part;
}

// A journal name is the journal prefix followed by exactly one random part. A temporary name is
// tempPrefix, then the original name, then '.', then the random part, then the suffix. When
// backups is set, the backup suffix is accepted in place of the temporary one.
bool MatchesWorkFileName(TextView name, char16_t tempPrefix, bool backups) {
  const TextView journal(kJournalPrefix);
  if (name.size() == journal.size() + kRandomLength && name.substr(0, journal.size()) == journal)
    return IsRandomPart(name.substr(journal.size()));
  const TextView suffix(kTemporarySuffix);
  // prefix, at least one unit of the name, ".", random part, suffix
  if (name.size() < 1 + 1 + 1 + kRandomLength + suffix.size() || name.front() != tempPrefix) return false;
  const TextView end = name.substr(name.size() - suffix.size());
  if (end != suffix && !(backups && end == TextView(kBackupSuffix))) return false;
  // The dot sits just before the random part, and the random part ends where the suffix begins.
  const size_t dot = name.size() - suffix.size() - kRandomLength - 1;
  return name[dot] == u'.' && IsRandomPart(name.substr(dot + 1, kRandomLength));
}

Text BackupTarget(TextView name, char16_t tempPrefix) {
  const TextView suffix(kBackupSuffix);
  if (!MatchesWorkFileName(name, tempPrefix, true) || name.substr(name.size() - suffix.size()) != suffix)
    return Text();
  // Strips the prefix unit from the front, and the '.', the random part and the backup suffix from
  // the end, which leaves the original name. An empty Text means the name is not a backup name.
  return Text(name.substr(1, name.size() - 1 - 1 - kRandomLength - suffix.size()));
}

// Each byte is xored into the state, and the state is then multiplied by a fixed odd constant.
// Passing a result back in as state continues over further data, so a checksum can be built piece
// by piece.
uint64_t Checksum(uint64_t state, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    state ^= uint8_t(data[i]);
    state *= 1099511628211ull;
  }
  return state;
}

std::string EncodeHeader(const JournalHeader& header) {
  std::string out(kHeaderMagic, kHeaderMagicSize);
  Put(out, header.name.size(), 4);
  out += header.name;
  Put(out, header.volume, 8);
  Put(out, header.index, 8);
  Put(out, header.oldSize, 8);
  Put(out, header.mode, 4);
  Put(out, Checksum(kChecksumStart, out.data(), out.size()), 8);
  return out;
}

// A name length of 0 or over 64 KiB is rejected before it is used to index anything. On success,
// size is the number of bytes the header takes, so whatever follows it can be found.
bool DecodeHeader(const std::string& bytes, JournalHeader& header, size_t& size) {
  if (bytes.size() < kHeaderMagicSize + 4 || bytes.compare(0, kHeaderMagicSize, kHeaderMagic) != 0) return false;
  const uint64_t nameSize = Get(bytes, kHeaderMagicSize, 4);
  if (nameSize == 0 || nameSize > 64 * 1024) return false;
  const size_t nameAt = kHeaderMagicSize + 4;
  const size_t fieldsAt = nameAt + size_t(nameSize);
  // After the name come volume, index and old size at 8 bytes each and the 4-byte mode; the
  // checksum follows them.
  const size_t checksumAt = fieldsAt + 8 + 8 + 8 + 4;
  if (bytes.size() < checksumAt + 8) return false;
  if (Get(bytes, checksumAt, 8) != Checksum(kChecksumStart, bytes.data(), checksumAt)) return false;
  header.name = bytes.substr(nameAt, size_t(nameSize));
  header.volume = Get(bytes, fieldsAt, 8);
  header.index = Get(bytes, fieldsAt + 8, 8);
  header.oldSize = Get(bytes, fieldsAt + 16, 8);
  header.mode = uint32_t(Get(bytes, fieldsAt + 24, 4));
  size = checksumAt + 8;
  return true;
}

std::string EncodeCommitMark(uint64_t contentSize, uint64_t contentChecksum) {
  std::string out(kMarkMagic, kMarkMagicSize);
  Put(out, contentSize, 8);
  Put(out, contentChecksum, 8);
  Put(out, Checksum(kChecksumStart, out.data(), out.size()), 8);
  return out;
}

// The mark must be exactly kCommitMarkSize bytes: the magic at 0, the content size at 8, the
// content checksum at 16, and at 24 the checksum over those first 24 bytes.
bool DecodeCommitMark(const std::string& bytes, uint64_t& contentSize, uint64_t& contentChecksum) {
  if (bytes.size() != kCommitMarkSize || bytes.compare(0, kMarkMagicSize, kMarkMagic) != 0) return false;
  if (Get(bytes, 24, 8) != Checksum(kChecksumStart, bytes.data(), 24)) return false;
  contentSize = Get(bytes, 8, 8);
  contentChecksum = Get(bytes, 16, 8);
  return true;
}

}  // namespace tw::platform::work_format
