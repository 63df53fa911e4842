#pragma once

/// Standard output passes bytes through unchanged (on Windows it would otherwise turn every
/// line feed into CR LF, and CSV's CR LF into CR CR LF); a Windows console shows the UTF-8
/// text as UTF-8.
void SetBinaryStandardOutput();

/// Gives the console back the code page it had before SetBinaryStandardOutput; for the end of
/// the program.
void RestoreStandardOutput();
