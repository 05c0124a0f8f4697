/*
 * Thin wrappers over the GL shader calls that report success as a bool; the caller creates and
 * owns the shader and program names and must have a context current.
 */
#include "ui/view/render/GlProgram.h"

#include <cstdlib>

int GlMajorVersion() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // atoi reads only the leading digits, so "4.5 ..." gives 4; a null string, as with no current
  // context, gives 0.
  return version ? std::atoi(version) : 0;
}

bool CompileShader(GLuint shader, const std::string& text) {
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  return ok == GL_TRUE;
}

bool LinkProgram(GLuint program, GLuint vertexShader, GLuint fragmentShader) {
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE;
}
