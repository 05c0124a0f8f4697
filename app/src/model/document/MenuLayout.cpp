/*
 * Keeps the menu bar as one constant table of rows, each pairing a '/'-separated menu path with a
 * command id or a separator, and hands the whole table out through MenuLayout(). The rows of each
 * menu and submenu sit together, in the order they are shown. Nothing here builds a menu; the
 * caller turns the rows into menus and items.
 */
#include "model/document/MenuLayout.h"

#include "model/document/CommandIds.h"

namespace {

using C = CommandId;
// Short alias for the separator id, so that the separator rows line up with the command rows.
constexpr int kSeparator = kMenuSeparator;

// Order decides placement. In "Preferences" the four submenu rows come first and TraceLineWidth
// last, so that menu shows Window Type, Calibration, Spectrogram and Persistence before the
// TraceLineWidth command. In "Settings" the Time-Base Reference submenu falls between RFBypass and
// DownconverterOffset. The deeper path "&View/&Application Look/Office 200&7" sits inside
// "&View/&Application Look" after LookVS2005, where its first row stands. Each menu's path string
// is written identically on every one of its rows.
constexpr MenuItem kMenuLayout[] = {
    {"&File", C::FileNew},
    {"&File", C::FileRecall},
    {"&File", C::FileRecord},
    {"&File", kSeparator},
    {"&File", C::ConnectDevice},
    {"&File", C::DisconnectDevice},
    {"&File", kSeparator},
    {"&File/Export", C::ExportTraceCSV},
    {"&File/Import", C::ImportLimitLine},
    {"&File/Import", C::ImportPathLoss},
    {"&File", kSeparator},
    {"&File", C::SaveBitmap},
    {"&File", C::FilePrint},
    {"&File", C::FilePrintPreview},
    {"&File", C::FilePrintSetup},
    {"&File", kSeparator},
    {"&File", C::RecentFile},
    {"&File", kSeparator},
    {"&File", C::AppExit},

    {"&Edit", C::EditUndo},
    {"&Edit", C::EditCut},
    {"&Edit", C::EditCopy},
    {"&Edit", C::EditPaste},

    {"&View", C::ViewToolbar},
    {"&View", C::ViewStatusBar},
    {"&View/&Application Look", C::LookWindows2000},
    {"&View/&Application Look", C::LookOfficeXP},
    {"&View/&Application Look", C::LookWindowsXP},
    {"&View/&Application Look", C::LookOffice2003},
    {"&View/&Application Look", C::LookVS2005},
    {"&View/&Application Look/Office 200&7", C::LookOffice2007Blue},
    {"&View/&Application Look/Office 200&7", C::LookOffice2007Black},
    {"&View/&Application Look/Office 200&7", C::LookOffice2007Silver},
    {"&View/&Application Look/Office 200&7", C::LookOffice2007Aqua},
    {"&View/Colors", C::ColorsDefault},
    {"&View/Colors", C::ColorsPrinterFriendly},
    {"&View/Colors", C::ColorsCustom},
    {"&View/Colors", C::ColorsSaveDefault},
    {"&View/Title", C::SetTitle},
    {"&View/Title", C::DisableTitle},

    {"Preferences/Window Type", C::WindowNuttall},
    {"Preferences/Window Type", C::WindowFlatTop},
    {"Preferences/Calibration", C::AutoCal},
    {"Preferences/Spectrogram", C::ColorBlind},
    {"Preferences/Persistence", C::DecayRate},
    {"Preferences", C::TraceLineWidth},

    {"Presets/Save As", C::PresetSave1},
    {"Presets/Save As", C::PresetSave2},
    {"Presets/Save As", C::PresetSave3},
    {"Presets/Save As", C::PresetSave4},
    {"Presets/Save As", C::PresetSave5},
    {"Presets/Save As", C::PresetSave6},
    {"Presets/Save As", C::PresetSave7},
    {"Presets/Save As", C::PresetSave8},
    {"Presets/Load", C::PresetFactoryDefault},
    {"Presets/Load", kSeparator},
    {"Presets/Load", C::PresetLoad1},
    {"Presets/Load", C::PresetLoad2},
    {"Presets/Load", C::PresetLoad3},
    {"Presets/Load", C::PresetLoad4},
    {"Presets/Load", C::PresetLoad5},
    {"Presets/Load", C::PresetLoad6},
    {"Presets/Load", C::PresetLoad7},
    {"Presets/Load", C::PresetLoad8},

    {"Settings", C::RefLevelOffset},
    {"Settings", C::SweepDelay},
    {"Settings", C::RealTimeInterval},
    {"Settings", C::ZeroSpanSettings},
    {"Settings", C::TimeGateSettings},
    {"Settings", C::RFBypass},
    {"Settings/Time-Base Reference", C::TimeBaseInternal},
    {"Settings/Time-Base Reference", C::TimeBaseExtSinWave},
    {"Settings/Time-Base Reference", C::TimeBaseExtCmosTtl},
    {"Settings", C::DownconverterOffset},

    {"Spectrum Analysis", C::ModeIdle},
    {"Spectrum Analysis", C::ModeSwept},
    {"Spectrum Analysis", C::ModeRealTime},
    {"Spectrum Analysis", C::ModeZeroSpan},
    {"Spectrum Analysis", C::ModeTimeGate},

    {"Trace/Copy Main Trace To", C::CopyTraceB},
    {"Trace/Copy Main Trace To", C::CopyTraceC},
    {"Trace/Show", C::ShowTraceB},
    {"Trace/Show", C::ShowTraceC},
    {"Trace/Disable", C::DisableLimitLines},
    {"Trace/Disable", C::DisablePathLoss},
    {"Trace", C::SignalTracking},
    {"Trace/Persistence", C::PersistenceOn},
    {"Trace/Persistence", C::PersistenceClear},
    {"Trace/Spectrogram", C::SpectrogramOff},
    {"Trace/Spectrogram", C::Spectrogram2D},
    {"Trace/Spectrogram", C::Spectrogram3D},

    {"Utilities", C::ChannelPower},
    {"Utilities", C::AudioPlayer},

    {"&Help", C::About},
};

}  // namespace

// The span covers every row of the static array, so it stays valid for the whole run and its size
// is the table's row count.
std::span<const MenuItem> MenuLayout() {
  return kMenuLayout;
}
