// The program's names and version, shown in the start line, the window
// title and the About box.
#pragma once

inline constexpr const char* kProductName = "Keldra";
inline constexpr const char* kMakerName = "Morlane";
inline constexpr const char* kVersionText = "1.002";
