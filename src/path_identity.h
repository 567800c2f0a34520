#pragma once
// Which names are one file, and names derived from another: a run must not overwrite its own
// input, and a derived name must not cut into its directory.
#include <cstddef>
#include <string>

// True when both paths name one file: the same text, or the same device and inode (a link or
// another spelling of the path); for names that do not exist yet, the same name in the same
// resolved directory. Used to refuse a run that would overwrite its own input.
bool sameFile(const char* a, const char* b);

// The path without the last `drop` characters of its file-name part (a shorter file name stays
// whole), so that a derived output name never cuts into the directory.
std::string dropFromFileName(const std::string& path, std::size_t drop);
