/*
 * Maps a numeric status code to a fixed English message by scanning a constant table of status and
 * text pairs in order, and returns "Unknown Error" for any code not in the table.
 */
#include "qm_api.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};

// Lookup order does not matter for distinct codes, but if two entries shared a status, only the
// first entry's text would ever be returned.
constexpr StatusText kStatusTexts[] = {
    {qmReferenceLevelErr, "Reference level cannot be above 20dBm"},
    {qmInvalidProcUnitsErr, "Invalid Video Processing Units Specified"},
    {qmInvalidWindowErr, "Invalid Window Specified"},
    {qmInvalidBandwidthTypeErr, "Invalid Bandwidth Type"},
    {qmInvalidSweepTimeErr, "Invalid Sweep Time"},
    {qmBandwidthErr, "Bandwidth Error"},
    {qmInvalidGainErr, "Invalid Gain"},
    {qmInvalidAttenuationErr, "Invalid Attenuation"},
    {qmFrequencyRangeErr, "Frequency Range Out of Bounds"},
    {qmInvalidSpanErr, "Invalid Span"},
    {qmInvalidScaleErr, "Invalid Scale Parameter"},
    {qmInvalidDetectorErr, "Invalid Detector Type"},
    {qmPacketFramingErr, "Device Packet Framing issues"},
    {qmGpsErr, "GPS receiver not found or not configured properly"},
    {qmGainCannotBeAutoErr, "Gain cannot be AUTO"},
    {qmDeviceNotIdleErr, "Device is Not Idle"},
    {qmInvalidDeviceErr, "Invalid Device"},
    {qmBufferTooSmallErr, "Buffer Provided Too Small"},
    {qmNullPtrErr, "Null Parameter Passed"},
    {qmAllocationLimitErr, "Allocation Limit Reached"},
    {qmAlreadyStreamingErr, "Device is Already Streaming"},
    {qmInvalidParameterErr, "Invalid Configuration Parameter"},
    {qmDeviceNotConfiguredErr, "Device Not Configured"},
    {qmDeviceNotStreamingErr, "Device Not Streaming"},
    {qmDeviceNotOpenErr, "Device Not Open"},
    {qmNoError, "No Error"},
    {qmAdjustedParameterWarn, "Adjusted Parameter"},
    {qmConfigBandwidthWarn, "Invalid Configuration Bandwidth"},
    {qmAdcOverflowWarn, "ADC Overflow"},
    {qmNoTriggerFoundWarn, "No Trigger Found"},
};

}  // namespace

// qmInvalidModeErr deliberately has no text of its own: callers have always seen "Unknown Error".
extern "C" const char* qmGetErrorString(int status) {
  // A linear search is used, so the entries need not be sorted by status value.
  for (const StatusText& entry : kStatusTexts) {
    // The texts are string literals with static storage, so the returned pointer stays valid and
    // must not be freed by the caller.
    if (entry.status == status) return entry.text;
  }
  return "Unknown Error";
}
