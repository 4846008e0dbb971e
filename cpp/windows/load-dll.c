/*
 * Loads a package DLL the way R's dyn.load does and looks up the named
 * routines, then unloads it; exits non-zero if any step fails. Run beside a
 * stand-in R.dll whose functions abort, so that a library touching R while
 * it loads or unloads fails here too.
 * Usage: load-dll.exe DLL SYMBOL...
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DLL SYMBOL...\n", argv[0]);
    return 2;
  }
  HMODULE library = LoadLibraryExA(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == NULL) {
    fprintf(stderr, "LoadLibraryEx(%s) failed: error %lu\n", argv[1],
            GetLastError());
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    if (GetProcAddress(library, argv[i]) != NULL) {
      printf("loads: %s\n", argv[i]);
    } else {
      fprintf(stderr, "GetProcAddress(%s) failed: error %lu\n", argv[i],
              GetLastError());
      status = 1;
    }
  }
  if (!FreeLibrary(library)) {
    fprintf(stderr, "FreeLibrary failed: error %lu\n", GetLastError());
    status = 1;
  }
  return status;
}
