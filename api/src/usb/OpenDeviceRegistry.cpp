/*
 * Keeps one set of device paths for the whole process behind a single mutex, and every static
 * function works on that set under the lock. TryInsert returns false for a path already present,
 * which lets a link refuse a device another link holds; releasing a path that is absent does
 * nothing.
 */
#include "usb/OpenDeviceRegistry.h"

#include <mutex>
#include <set>

namespace qm {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> paths;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool OpenDeviceRegistry::TryInsert(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.paths.insert(path).second;
}

bool OpenDeviceRegistry::IsDeviceIndexOpen(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.paths.count(path) != 0;
}

void OpenDeviceRegistry::ReleaseDeviceIndex(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.paths.erase(path);
}

std::vector<std::string> OpenDeviceRegistry::Entries() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return {r.paths.begin(), r.paths.end()};
}

}  // namespace qm
