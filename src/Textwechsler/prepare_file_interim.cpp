// Interim: the whole-text path behind PrepareFile, until the piecewise engine lands.
#include <memory>
#include <new>

#include "Textwechsler/Textwechsler.h"
#include "platform/files.h"
#include "rtl/errors.h"

namespace tw {

namespace {

// Adapts the pinned file to a ByteSource; construction rewinds the file, so the probe reads from
// its start whatever position earlier reads left.
class PinnedSource : public ByteSource {
 public:
  explicit PinnedSource(platform::PinnedFile& file) : file_(file) { file_.Rewind(); }
  size_t Read(char* buffer, size_t size) override { return file_.Read(buffer, size); }
  void Rewind() override { file_.Rewind(); }

 private:
  platform::PinnedFile& file_;
};

// Runs one step and turns the stream, encoding and memory errors caught here into false; any other
// exception passes on to the caller.
template <class Schritt>
bool OhneFehler(Schritt&& schritt) {
  try {
    schritt();
    return true;
  } catch (const EStreamError&) {
  } catch (const EEncodingError&) {
  } catch (const EOutOfMemory&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace

FileStep PrepareFile(platform::PinnedFile& file) {
  auto liste = std::make_shared<TStringList>();
  bool gefunden = false;
  if (!OhneFehler([&] {
        PinnedSource bytes(file);
        // Returning here leaves gefunden false, so a file the probe rules out ends as Unchanged
        // without being loaded into the list.
        if (!MayHoldOccurrence(bytes)) return;
        liste->LoadFromFile(file);
        gefunden = ErsetzeIn(*liste);
      }))
    return FileStep::ReadFailed;
  if (!gefunden) return FileStep::Unchanged;
  if (!OhneFehler([&] {
        // The rewrite callback holds its own share of the list, so the list lives as long as that
        // callback is kept, not only while PrepareFile runs.
        file.PrepareRewrite([liste](platform::ByteSink& sink) { liste->WriteTo(sink, Unmappable::Refuse); });
      }))
    return FileStep::WriteFailed;
  return FileStep::Prepared;
}

}  // namespace tw
