// The ONLINE screen of the title menu: HOST waits for an opponent on the default
// port, JOIN connects to the address typed on the keyboard, which config.ini
// remembers. Escape goes back to the title menu.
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
const char* const HintText = "UP AND DOWN CHOOSE, ENTER CONFIRMS, TYPE THE ADDRESS TO JOIN, ESCAPE GOES BACK";

enum Line : int32_t { HostLine, JoinLine };

class OnlineSetup : public Scene {
public:
    void Init(int32_t) override
    {
        escapeGoesBack = true;
        address = DisplayConfig.onlineAddress;
    }

    void Update() override {}

    void Draw() override
    {
        ClearFrame(0x00000000);
        BeginScene();
        DrawLabel(LargeFont, "ONLINE", TitleRect, DT_CENTER | DT_VCENTER, TextColour);
        DrawLabel(MiddleFont, "HOST", HostRect, DT_VCENTER, line == HostLine ? CursorColour : TextColour);
        const std::string join = "JOIN  " + address + (line == JoinLine ? "_" : "");
        DrawLabel(MiddleFont, join.c_str(), JoinRect, DT_VCENTER, line == JoinLine ? CursorColour : TextColour);
        DrawLabel(SmallFont, problem.c_str(), ProblemRect, DT_CENTER | DT_VCENTER, WarningColour);
        DrawLabel(SmallFont, HintText, FooterRect, DT_CENTER | DT_VCENTER, TextColour);
        EndScene();
        PresentFrame();
    }

    void HandleMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message != WM_KEYDOWN || IsJoystickKey(lParam))
            return;
        if (wParam == static_cast<uintptr_t>(VK_ESCAPE))
            RequestScene(MenuScene, 0);
        else if (wParam == static_cast<uintptr_t>(VK_UP) || wParam == static_cast<uintptr_t>(VK_DOWN))
            line = line == HostLine ? JoinLine : HostLine;
        else if (wParam == static_cast<uintptr_t>(VK_RETURN))
            Confirm();
        else
            Type(wParam);
    }

private:
    void Type(uintptr_t key)
    {
        if (key == static_cast<uintptr_t>(VK_BACK) && !address.empty())
            address.pop_back();
        else if (const char c = AddressCharOf(key); c != 0 && address.size() < MaxAddressLength)
            address += c;
        else
            return;
        line = JoinLine;
        problem.clear();
    }

    // The address joined is kept for next time, whether or not the host answers.
    void Confirm()
    {
        if (line == HostLine) {
            PrepareOnline(true, "", DefaultPort);
            RequestScene(OnlineScene, 0);
            return;
        }
        std::string host;
        uint16_t port;
        if (!ParseAddress(address, host, port)) {
            problem = "TYPE HOST OR HOST:PORT, A PORT FROM 1 TO 65535";
            return;
        }
        if (address != DisplayConfig.onlineAddress) {
            DisplayConfig.onlineAddress = address;
            WriteSettingsFile(SettingsFile, DisplayConfig, GameSettings);
        }
        PrepareOnline(false, host, port);
        RequestScene(OnlineScene, 0);
    }

    int32_t line = HostLine;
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
