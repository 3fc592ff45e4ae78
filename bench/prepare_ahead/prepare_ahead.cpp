// How much a rewrite prepared ahead saves: replaces "haus" by "Heim" (ASCII
// case ignored) in every *.txt below a folder through PinnedFile, either one
// file after the other (Rewrite), or with a worker thread that pins, reads
// and prepares up to N files ahead while the main thread commits them in
// order. Not a test: run it on fresh copies of a corpus and compare times.
//   tw_prepare_ahead FOLDER AHEAD      (AHEAD 0: one after the other)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "rtl/errors.h"

namespace {

using tw::platform::ByteSink;
using tw::platform::PinnedFile;

struct Work {
  std::unique_ptr<PinnedFile> file;
  std::shared_ptr<const std::string> replaced;  // null: nothing to change
  bool failed = false;
};

// The new bytes, or null when the file holds no occurrence.
std::shared_ptr<const std::string> Replaced(PinnedFile& file) {
  std::string bytes(size_t(file.Size()), '\0');
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  bool any = false;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    char w[4];
    for (int k = 0; k < 4; ++k) w[k] = char(bytes[i + size_t(k)] | 0x20);
    if (w[0] == 'h' && w[1] == 'a' && w[2] == 'u' && w[3] == 's') {
      bytes.replace(i, 4, "Heim");
      any = true;
      i += 3;
    }
  }
  return any ? std::make_shared<const std::string>(std::move(bytes)) : nullptr;
}

std::function<void(ByteSink&)> Producer(std::shared_ptr<const std::string> bytes) {
  return [bytes](ByteSink& sink) { sink.Write(bytes->data(), bytes->size()); };
}

Work Open(const std::string& path, bool prepare) {
  Work w;
  try {
    w.file = std::make_unique<PinnedFile>(tw::FromUtf8Escaped(path));
    w.replaced = Replaced(*w.file);
    if (prepare && w.replaced) w.file->PrepareRewrite(Producer(w.replaced));
  } catch (const tw::Exception&) {
    w.failed = true;
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER AHEAD\n", argv[0]);
    return 1;
  }
  const size_t ahead = size_t(std::strtoul(argv[2], nullptr, 10));
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
    if (e.is_regular_file() && e.path().extension() == ".txt") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());

  const auto t0 = std::chrono::steady_clock::now();
  size_t changed = 0, failed = 0;
  auto finish = [&](Work& w, bool prepared) {
    try {
      if (!w.failed && w.replaced) {
        if (prepared)
          w.file->CommitRewrite();
        else
          w.file->Rewrite(Producer(w.replaced));
        ++changed;
      }
    } catch (const tw::Exception&) {
      w.failed = true;
    }
    failed += w.failed;
  };

  if (ahead == 0) {
    for (const std::string& p : paths) {
      Work w = Open(p, false);
      finish(w, false);
    }
  } else {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Work> ready;
    std::thread worker([&] {
      for (const std::string& p : paths) {
        Work w = Open(p, true);
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return ready.size() < ahead; });
        ready.push_back(std::move(w));
        cv.notify_all();
      }
    });
    for (size_t i = 0; i < paths.size(); ++i) {
      Work w;
      {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return !ready.empty(); });
        w = std::move(ready.front());
        ready.pop_front();
        cv.notify_all();
      }
      finish(w, true);
    }
    worker.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu files, %zu changed, %zu failed, ahead %zu: %.3f s\n", paths.size(), changed, failed, ahead,
              seconds);
  return failed == 0 ? 0 : 2;
}
