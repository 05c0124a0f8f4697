#include "ui/view/render/MarkerLayer.h"

#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewState.h"

MarkerLayer::MarkerLayer(CQM40AppDoc& document, ViewState& view) : document_(document), view_(view) {}

void MarkerLayer::Draw(const FrameContext&) {}

void MarkerLayer::DrawMarkerPoint(const FrameContext&, int, const std::string*, int, float) {}
