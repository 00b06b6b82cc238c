// config.ini, read with the C library's formatted-input rules: the file is one
// fixed sequence of fscanf patterns, and a pattern that fails leaves its value
// alone and the rest of the line for the next one.
#include <cstring>

#include "input/Input.h"
#include "render/Render.h"
#include "base/Base.h"
#include "shell/Shell.h"
#include "sound/Sound.h"

namespace {

// The text ends at the line's end, either kind: a file saved with CRLF keeps "\r"
// out of it. FONT_NAME= with nothing after it leaves the line's end unread, and so
// every later item; the later sections' texts may be empty (SERVER is by default),
// so their line's end is taken apart from the text.
void ReadText(FILE* file, const std::string& key, bool lineEndWithText, std::string& value)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s", value.c_str());
    if (lineEndWithText) {
        std::fscanf(file, (key + "%255[^\r\n]\n").c_str(), text);
    } else {
        std::fscanf(file, (key + "%255[^\r\n]").c_str(), text);
        std::fscanf(file, "\n");
    }
    if (text[0] != '\0')  // a text that begins with a NUL byte is no text
        value = text;
}

// One item: "KEY=" and the value's pattern. Where the value stays unread it keeps
// what it was; a flag and a count go through an int as the file holds them.
void ReadItem(FILE* file, const ConfigItem& item, uint32_t joystickCount, DisplaySettings& display,
              GameSettingsRecord& settings)
{
    const ConfigValue value = ValueOf(item, display, settings);
    const std::string key = item.key + "=";
    if (item.field == ConfigField::ControllerMode) {
        char word[500] = "";
        std::fscanf(file, (key + "%499s\n").c_str(), word);
        *value.number = ControllerModeOfWord(word, joystickCount);
    } else if (value.text) {
        ReadText(file, key, item.field == ConfigField::FontName, *value.text);
    } else if (value.flag) {
        int32_t number = *value.flag ? 1 : 0;
        std::fscanf(file, (key + "%d\n").c_str(), &number);
        *value.flag = number != 0;
    } else if (value.count) {
        auto number = static_cast<int32_t>(*value.count);
        std::fscanf(file, (key + "%d\n").c_str(), &number);
        *value.count = static_cast<uint32_t>(number);
    } else {
        std::fscanf(file, (key + "%d\n").c_str(), value.number);
    }
}

// The [SECTION] line, then the section's items in table order.
void ReadSection(FILE* file, const char* section, uint32_t joystickCount, DisplaySettings& display,
                 GameSettingsRecord& settings)
{
    std::fscanf(file, (std::string("[") + section + "]\n").c_str());
    for (const ConfigItem& item : ConfigItems) {
        if (std::strcmp(item.section, section) == 0)
            ReadItem(file, item, joystickCount, display, settings);
    }
}

// The sections after [PHYSICS], in table order; a file written before one of them
// existed leaves its items at their defaults.
void ReadLaterSections(FILE* file, DisplaySettings& display, GameSettingsRecord& settings)
{
    bool pastPhysics = false;
    const char* section = nullptr;
    for (const ConfigItem& item : ConfigItems) {
        const bool newSection = section == nullptr || std::strcmp(section, item.section) != 0;
        section = item.section;
        if (newSection && pastPhysics)
            ReadSection(file, section, 0, display, settings);
        pastPhysics = pastPhysics || std::strcmp(section, "PHYSICS") == 0;
    }
}

void ReplaceFont(Font*& font, const char* face, int32_t height)
{
    if (font)
        ReleaseFont(font);
    font = CreateFont(face, height);
}

void CreateFonts(const DisplaySettings& display)
{
    const char* face = display.fontName.c_str();
    ReplaceFont(MiddleFont, face, display.middleFont);
    ReplaceFont(SmallFont, face, display.smallFont);
    ReplaceFont(LargeFont, face, display.largeFont);
}

}  // namespace

void ReadViewModeSection(FILE* file, DisplaySettings& display, GameSettingsRecord& settings)
{
    ReadSection(file, "VIEW_MODE", 0, display, settings);
}

// A missing CONTROLER_MODE or USE_AXIS line leaves the player on the keyboard, without the stick.
void ReadKeyConfigSection(FILE* file, int32_t player, uint32_t joystickCount, GameSettingsRecord& settings)
{
    DisplaySettings unused;
    settings.useAxis[player] = false;
    ReadSection(file, player == 0 ? "KEYCONFIG_P1" : "KEYCONFIG_P2", joystickCount, unused, settings);
}

void ReadPhysicsSection(FILE* file, GameSettingsRecord& settings)
{
    DisplaySettings unused;
    ReadSection(file, "PHYSICS", 0, unused, settings);
}

void ReadSettingsFile(FILE* file, uint32_t joystickCount, DisplaySettings& display, GameSettingsRecord& settings)
{
    ReadViewModeSection(file, display, settings);
    ReadKeyConfigSection(file, 0, joystickCount, settings);
    ReadKeyConfigSection(file, 1, joystickCount, settings);
    ReadPhysicsSection(file, settings);
    ReadLaterSections(file, display, settings);
}

// The reading is interleaved with the devices: the view mode decides how
// graphics start, and the controller words need the joysticks opened.
bool LoadSettings()
{
    DisplaySettings display;                                                   // 1. display defaults
    FILE* file = std::fopen(ResolvePath("config.ini").c_str(), "r");           // 2. no file: defaults
    if (file)
        ReadViewModeSection(file, display, GameSettings);                      // 3. (6. boidLine with it)
    InitGraphics(display.windowed != 0);                                       // 4.
    SetPulledBackCamera(1.0f);  // 5.
    if (DeviceReady)
        CreateFonts(display);                                                  // 7.
    OpenInputDevices();                                                        // 8.
    for (int32_t player = 0; file && player < 2; ++player)
        ReadKeyConfigSection(file, player, JoystickCount, GameSettings);       // 9.
    InitSound();                                                               // 10.
    if (file) {
        ReadPhysicsSection(file, GameSettings);                                // 11.
        ReadLaterSections(file, display, GameSettings);
        std::fclose(file);
    }
    SetMusicVolume(GameSettings.musicVolume);
    SetEffectsVolume(GameSettings.effectsVolume);
    DisplayConfig = display;
    return true;
}
