#pragma once
// Where the view puts the graticule rectangle and the spectrogram band, in client pixels with the
// origin at the bottom left. Pure arithmetic, so the layout can be checked without a display.

struct SpectrogramMode {
  enum : int { Off = 0, TwoD = 1, ThreeD = 2 };
};

struct ViewLayout {
  int leftMargin = 0;
  int bottomMargin = 0;
  int topMargin = 0;
  int graphWidth = 0;
  int graphHeight = 0;

  // The graticule has an area to draw in.
  bool HasGraph() const { return graphWidth > 0 && graphHeight > 0; }
};

struct Viewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

ViewLayout UpdateLayout(int clientWidth, int clientHeight, int spectrogramMode, bool titleShown);
// The band above the graticule that the 2D or 3D spectrogram draws into.
Viewport SpectrogramViewport(int spectrogramMode, int clientWidth, int clientHeight);
