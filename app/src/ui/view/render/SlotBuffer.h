#pragma once
// A GL buffer object cut into a fixed number of equal slots of floats, for the history stores: each
// kept entry is uploaded into its slot once, when it arrives, and drawn from there in every frame for
// as long as it is kept. Render thread, context current.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class SlotBuffer {
 public:
  explicit SlotBuffer(size_t slots) : slots_(slots) {}

  void Init() { glGenBuffers(1, &name_); }
  void Release() {
    glDeleteBuffers(1, &name_);
    name_ = 0;
    slotFloats_ = 0;
  }

  // Makes every slot hold at least `floats` floats. True when the buffer had to be made anew (the
  // graticule grew): every slot's contents are gone then, and the caller uploads its entries again.
  bool Reserve(size_t floats) {
    if (floats <= slotFloats_) return false;
    slotFloats_ = (floats + kGrain - 1) / kGrain * kGrain;
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(slotFloats_ * slots_ * sizeof(float)), nullptr,
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
  }

  // `data` into `slot`, which Reserve made large enough.
  void Upload(size_t slot, const std::vector<float>& data) {
    if (data.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(slot * slotFloats_ * sizeof(float)),
                    static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  GLuint Name() const { return name_; }
  // Where `slot` starts, plus `bytes`, as the gl*Pointer calls take an offset into the bound buffer.
  const void* Offset(size_t slot, size_t bytes = 0) const {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(slot * slotFloats_ * sizeof(float) + bytes));
  }

 private:
  // Slots grow in steps of this many floats, so a graticule widened pixel by pixel remakes the buffer
  // once per step rather than once per pixel.
  static constexpr size_t kGrain = 1024;

  size_t slots_;
  size_t slotFloats_ = 0;
  GLuint name_ = 0;
};
