#include "interface/TransportFactory.h"

#include "sim/SimTransport.h"
#include "usb/CompositeTransport.h"
#include "usb/LibusbTransport.h"

namespace qm {

std::unique_ptr<UsbTransport> CreateSystemTransport() {
  auto transport = std::make_unique<CompositeTransport>();
  transport->Add(std::make_unique<LibusbTransport>());
  // Simulated analyzers (QM_SIMULATOR) enumerate after the real ones.
  transport->Add(sim::MakeSimTransport());
  return transport;
}

}  // namespace qm
