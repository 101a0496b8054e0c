// Version and revision texts of the build.
#pragma once

namespace ktr {

inline constexpr const char *KTR_VERSION_TEXT = "0.1";
inline constexpr const char *KTR_REVISION_TEXT = "1";

} // namespace ktr
