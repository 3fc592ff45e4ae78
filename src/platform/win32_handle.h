// Windows only, for the platform's *_win32.cpp files: an open handle closed on
// every way out. Kept free of windows.h; a HANDLE is a void pointer.
#pragma once

namespace tw::platform {

class Handle {
 public:
  Handle() = default;
  explicit Handle(void* handle) : h(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Neither INVALID_HANDLE_VALUE (all bits set) nor null.
  bool Valid() const { return h != nullptr && h != Invalid(); }
  void Close();

  void* h = Invalid();

 private:
  static void* Invalid() { return reinterpret_cast<void*>(~static_cast<unsigned long long>(0)); }
};

// Marks the handle's file for deletion and closes the handle, so that the file
// goes without a second open by name (which another process could race); false
// when the mark was refused (the handle is closed all the same).
bool DeleteAndClose(Handle& handle);

}  // namespace tw::platform
