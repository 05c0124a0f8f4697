#pragma once
// Files the user chooses (in a file dialog, or by putting them where the program looks for its own) may
// be anything a name can stand for: a FIFO would block an open until some other process opens its other
// end, with the GUI or render thread stuck in it; a device may act on the open itself and never end a
// read; a folder cannot be read or written as a file. Every such file therefore goes through here: only
// regular files are read or written, they are opened without blocking, and what is there decides before
// any byte moves.

#include <cstddef>
#include <cstdio>
#include <string>

// Opens a regular file for reading ("rb"); nothing (nullptr) for anything else, a missing file included.
std::FILE* OpenUserFileForReading(const std::string& path);

// Opens `path` for writing ("wb"): a new file is created, an existing regular file emptied. Nothing
// (nullptr), and nothing changed, when `path` names anything but a regular file: such a name is never
// opened, so no FIFO or device is written to or waited on.
std::FILE* OpenUserFileForWriting(const std::string& path);

// Closes a file opened at `path` by OpenUserFileForWriting; true when it holds all that was written.
// When `written` is false (a write failed) or the close fails (what was still buffered found a full
// disk), the file is removed, so that an incomplete file never passes for the one asked for, and false
// is answered. Only the file written goes: a link that led to it stays, and a name that stands for
// another file by now is left alone.
bool FinishUserFile(std::FILE* file, const std::string& path, bool written);

// True when `path` is missing or a regular file, the only things a write may replace or create.
bool IsWritableUserFilePath(const std::string& path);

enum class UserFileRead {
  Ok,
  Missing,   // no file of that name
  Refused,   // not a regular file, or it cannot be read
  TooLarge,  // more than the caller's limit: no file of its kind is that large
};

// Reads a regular file whole when it holds at most `maxBytes` bytes; on anything but Ok, `bytes` is empty.
UserFileRead ReadUserFile(const std::string& path, std::size_t maxBytes, std::string& bytes);
