// The guard around each step of one file.
#pragma once

#include <new>

#include "rtl/errors.h"

namespace tw {

// Runs a step of one file; the program's own file errors (reading, writing,
// encoding, memory) become false, anything else (the console) passes on.
template <class Schritt>
bool OhneDateifehler(Schritt&& schritt) {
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

}  // namespace tw
