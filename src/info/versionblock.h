#pragma once

// The layout of the version block that the build embeds in the program's
// executable, in an ELF section of its own, and that the reader finds again.
//
//   "SRVB" | u32 entry count | entries
//   entry: u16 path length | path (UTF-8) | u32 value length | value
//
// All numbers little-endian. Paths are backslash-separated as the lookups use
// them: "\" (the fixed part), "\VarFileInfo\Translation",
// "\StringFileInfo\040904E4\CompanyName", ... Text values are UTF-8 without a
// terminator. The fixed part is four u32: file version high and low word,
// product version high and low word.
namespace VersionBlockFormat {
inline constexpr char kSectionName[] = ".stampreel_ver";
inline constexpr char kMagic[4] = {'S', 'R', 'V', 'B'};
} // namespace VersionBlockFormat
