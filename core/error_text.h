#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace quarnel {

// The system's wording for the last failed call, for a log line.
inline std::string errno_text() { return std::generic_category().message(errno); }

#ifdef _WIN32
// The system's wording for a Windows error code (GetLastError, WSAGetLastError), in UTF-8; in
// the user's language, or in `language` (a LANGID) when one is given.
// Where the system has no text, a common socket error (unreachable, refused, no buffer, timed
// out ...) gets the program's own Italian sentence, and any other "errore N".
std::string windows_error_text(unsigned long error, unsigned short language = 0);

// The program's own sentence for a common socket error, with its number; empty for any other.
std::string socket_error_sentence(unsigned long error);
#endif

}  // namespace quarnel
