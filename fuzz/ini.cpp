// INI files (presets, colours): reads of every kind on any text, a write into it and a read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzFile.h"
#include "model/files/IniFile.h"

// Each input is read three ways: as one value, as an INI file looked up by path on every call, and
// once into an IniText.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)IniParseInt(text);
  (void)IniParseDouble(text);
  const std::string path = FuzzFile("ini.ini", data, size);
  // A file that cannot be read parses as empty text.
  const IniText ini(ReadIniText(path).value_or(std::string()));
  for (const char* section : {"Settings", "Colors", "settings", ""}) {
    for (const char* key : {"Version", "Center", "a", ""}) {
      const std::string value = IniGetString(section, key, "none", path);
      // A string value longer than 255 characters aborts the run.
      if (value.size() > 255) std::abort();
      (void)IniGetInt(section, key, 7, path);
      (void)ini.GetDouble(section, key, 1.5);
    }
  }
  (void)ini.GetBool("Settings", "Span", true);
  // The read-back is checked only when the write reports success.
  if (IniWriteString("Settings", "Span", "12.5", path)) {
    if (IniGetString("Settings", "Span", "", path) != "12.5") std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
