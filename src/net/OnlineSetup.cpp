// The ONLINE screen of the title menu: HOST waits for an opponent on the default
// port, JOIN connects to the address typed on the keyboard, which config.ini
// remembers. The players' UP and DOWN choose; NEXT on JOIN starts editing the
// address, where every key that can be in an address types, Return joins and
// Escape stops editing. Escape (a pad's B) goes back to the title menu.
#include "net/Net.h"
#include "render/Render.h"

namespace {

constexpr uint32_t TextColour = 0xFFC0C0C0;
constexpr uint32_t CursorColour = 0xFFFFFF00;
constexpr uint32_t WarningColour = 0xFFFF6060;
constexpr RectI TitleRect = {0, 10, 800, 70};
constexpr RectI HostRect = {200, 220, 600, 250};
constexpr RectI JoinRect = {200, 260, 700, 290};
constexpr RectI ProblemRect = {0, 330, 800, 360};
constexpr RectI FooterRect = {0, 550, 800, 580};
constexpr size_t MaxAddressLength = 255;
const char* const SettingsFile = "config.ini";  // where LoadSettings reads it
const char* const ChoosingHint = "UP AND DOWN CHOOSE, NEXT CONFIRMS, ESCAPE GOES BACK";
const char* const EditingHint = "TYPE THE ADDRESS, ENTER JOINS, ESCAPE STOPS EDITING";

// Why the last session could not start, for the next ONLINE screen.
std::string returnedProblem;

enum Line : int32_t { HostLine, JoinLine };

bool IsKey(uintptr_t code, intptr_t lParam, int32_t virtualKey)
{
    return !IsJoystickKey(lParam) && code == static_cast<uintptr_t>(virtualKey);
}

bool IsAction(uintptr_t code, intptr_t lParam, int32_t action)
{
    return PlayerOfKeyAction(code, lParam, action) >= 0;
}

class OnlineSetup : public Scene {
public:
    void Init(int32_t) override
    {
        escapeGoesBack = true;
        address = DisplayConfig.onlineAddress;
        problem = returnedProblem;
        returnedProblem.clear();
        if (!problem.empty())
            line = JoinLine;
    }

    void Update() override {}

    std::vector<std::string> Texts() const
    {
        return {"ONLINE", "HOST", "JOIN  " + address + (editing ? "_" : ""), problem,
                editing ? EditingHint : ChoosingHint};
    }

    void Draw() override
    {
        const std::vector<std::string> texts = Texts();
        ClearFrame(0x00000000);
        DrawLabel(LargeFont, texts[0].c_str(), TitleRect, DT_CENTER | DT_VCENTER, TextColour);
        DrawLabel(MiddleFont, texts[1].c_str(), HostRect, DT_VCENTER, line == HostLine ? CursorColour : TextColour);
        DrawLabel(MiddleFont, texts[2].c_str(), JoinRect, DT_VCENTER, line == JoinLine ? CursorColour : TextColour);
        DrawLabel(SmallFont, texts[3].c_str(), ProblemRect, DT_CENTER | DT_VCENTER, WarningColour);
        DrawLabel(SmallFont, texts[4].c_str(), FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message != WM_KEYDOWN)
            return;
        if (editing)
            Edit(wParam, lParam);
        else
            Choose(wParam, lParam);
    }

private:
    void Choose(uintptr_t code, intptr_t lParam)
    {
        if (IsKey(code, lParam, VK_ESCAPE) || IsPadBack(code, lParam))
            RequestScene(MenuScene, 0);
        else if (IsAction(code, lParam, UP) || IsAction(code, lParam, DOWN))
            line = line == HostLine ? JoinLine : HostLine;
        else if (IsAction(code, lParam, NEXT) || IsKey(code, lParam, VK_RETURN))
            Confirm();
    }

    // A pad's A joins and its B stops editing, as Return and Escape do.
    void Edit(uintptr_t code, intptr_t lParam)
    {
        if (IsKey(code, lParam, VK_ESCAPE) || IsPadBack(code, lParam))
            editing = false;
        else if (IsKey(code, lParam, VK_RETURN) || (IsJoystickKey(lParam) && IsAction(code, lParam, NEXT)))
            Join();
        else if (!IsJoystickKey(lParam))
            Type(code);
    }

    void Type(uintptr_t key)
    {
        if (key == static_cast<uintptr_t>(VK_BACK) && !address.empty())
            address.pop_back();
        else if (const char c = AddressCharOf(key); c != 0 && address.size() < MaxAddressLength)
            address += c;
        else
            return;
        problem.clear();
    }

    void Confirm()
    {
        if (line == JoinLine) {
            editing = true;
            return;
        }
        PrepareOnline({.way = OnlineWay::Host});
        RequestScene(OnlineScene, 0);
    }

    // The address joined is kept for next time, whether or not the host answers.
    void Join()
    {
        std::string host;
        uint16_t port;
        if (!ParseAddress(address, host, port)) {
            problem = "TYPE HOST OR HOST:PORT, A PORT FROM 1 TO 65535";
            return;
        }
        if (address != DisplayConfig.onlineAddress) {
            DisplayConfig.onlineAddress = address;
            WriteSettingsFile(ResolvePath(SettingsFile).c_str(), DisplayConfig, GameSettings);
        }
        PrepareOnline({.way = OnlineWay::Join, .host = host, .port = port});
        RequestScene(OnlineScene, 0);
    }

    int32_t line = HostLine;
    bool editing = false;
    std::string address;
    std::string problem;
};

}  // namespace

char AddressCharOf(uintptr_t key)
{
    if ((key >= '0' && key <= '9') || key == '.')
        return static_cast<char>(key);
    if (key >= 'A' && key <= 'Z')
        return static_cast<char>(key - 'A' + 'a');
    if (key >= static_cast<uintptr_t>(VK_NUMPAD0) && key <= static_cast<uintptr_t>(VK_NUMPAD0) + 9)
        return static_cast<char>('0' + (key - VK_NUMPAD0));
    switch (key) {
    case 0xBE:  // the full stop
    case 0x6E:  // the keypad's decimal point
        return '.';
    case 0xBA:  // the key of ';' and ':', only ever a colon in an address
        return ':';
    case 0xBD:  // the minus, in host names
        return '-';
    default:
        return 0;
    }
}

std::unique_ptr<Scene> CreateOnlineSetupScene()
{
    return std::make_unique<OnlineSetup>();
}

std::vector<std::string> OnlineSetupTexts(const Scene& screen)
{
    return static_cast<const OnlineSetup&>(screen).Texts();
}

void ReturnToOnlineSetup(const std::string& problem)
{
    returnedProblem = problem;
    RequestScene(OnlineSetupScene, 0);
}
