// The table of config.ini items and what is built on it: the values a row names,
// their text form, the whole-or-nothing writer and the settings list.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/Base.h"

namespace {

// Pairs a config.ini word with a controller mode. Lookups take the first row that matches, so the
// order of rows decides which word a mode gets and which mode a word gets.
struct ControllerWordRow {
    const char* word;
    int32_t mode;
};
// In the order a player steps through them; a joystick awaited at start (-3, -4)
// keeps its word. A mode without a row is written as KEYBOARD.
const ControllerWordRow ControllerWords[] = {
    {"MOUSE", -2},    {"KEYBOARD", -1}, {"JOYSTICK1", 0},  {"JOYSTICK2", 1},
    {"GAMEPAD1", 2},  {"GAMEPAD2", 3},  {"JOYSTICK1", -3}, {"JOYSTICK2", -4},
};

// Fills the ConfigItem aggregate in its member order: section, key, field, player, action, low,
// high, meaning. Rows not tied to a player or action keep -1 there. For text fields, high is a
// length in characters.
ConfigItem Row(const char* section, std::string key, ConfigField field, int32_t low, int32_t high,
               std::string meaning, int32_t player = -1, int32_t action = -1)
{
    return {section, std::move(key), field, player, action, low, high, std::move(meaning)};
}

// Appends one player's block: the controller mode, one KEY_ row per action, one JOY_ row per
// action, then USE_AXIS, which is 2 + 2 × ActionCount rows. Player 0 writes to KEYCONFIG_P1 and
// any other index writes to KEYCONFIG_P2; `who` counts from one, so player 0 is "player 1".
void AddPlayerRows(std::vector<ConfigItem>& rows, int32_t player)
{
    const char* section = player == 0 ? "KEYCONFIG_P1" : "KEYCONFIG_P2";
    const std::string who = "player " + std::to_string(player + 1);
    // The range -4 to 3 spans every mode in ControllerWords, including the two waiting-joystick
    // modes.
    rows.push_back(Row(section, "CONTROLER_MODE", ConfigField::ControllerMode, -4, 3,
                       who + "'s controller: KEYBOARD, MOUSE, JOYSTICK1, JOYSTICK2, GAMEPAD1 or GAMEPAD2 (the "
                             "keyboard until a named device is plugged in)", player));
    // Each row carries its action index, so ValueOf can reach keyCodes[player][a]. The JOY_ rows
    // below do the same for joyButtons.
    for (int32_t a = 0; a < ActionCount; ++a)
        rows.push_back(Row(section, std::string("KEY_") + ActionWords[a], ConfigField::KeyCode, 0, 255,
                           who + "'s key for " + ActionWords[a] + ", a Windows virtual-key code", player, a));
    for (int32_t a = 0; a < ActionCount; ++a)
        rows.push_back(Row(section, std::string("JOY_") + ActionWords[a], ConfigField::JoyButton, 0, 127,
                           who + "'s joystick button for " + ActionWords[a], player, a));
    rows.push_back(Row(section, "USE_AXIS", ConfigField::UseAxis, 0, 1, "1: " + who + "'s stick steers as well",
                       player));
}

// The order of rows is the order of the written file and of the settings list. A section's rows
// must stay next to each other, because ConfigFileText opens a new header whenever the section
// changes; splitting the SOUND rows apart would write [SOUND] twice.
std::vector<ConfigItem> BuildConfigItems()
{
    std::vector<ConfigItem> rows = {
        Row("VIEW_MODE", "WINDOWED", ConfigField::Windowed, 0, 1, "0 asks for full screen"),
        Row("VIEW_MODE", "BOID_LINE", ConfigField::BoidLine, 0, 1, "0 draws thin outlines"),
        Row("VIEW_MODE", "EFFECT_NUM", ConfigField::EffectNum, 0, 1000, "sparks per burst"),
        Row("VIEW_MODE", "FONT_NAME", ConfigField::FontName, 0, 255, "the font face of every text"),
        Row("VIEW_MODE", "SMALL_FONT", ConfigField::SmallFont, 1, 300, "line height of the small text, pixels"),
        Row("VIEW_MODE", "MIDDLE_FONT", ConfigField::MiddleFont, 1, 300, "line height of the middle text, pixels"),
        Row("VIEW_MODE", "LARGE_FONT", ConfigField::LargeFont, 1, 300, "line height of the large text, pixels"),
    };
    AddPlayerRows(rows, 0);
    AddPlayerRows(rows, 1);
    rows.push_back(Row("PHYSICS", "ITERATIONS", ConfigField::Iterations, 1, 100, "the solver's iterations per step"));
    rows.push_back(Row("ACCESSIBILITY", "COLOR_MARKS", ConfigField::ColorMarks, 0, 1,
                       "1: a mark inside every coloured block, one shape per colour (F3 toggles it in a match)"));
    rows.push_back(Row("SOUND", "MUSIC_VOLUME", ConfigField::MusicVolume, 0, 100, "music volume, percent"));
    rows.push_back(Row("SOUND", "EFFECTS_VOLUME", ConfigField::EffectsVolume, 0, 100, "sound effects volume, percent"));
    rows.push_back(Row("ONLINE", "ADDRESS", ConfigField::OnlineAddress, 0, 255,
                       "the address the ONLINE screen last joined, HOST or HOST:PORT"));
    rows.push_back(Row("ONLINE", "SERVER", ConfigField::OnlineServer, 0, 255,
                       "the lobby server of RANKED, CASUAL and the friends' codes, HOST or HOST:PORT (port 7374 "
                       "when none is given); empty for none"));
    rows.push_back(Row("ONLINE", "NAME", ConfigField::PlayerName, 0, 255,
                       "the name other players see, 3 to 12 letters, digits and '-'; asked for on first use"));
    rows.push_back(Row("COMPUTER", "STRENGTH", ConfigField::CpuStrength, 1, 5,
                       "the strength VS COM last played against, 1 (weakest) to 5"));
    return rows;
}

// These fields hold strings, so their high bound is read as a maximum length, not as a number.
bool IsTextField(ConfigField field)
{
    return field == ConfigField::FontName || field == ConfigField::OnlineAddress ||
           field == ConfigField::OnlineServer || field == ConfigField::PlayerName;
}

std::string NumberText(int64_t value)
{
    return std::to_string(value);
}

// The values the game acts on, as a reader of the list sees them.
std::string RangeText(const ConfigItem& item)
{
    // ControllerMode is tested first because its numeric range (-4 to 3) would otherwise print as
    // "-4 to 3", while the file holds words.
    if (item.field == ConfigField::ControllerMode)
        return "a word";
    if (IsTextField(item.field))
        return "up to " + NumberText(item.high) + " characters";
    // A 0..1 range is a switch. It reads "0 or 1", where any other range such as 1..300 reads "1
    // to 300".
    if (item.low == 0 && item.high == 1)
        return "0 or 1";
    return NumberText(item.low) + " to " + NumberText(item.high);
}

}  // namespace

// Built once, during static initialisation, and never changed afterwards.
const std::vector<ConfigItem> ConfigItems = BuildConfigItems();

// Returns a view with exactly one of its four pointers set. The slot that is set decides how
// ConfigValueText prints the value. The pointers point into the caller's display and settings, so
// the view lives only as long as they do. p and a are used only for player rows. A field with no
// case gives an all-null view.
ConfigValue ValueOf(const ConfigItem& item, DisplaySettings& display, GameSettingsRecord& settings)
{
    const int32_t p = item.player;
    const int32_t a = item.action;
    switch (item.field) {
    case ConfigField::Windowed: return {&display.windowed, nullptr, nullptr, nullptr};
    case ConfigField::BoidLine: return {nullptr, &settings.boidLine, nullptr, nullptr};
    case ConfigField::EffectNum: return {nullptr, nullptr, &settings.effectNum, nullptr};
    case ConfigField::FontName: return {nullptr, nullptr, nullptr, &display.fontName};
    case ConfigField::SmallFont: return {&display.smallFont, nullptr, nullptr, nullptr};
    case ConfigField::MiddleFont: return {&display.middleFont, nullptr, nullptr, nullptr};
    case ConfigField::LargeFont: return {&display.largeFont, nullptr, nullptr, nullptr};
    case ConfigField::ControllerMode: return {&settings.controllerMode[p], nullptr, nullptr, nullptr};
    case ConfigField::KeyCode: return {&settings.keyCodes[p][a], nullptr, nullptr, nullptr};
    case ConfigField::JoyButton: return {&settings.joyButtons[p][a], nullptr, nullptr, nullptr};
    case ConfigField::UseAxis: return {nullptr, &settings.useAxis[p], nullptr, nullptr};
    case ConfigField::Iterations: return {&settings.iterations, nullptr, nullptr, nullptr};
    case ConfigField::ColorMarks: return {nullptr, &settings.colorMarks, nullptr, nullptr};
    case ConfigField::MusicVolume: return {&settings.musicVolume, nullptr, nullptr, nullptr};
    case ConfigField::EffectsVolume: return {&settings.effectsVolume, nullptr, nullptr, nullptr};
    case ConfigField::OnlineAddress: return {nullptr, nullptr, nullptr, &display.onlineAddress};
    case ConfigField::CpuStrength: return {&settings.cpuStrength, nullptr, nullptr, nullptr};
    case ConfigField::OnlineServer: return {nullptr, nullptr, nullptr, &display.onlineServer};
    case ConfigField::PlayerName: return {nullptr, nullptr, nullptr, &display.playerName};
    }
    return {};
}

// A joystick that is not connected at start is waited for (-3, -4): the player keeps
// the keyboard until it is plugged in. A pad is taken whenever it comes.
int32_t ControllerModeOfWord(const char* word, uint32_t joystickCount)
{
    // The first row with the word wins, so JOYSTICK1 matches mode 0 before it reaches the -3 row.
    // A joystick beyond the connected count becomes a waiting mode: JOYSTICK2 with one joystick
    // has mode 1 ≥ 1 and gives -3 - 1 = -4. Gamepads are never turned into waiting modes, and an
    // unknown word gives the keyboard (-1).
    for (const ControllerWordRow& c : ControllerWords) {
        if (std::strcmp(word, c.word) != 0)
            continue;
        const bool joystick = c.mode == 0 || c.mode == 1;
        return joystick && c.mode >= static_cast<int32_t>(joystickCount) ? -3 - c.mode : c.mode;
    }
    return -1;
}

// Keeping only modes ≥ -2 drops the two waiting rows. That leaves -2, -1, 0, 1, 2, 3 in the
// table's stepping order.
std::vector<int32_t> ControllerModes()
{
    std::vector<int32_t> modes;
    for (const ControllerWordRow& c : ControllerWords) {
        if (c.mode >= -2)
            modes.push_back(c.mode);
    }
    return modes;
}

// A waiting mode finds its own row, so -3 is written back as JOYSTICK1 and the player's choice
// survives a start without the device.
const char* ControllerWord(int32_t mode)
{
    for (const ControllerWordRow& c : ControllerWords) {
        if (c.mode == mode)
            return c.word;
    }
    return "KEYBOARD";
}

// display and settings are taken by value because ValueOf needs non-const references. The copies
// let callers pass const objects.
std::string ConfigValueText(const ConfigItem& item, DisplaySettings display, GameSettingsRecord settings)
{
    const ConfigValue value = ValueOf(item, display, settings);
    // A controller mode lives in the number slot but is written as its word.
    if (item.field == ConfigField::ControllerMode)
        return ControllerWord(*value.number);
    if (value.text)
        return *value.text;
    if (value.flag)
        return *value.flag ? "1" : "0";
    // Whatever is neither a word, a text nor a flag is a number, and the count slot is tried
    // before the plain number.
    return value.count ? NumberText(*value.count) : NumberText(*value.number);
}

// Writes INI text such as "[VIEW_MODE]\nWINDOWED=…\n…". Sections are compared with strcmp, not by
// pointer, so two equal names always count as the same section.
std::string ConfigFileText(const DisplaySettings& display, const GameSettingsRecord& settings)
{
    std::string text;
    const char* section = nullptr;
    for (const ConfigItem& item : ConfigItems) {
        // The first item always opens a header because no section has been seen yet.
        if (section == nullptr || std::strcmp(section, item.section) != 0)
            text += std::string("[") + item.section + "]\n";
        section = item.section;
        text += item.key + "=" + ConfigValueText(item, display, settings) + "\n";
    }
    return text;
}

// Goes through WriteFileWhole, so an existing config.ini is replaced only after the whole text has
// been written and synced.
bool WriteSettingsFile(const char* path, const DisplaySettings& display, const GameSettingsRecord& settings)
{
    const std::string text = ConfigFileText(display, settings);
    return WriteFileWhole(path, text.data(), text.size());
}

// Builds a Markdown table of every item. The default column shows a default-built DisplaySettings
// and DefaultGameSettings, printed in the same form as the file.
std::string ConfigItemsList()
{
    const DisplaySettings display;
    const GameSettingsRecord defaults = DefaultGameSettings();
    std::string list = "| section | item | default | values | meaning |\n|---|---|---|---|---|\n";
    for (const ConfigItem& item : ConfigItems) {
        list += std::string("| [") + item.section + "] | `" + item.key + "` | " +
                ConfigValueText(item, display, defaults) + " | " + RangeText(item) + " | " + item.meaning + " |\n";
    }
    return list;
}
