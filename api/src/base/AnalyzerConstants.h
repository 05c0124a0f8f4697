#pragma once

#include <cstddef>
#include <cstdint>

// Identity, endpoints and sizes of the analyzers' USB protocol. The library and the simulated
// analyzer share these, so a simulated device is found and read exactly like a real one.
namespace qm {

// Our own vendor id for the analyzers. Real hardware that enumerates under another id is reached by
// setting QM_USB_VENDOR_ID (hex "0x1234" or decimal); see UsbVendorId().
inline constexpr uint16_t kDefaultVendorId = 0x4B56;

// The vendor id the library looks for: QM_USB_VENDOR_ID when it holds a valid id (1 … 0xFFFF, the
// whole text a number), else kDefaultVendorId. A simulated analyzer enumerates under this value too.
uint16_t UsbVendorId();

// Parses a vendor id text as UsbVendorId() does; 0 when the text is not a valid id.
uint16_t ParseVendorId(const char* text);

// USB product ids, equal to the model numbers of qmGetDeviceType.
inline constexpr uint16_t kProductIdQM40 = 1;
inline constexpr uint16_t kProductIdQM90 = 2;

// The 16-bit word the device requires in flash write (argument2) and erase (both arguments)
// commands before it touches its flash.
inline constexpr uint16_t kFlashGuardWord = 0x5AC3;

// Positions in the endpoint list of an opened analyzer (UsbDevice::Endpoint): the list holds the
// control endpoint, the bulk OUT endpoint for CommandBlocks and the two bulk IN endpoints.
enum class EndpointRole : int { Control = 0, Out = 1, InA = 2, InB = 3 };
inline constexpr int kAnalyzerEndpointCount = 4;

// Endpoint addresses an analyzer presents (the simulated one uses exactly these); the link finds
// the endpoints by position, not by these numbers.
inline constexpr uint8_t kEndpointAddressControl = 0x00;
inline constexpr uint8_t kEndpointAddressOut = 0x01;
inline constexpr uint8_t kEndpointAddressInA = 0x82;
inline constexpr uint8_t kEndpointAddressInB = 0x86;
inline constexpr int kAnalyzerInterface = 0;
inline constexpr int kAnalyzerAltSetting = 0;

// Sizes of the formats.
inline constexpr std::size_t kCommandBlockBytes = 1024;
inline constexpr std::size_t kDataPacketBytes = 32768;
inline constexpr std::size_t kPacketsPerTransfer = 8;
inline constexpr std::size_t kTransferBytes = kDataPacketBytes * kPacketsPerTransfer;  // 262,144
inline constexpr std::size_t kFlashReplyHalfBytes = 32768;                 // from each IN endpoint
inline constexpr std::size_t kFlashReplyBytes = 2 * kFlashReplyHalfBytes;  // 65,536
inline constexpr std::size_t kFlashWritePageBytes = 256;

// The sample stream, the same for both models: 14-bit samples taken at the 80 MHz clock, 18,688 to a
// packet, and a TransferPair of two transfers holding 16 packets in time order.
inline constexpr double kSampleRate = 80000000.0;
inline constexpr int kPacketSamples = 18688;
inline constexpr int kPairPackets = 2 * static_cast<int>(kPacketsPerTransfer);  // 16
inline constexpr int kPairSamples = kPacketSamples * kPairPackets;              // 299,008
// Trigger positions the dispatch keeps for one TransferPair; engines size their lists by it.
inline constexpr int kMaxTriggers = 17;

// Transfer slots the link keeps per IN endpoint.
inline constexpr int kTransferSlots = 32;

static_assert(kTransferBytes == 262144);
static_assert(kPairSamples == 299008);

}  // namespace qm
