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

}  // namespace tw::platform
