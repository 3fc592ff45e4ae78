// Holds a file open the way an editor or a log writer does on Windows:
// for writing while letting others only read it, or (with "lesen") for
// reading while letting others only read it. Prints "bereit" once the file
// is open and keeps it open until standard input ends.
//
//   tw_share_lock <file> [lesen]
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2 || argc > 3) {
    printf("Aufruf: tw_share_lock <Datei> [lesen]\n");
    return 2;
  }
  const DWORD access = argc == 3 && lstrcmpiW(argv[2], L"lesen") == 0 ? GENERIC_READ : GENERIC_WRITE;
  HANDLE h = CreateFileW(argv[1], access, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("Fehler %lu\n", GetLastError());
    return 1;
  }
  printf("bereit\n");
  fflush(stdout);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[64];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof buf, &n, NULL) && n > 0) {
  }
  CloseHandle(h);
  return 0;
}
