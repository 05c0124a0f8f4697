#include "ui/view/render/OverlayLayer.h"

#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewState.h"

OverlayLayer::OverlayLayer(CQM40AppDoc& document, ViewState& view) : document_(document), view_(view) {}

void OverlayLayer::Draw(const FrameContext&) {}

void OverlayLayer::DrawTitle(const FrameContext&) {}
