#pragma once

#include <atomic>

#include "model/settings/AnalysisMode.h"

// The overlay label a setter changed; the view draws it in the bold font.
struct DisplayLabel {
  enum : int {
    Start = 0,
    Step = 1,
    Center = 2,
    Span = 3,
    Stop = 4,
    DbPerDiv = 5,
    RefLevel = 6,
    RBW = 7,
    VBW = 8,
    Plain = 9,
    None = 10
  };
};

// The program's process-wide values, in one place so that a test can put every one of them back with
// ResetProgramState(). Each is read by more than one thread (GUI, acquisition, render), hence atomic.

// Selects and stops the acquisition loop, and several settings rules depend on it. Written by the GUI
// and acquisition threads, polled by the others.
inline std::atomic<int> CurrentAnalysisMode{AnalysisMode::Swept};

// Whether the settings rules choose the RBW from the span and the VBW from the RBW.
inline std::atomic<bool> AutoRBW{true};
inline std::atomic<bool> AutoVBW{true};

// The label of the value the last setter changed (a DisplayLabel).
inline std::atomic<int> HighlightedLabel{DisplayLabel::None};

// The 3D spectrogram's camera, relative to the point it looks at: distance, azimuth about the vertical
// axis and elevation from the vertical, in radians. Written by the GUI thread (mouse), read by the render
// thread; a frame may mix a value from before the last mouse step with one from after it.
inline constexpr float kInitialCameraDistance = 1.0f;
inline constexpr float kInitialCameraAzimuth = -1.5707964f;
inline constexpr float kInitialCameraElevation = 1.5707964f;
inline std::atomic<float> CameraDistance{kInitialCameraDistance};
inline std::atomic<float> CameraAzimuth{kInitialCameraAzimuth};
inline std::atomic<float> CameraElevation{kInitialCameraElevation};

// The mouse's camera drag: the left button went down outside the graticule in 3D and is still down;
// the last drag position in client pixels (origin top left). GUI thread only.
inline std::atomic<bool> CameraDragging{false};
inline std::atomic<int> DragLastX{0};
inline std::atomic<int> DragLastY{0};

// The overlay's frame time joins these values, and this reset, when the view gets it.

// Every value above back to its start-of-process state.
inline void ResetProgramState() {
  CurrentAnalysisMode = AnalysisMode::Swept;
  AutoRBW = true;
  AutoVBW = true;
  HighlightedLabel = DisplayLabel::None;
  CameraDistance = kInitialCameraDistance;
  CameraAzimuth = kInitialCameraAzimuth;
  CameraElevation = kInitialCameraElevation;
  CameraDragging = false;
  DragLastX = 0;
  DragLastY = 0;
}
