#pragma once
// Shader programs for the layers that draw with one. Render thread, context current.

#include <GL/glew.h>

#include <string>

// The major version at the start of GL_VERSION ("4.5 (Compatibility Profile) Mesa ..."), 0 without one.
int GlMajorVersion();

// Compiles `text` into `shader`; false when it does not compile.
bool CompileShader(GLuint shader, const std::string& text);

// Attaches both shaders to `program` and links it; false when it does not link.
bool LinkProgram(GLuint program, GLuint vertexShader, GLuint fragmentShader);
