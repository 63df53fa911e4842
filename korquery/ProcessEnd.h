#pragma once

/// Ends the process at once with `status`, after standard output and error are flushed and
/// the console has its code page back. Nothing else runs: no static destructor and no
/// library's own clean-up. Threads still waiting for the resolver would otherwise hold the
/// exit; on Windows the libraries' clean-up at exit (Qt's, the window system's) can wait
/// forever for a lock that one of those threads held when the exit ended it.
[[noreturn]] void EndProcessNow(int status);
