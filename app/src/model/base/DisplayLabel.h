#pragma once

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
