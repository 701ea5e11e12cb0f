// UTF-8 and the wide strings of hidapi's interface (UTF-32 on Linux).
#pragma once

#include <string>

namespace hidsim {

std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);

}  // namespace hidsim
