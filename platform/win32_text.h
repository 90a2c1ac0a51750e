#pragma once

// What the Windows half of the platform part shares between its files: the
// system speaks UTF-16, the tools UTF-8, and its errors are not errno values.

#ifdef _WIN32

#include <optional>
#include <string>

namespace zdk::platform {

// None, with errno EINVAL, for text that is not UTF-8.
std::optional<std::wstring> wide_from_utf8(const char* text);
std::string utf8_from_wide(const wchar_t* text);

// The errno that the C library gives for the failure GetLastError() tells.
int errno_from_last_error();

}  // namespace zdk::platform

#endif
