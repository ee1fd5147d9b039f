// The folder of the running program, where the files "beside the program" live.
#pragma once

#include <string>

// Absolute path of the running executable's folder, without a trailing "/"; found through
// /proc/self/exe. Empty when the link cannot be read.
std::string GetProgramFolder();

// Path of a file beside the running executable.
std::string ProgramFilePath(const std::string& name);
