// The asset generator's writers; each returns false when a file cannot be written.
#pragma once

#include <string>

bool WriteIcon(const std::string& directory);
// The desktop's icons, icon-16.png to icon-256.png, drawn as the window's icon.
bool WriteDesktopIcons(const std::string& directory);
bool WriteImages(const std::string& directory);
bool WriteSounds(const std::string& directory);
