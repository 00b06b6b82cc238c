// The default config.ini: every item in the order the game reads them, one a line.
#include <cstdio>

#include "Assets.h"
#include "shell/Shell.h"

namespace {

// Maps a controller mode to the word config.ini stores: -2 is MOUSE, 0 and 1 are the two
// joysticks, and every other value falls to KEYBOARD.
const char* ControllerWord(int32_t mode)
{
    switch (mode) {
    case -2:
        return "MOUSE";
    case 0:
        return "JOYSTICK1";
    case 1:
        return "JOYSTICK2";
    default:
        return "KEYBOARD";
    }
}

void WriteViewMode(FILE* file, const DisplaySettings& display, const GameSettingsRecord& settings)
{
    std::fprintf(file, "[VIEW_MODE]\n");
    std::fprintf(file, "WINDOWED=%d\n", display.windowed);
    std::fprintf(file, "BOID_LINE=%d\n", settings.boidLine ? 1 : 0);
    std::fprintf(file, "EFFECT_NUM=%u\n", settings.effectNum);
    std::fprintf(file, "FONT_NAME=%s\n", display.fontName.c_str());
    std::fprintf(file, "SMALL_FONT=%d\n", display.smallFont);
    std::fprintf(file, "MIDDLE_FONT=%d\n", display.middleFont);
    std::fprintf(file, "LARGE_FONT=%d\n", display.largeFont);
}

// The player is counted from 0 but the section from 1, so player 0 writes [KEYCONFIG_P1]. All KEY_
// lines come before all JOY_ lines, one for each action in ActionWords order.
void WriteKeyConfig(FILE* file, int32_t player, const GameSettingsRecord& settings)
{
    std::fprintf(file, "[KEYCONFIG_P%d]\n", player + 1);
    std::fprintf(file, "CONTROLER_MODE=%s\n", ControllerWord(settings.controllerMode[player]));
    for (int32_t a = 0; a < ActionCount; ++a)
        std::fprintf(file, "KEY_%s=%d\n", ActionWords[a], settings.keyCodes[player][a]);
    for (int32_t a = 0; a < ActionCount; ++a)
        std::fprintf(file, "JOY_%s=%d\n", ActionWords[a], settings.joyButtons[player][a]);
    std::fprintf(file, "USE_AXIS=%d\n", settings.useAxis[player] ? 1 : 0);
}

}  // namespace

// Written whole or not at all: a temporary file renamed over the old one.
bool WriteConfigIni(const std::string& directory)
{
    const std::string path = directory + "/config.ini";
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return false;
    // The file always holds the defaults, with the display part taken from a default-built
    // DisplaySettings.
    const GameSettingsRecord settings = DefaultGameSettings();
    WriteViewMode(file, DisplaySettings{}, settings);
    WriteKeyConfig(file, 0, settings);
    WriteKeyConfig(file, 1, settings);
    std::fprintf(file, "[PHYSICS]\n");
    std::fprintf(file, "ITERATIONS=%d\n", settings.iterations);
    std::fprintf(file, "[ACCESSIBILITY]\n");
    std::fprintf(file, "COLOR_MARKS=%d\n", settings.colorMarks ? 1 : 0);
    // The error flag is read before fclose, because the stream cannot be asked once closed; a
    // failed fprintf stays recorded there.
    const bool written = !std::ferror(file);
    // The rename happens only after a clean write and close. On any failure the temporary file is
    // removed and an existing config.ini is left as it was.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
