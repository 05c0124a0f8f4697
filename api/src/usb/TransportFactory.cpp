#include "usb/TransportFactory.h"

#include "usb/CompositeTransport.h"
#include "usb/LibusbTransport.h"

namespace qm {

std::unique_ptr<UsbTransport> CreateSystemTransport() {
  auto transport = std::make_unique<CompositeTransport>();
  transport->Add(std::make_unique<LibusbTransport>());
  // Simulated analyzers (QM_SIMULATOR) are added here, after the real ones.
  return transport;
}

}  // namespace qm
