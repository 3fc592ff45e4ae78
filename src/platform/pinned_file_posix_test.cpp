// The pinned file on POSIX with several files pinned at once, from several
// threads: a lease each, rewrites prepared ahead and committed in any order,
// and nothing written when the file changed between the two halves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/posix_signals.h"
#include "platform/work_files.h"
#include "rtl/errors.h"
#include "testing/test_support.h"

namespace tw::platform {
namespace {

using tw::testing::FsPath;
using tw::testing::FromFsPath;
using tw::testing::TempDir;

std::string Native(const Text& path) { return ToUtf8Escaped(path); }

std::function<void(ByteSink&)> Bytes(const std::string& bytes) {
  return [bytes](ByteSink& sink) { sink.Write(bytes.data(), bytes.size()); };
}

// Whether this file system grants the running user read leases.
bool LeasesHere(const Text& path) {
  const int fd = ::open(Native(path).c_str(), O_RDONLY);
  const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) ::close(fd);
  return granted;
}

// Another process opens the file for writing and closes it again without
// writing; true when it got through within the time (a lease that nobody
// lets go holds it up for the system's lease break time).
bool OpenedForWritingElsewhere(const Text& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(Native(path).c_str(), O_WRONLY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PinnedFilePosix : public ::testing::Test {
 protected:
  TempDir dir;

  std::vector<Text> WorkFilesLeft() const {
    std::vector<Text> found;
    for (const auto& e : std::filesystem::directory_iterator(FsPath(dir.Path()))) {
      const Text name = FromFsPath(e.path().filename());
      if (IsWorkFileName(name)) found.push_back(name);
    }
    return found;
  }

  // Pins each file on a worker thread that has ended before this returns.
  std::vector<std::unique_ptr<PinnedFile>> PinElsewhere(const std::vector<Text>& paths) {
    std::vector<std::unique_ptr<PinnedFile>> files;
    std::thread([&] {
      for (const Text& p : paths) files.push_back(std::make_unique<PinnedFile>(p));
    }).join();
    return files;
  }
};

TEST_F(PinnedFilePosix, WriterElsewhereBreaksOnlyTheLeaseOfItsFile) {
  const std::vector<Text> paths = {dir.Write(u"a.txt", "a alt"), dir.Write(u"b.txt", "b alt"),
                                   dir.Write(u"c.txt", "c alt")};
  if (!LeasesHere(paths[0])) GTEST_SKIP() << "no leases on this file system";
  auto files = PinElsewhere(paths);

  // The break reaches the process although the thread that took the lease is gone.
  ASSERT_TRUE(OpenedForWritingElsewhere(paths[1])) << "the writer was held up by the lease";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string fresh = std::string(1, char('a' + i)) + " neu";
    if (i == 1) {
      EXPECT_THROW(files[i]->Rewrite(Bytes(fresh)), EWriteError);
      EXPECT_EQ(TempDir::ReadPath(paths[i]), "b alt");
    } else {
      files[i]->Rewrite(Bytes(fresh));
      EXPECT_EQ(TempDir::ReadPath(paths[i]), fresh);
    }
  }
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});

  // A file that another program holds open for writing cannot be pinned.
  const int writer = ::open(Native(paths[2]).c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_THROW(PinnedFile{paths[2]}, EFOpenError);
  ::close(writer);
}

TEST_F(PinnedFilePosix, PreparedOnAWorkerCommittedOnTheMainThreadInAnyOrder) {
  std::vector<Text> paths;
  for (char c : std::string("abcd")) paths.push_back(dir.Write(Text(1, char16_t(c)) + u".txt", "alt"));
  ASSERT_EQ(::link(Native(paths[3]).c_str(), Native(dir.File(u"d2.txt")).c_str()), 0);
  std::vector<std::unique_ptr<PinnedFile>> files;
  int producedInPlace = 0;
  std::thread([&] {
    for (size_t i = 0; i < paths.size(); ++i) {
      files.push_back(std::make_unique<PinnedFile>(paths[i]));
      if (i < 3) {
        files.back()->PrepareRewrite(Bytes("neu " + std::to_string(i)));
      } else {
        files.back()->PrepareRewrite([&](ByteSink& sink) {
          ++producedInPlace;
          sink.Write("neu 3", 5);
        });
      }
    }
  }).join();

  // Prepared: the new content waits beside each file that gets a new inode;
  // the hard-linked one is written in place, all of it at the commit.
  EXPECT_EQ(WorkFilesLeft().size(), 3u);
  EXPECT_EQ(producedInPlace, 0);
  for (const Text& p : paths) EXPECT_EQ(TempDir::ReadPath(p), "alt");

  for (size_t i : {2u, 0u, 3u, 1u}) files[i]->CommitRewrite();
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(TempDir::ReadPath(paths[i]), "neu " + std::to_string(i));
  EXPECT_EQ(TempDir::ReadPath(dir.File(u"d2.txt")), "neu 3");
  EXPECT_EQ(producedInPlace, 1);
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});
}

TEST_F(PinnedFilePosix, PreparedRewriteNeverCommittedOrFailedLeavesNothing) {
  const Text a = dir.Write(u"a.txt", "alt");
  {
    PinnedFile file(a);
    file.PrepareRewrite(Bytes("neu"));
    EXPECT_EQ(WorkFilesLeft().size(), 1u);
  }
  EXPECT_EQ(TempDir::ReadPath(a), "alt");
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});

  PinnedFile file(a);
  EXPECT_THROW(file.PrepareRewrite([](ByteSink& sink) {
    sink.Write("ne", 2);
    throw EWriteError(u"Platte voll");
  }),
               EWriteError);
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});
  EXPECT_EQ(TempDir::ReadPath(a), "alt");
}

// Several rewrites prepared on a worker when an ending signal comes: each
// temporary file goes, every file keeps its old bytes.
TEST_F(PinnedFilePosix, EndingSignalRemovesEveryPreparedTemporary) {
  std::vector<Text> paths;
  for (char c : std::string("abc")) paths.push_back(dir.Write(Text(1, char16_t(c)) + u".txt", "alt"));
  const pid_t child = ::fork();
  if (child == 0) {
    InstallTerminationCleanup();
    auto files = PinElsewhere(paths);
    std::thread([&] {
      for (auto& f : files) f->PrepareRewrite(Bytes("neu"));
    }).join();
    if (WorkFilesLeft().size() != paths.size()) ::_exit(3);
    ::kill(::getpid(), SIGTERM);
    ::pause();
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});
  for (const Text& p : paths) EXPECT_EQ(TempDir::ReadPath(p), "alt");
}

struct Meanwhile {
  const char* name;
  bool hardLinked;  // written in place
  bool swapForLink;  // else a line is appended
};

void PrintTo(const Meanwhile& m, std::ostream* os) { *os << m.name; }

class ChangedBetweenPrepareAndCommit : public PinnedFilePosix, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(ChangedBetweenPrepareAndCommit, CommitIsRefusedAndTheFileUntouched) {
  const Meanwhile& m = GetParam();
  const Text a = dir.Write(u"a.txt", "alt\n"), moved = dir.File(u"alt.dat");
  const Text other = dir.Write(u"anderes.txt", "fremd\n");
  if (m.hardLinked) {
    ASSERT_EQ(::link(Native(a).c_str(), Native(dir.File(u"zweit.dat")).c_str()), 0);
  }
  PinnedFile file(a);
  file.PrepareRewrite(Bytes("neu\n"));

  if (m.swapForLink) {
    ASSERT_EQ(::rename(Native(a).c_str(), Native(moved).c_str()), 0);
    ASSERT_EQ(::symlink(Native(other).c_str(), Native(a).c_str()), 0);
  } else {
    const int fd = ::open(Native(a).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "Zeile\n", 6), 6);
    ::close(fd);
  }
  EXPECT_THROW(file.CommitRewrite(), EWriteError);

  if (m.swapForLink) {
    struct stat st;
    ASSERT_EQ(::lstat(Native(a).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(TempDir::ReadPath(moved), "alt\n");
  } else {
    EXPECT_EQ(TempDir::ReadPath(a), "alt\nZeile\n");
  }
  EXPECT_EQ(TempDir::ReadPath(other), "fremd\n");
  EXPECT_EQ(WorkFilesLeft(), std::vector<Text>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedBetweenPrepareAndCommit,
                         ::testing::Values(Meanwhile{"SwappedForALink", false, true},
                                           Meanwhile{"LineAppended", false, false},
                                           Meanwhile{"HardLinkedSwappedForALink", true, true},
                                           Meanwhile{"HardLinkedLineAppended", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tw::platform
