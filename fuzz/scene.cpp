// Scene files: any text either parses into a scene within the parser's limits or is refused with
// the line it failed on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/SimScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::sim::SceneParseResult r = qm::sim::ParseScene(text, "fuzz");
  if (!r.scene) {
    if (r.error.find("line ") == std::string::npos) std::abort();
    return 0;
  }
  for (const qm::sim::SceneComponent& c : r.scene->components) {
    if (!(c.frequency > 0) || !std::isfinite(c.level) || !std::isfinite(c.modulationFrequency) ||
        !std::isfinite(c.deviation) || c.width < 0 || c.period < 0) {
      std::abort();
    }
    if (c.kind == qm::sim::ComponentKind::Pulse && !(c.width < c.period)) std::abort();
  }
  return 0;
}
