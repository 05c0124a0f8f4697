#pragma once

#include <string>
#include <vector>

namespace qm {

// The analyzers held by the links of this process, by device path (UsbDeviceInfo::path): a link
// registers its device before it opens it and releases it when it closes or fails, so two links
// never share one analyzer. Paths rather than driver indices: an index shifts when another device is
// unplugged, a path does not. Thread-safe.
class OpenDeviceRegistry {
 public:
  // Registers the path; false when another link holds it.
  static bool TryInsert(const std::string& path);
  static bool IsDeviceIndexOpen(const std::string& path);
  static void ReleaseDeviceIndex(const std::string& path);
  static std::vector<std::string> Entries();
};

}  // namespace qm
