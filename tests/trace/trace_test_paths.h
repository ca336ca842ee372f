// Where the trace test programs find the trace library builds, and small
// file helpers for reading the trace files they produce.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tracetest {

// Folder of the running test program.
std::string ProgramDirectory();

// The output folder: the nearest folder at or above the program's that
// holds VMRSHV11.dll (and the shipped VMTRCV11.DLL).
std::string OutputDirectory();

// Folder holding the trace library build named `variant`: "real" is the
// shipped VMTRCV11.DLL in the output folder, any other name a test double
// under trace-variants.
std::string VariantDirectory(const std::string& variant);

// A fresh path in the temporary-files folder, deleted if it exists (and
// again when the program ends).
std::string FreshTempPath(const std::string& stem, const std::string& extension = ".log");

std::string TempFolder();

bool FileExists(const std::string& path);

std::string ReadWholeFile(const std::string& path);

// The file split into lines at CR LF (a last unterminated piece included).
std::vector<std::string> ReadLines(const std::string& path);

// Number of times `needle` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

}  // namespace tracetest
