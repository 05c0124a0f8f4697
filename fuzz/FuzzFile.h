#pragma once
// The file parsers read paths: each input is written to a file of this process's own first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string FuzzFile(const char* name, const uint8_t* data, std::size_t size) {
  const std::string path = "/tmp/qm_fuzz_" + std::to_string(::getpid()) + "_" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
