// The colour scheme ("cs.ini"): any file reads into ten colours, and what is written reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzFile.h"
#include "model/files/ColorScheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ColorScheme scheme(FuzzFile("cs.ini", data, size));
  ReadColorScheme(scheme);
  const ColorSet read = scheme.colors;
  WriteColorScheme(scheme);
  ColorScheme again(scheme.path);
  ReadColorScheme(again);
  if (again.colors != read) std::abort();
  std::remove(scheme.path.c_str());
  return 0;
}
