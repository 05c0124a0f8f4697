/*
 * Derives the graticule margins and size, and the spectrogram band, from the client size; a
 * spectrogram or a shown title enlarges the top margin at the graticule's expense.
 */
#include "model/view/ViewLayout.h"

namespace {
constexpr int kSideMargin = 70;
constexpr int kBottomMargin = 90;
constexpr int kTopMargin = 45;
constexpr int kTitleHeight = 20;
}  // namespace

ViewLayout UpdateLayout(int clientWidth, int clientHeight, int spectrogramMode, bool titleShown) {
  ViewLayout layout;
  layout.leftMargin = kSideMargin;
  layout.bottomMargin = kBottomMargin;
  layout.topMargin = spectrogramMode == SpectrogramMode::Off
                         ? kTopMargin
                         : 50 + static_cast<int>(0.4 * clientHeight);  // truncated toward zero
  if (titleShown) layout.topMargin += kTitleHeight;
  // A client narrower than 141 pixels gives no positive width, and HasGraph then reports no graph.
  layout.graphWidth = clientWidth - 2 * kSideMargin;
  layout.graphHeight = clientHeight - layout.topMargin - kBottomMargin;
  return layout;
}

Viewport SpectrogramViewport(int spectrogramMode, int clientWidth, int clientHeight) {
  if (spectrogramMode == SpectrogramMode::ThreeD) {
    return {0, static_cast<int>(0.6 * clientHeight), clientWidth, static_cast<int>(0.4 * clientHeight)};
  }
  return {kSideMargin, static_cast<int>(0.6 * clientHeight), clientWidth - 2 * kSideMargin,
          static_cast<int>(0.35 * clientHeight)};
}
