// The words of the app's command line:
// <executable> shm://<descriptor>:<size> [--silent <style>] [--outfd <descriptor>]
#pragma once

#include <string_view>

namespace kovira {

inline constexpr std::string_view kSegmentScheme = "shm://";
inline constexpr std::string_view kSilentOption = "--silent";
inline constexpr std::string_view kOutFdOption = "--outfd";

}  // namespace kovira
