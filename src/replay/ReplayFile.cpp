// The replay file: a header with the match's start, the frames' inputs coded
// against the frame before, the world's hashes, the result and a checksum over
// all of it. Little-endian throughout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "replay/Replay.h"

namespace {

// The eight bytes every replay begins with; DecodeReplay compares them first, and both
// DecodeReplay and SealReplay count the version's and the build id's offsets from their size.
const char Magic[8] = {'M', 'L', 'N', 'R', 'P', 'L', 'Y', 0x1A};
// Bumped whenever a change of the rules makes recorded matches come out otherwise.
constexpr uint32_t RulesRevision = 1;
// Bounds the count a replay frame may claim, and so the vector GetFrame resizes for it.
constexpr uint32_t MaxEventsPerFrame = 256;
// An event's first byte: the kind, 4 a joystick's, 8 the stick steers, the player
// + 1 in bits 4 and 5, this bit a held key's repeat; the top bit stays clear.
constexpr uint32_t RepeatBit = 0x40;
// GetPlayer refuses a mouse target with either coordinate beyond this.
constexpr float MaxTarget = 1000.0f;  // the cursor's play-plane target lies well inside this
// 64 MiB: ReadReplayFile stops reading past it and DecodeReplay refuses a larger input.
constexpr size_t MaxFileSize = 64u << 20;
// What a start or a result may hold: levels count up from 1 (the floor's speed takes
// their root, the next level adds one), the score shows in nine digits, and
// config.ini allows these iterations.
constexpr int32_t MaxLevel = 1000000;
constexpr uint32_t MaxScore = 999999999;
constexpr int32_t MaxIterations = 100;
constexpr float MaxFill = 1000.0f;

// A start's level and a result's level are both held to this range.
bool LevelValid(int32_t level)
{
    return level >= 1 && level <= MaxLevel;
}

// A field takes garbage past its limit in the frame it loses: a big attack can leave
// it well over full (144 % has been seen), never beyond the container many times over.
bool FillValid(float fill)
{
    // A NaN fails both comparisons, so a NaN fill is refused too.
    return fill >= 0.0f && fill <= MaxFill;
}

// Xors each byte into a 32-bit state and multiplies; BuildIdWith hashes its text with it and
// SealReplay stamps it over all but the file's last four bytes.
uint32_t Checksum(const uint8_t* bytes, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// ---------------------------------------------------------------------------
// The start and the result.

void PutRun(ByteWriter& w, const GameRunRecord& run)
{
    // The four fields in the order GetRun reads them back; neither side bounds them.
    w.U32(run.releaseTimes[0]);
    w.U32(run.releaseTimes[1]);
    w.U32(run.lastKeyMove);
    w.U32(run.lastStickMove);
}

void GetRun(ByteReader& r, GameRunRecord& run)
{
    run.releaseTimes[0] = r.U32();
    run.releaseTimes[1] = r.U32();
    run.lastKeyMove = r.U32();
    run.lastStickMove = r.U32();
}

void PutStart(ByteWriter& w, const MatchStart& s)
{
    // The order here is the format: GetStart must read the same fields in the same order.
    w.U8(static_cast<uint32_t>(s.mode));
    w.U8(s.startUpKeys);
    w.U32(static_cast<uint32_t>(s.iterations));
    // Bit 0 the left side, bit 1 the right; GetStart refuses any other bit.
    w.U8((s.cpuControlled[0] ? 1 : 0) | (s.cpuControlled[1] ? 2 : 0));
    // Two strengths in one byte, a nibble each: strengths 3 and 5 give 0x53, so each must stay
    // below 16.
    w.U8(s.cpuStrength[0] | s.cpuStrength[1] << 4);
    w.U32(s.seed);
    w.U32(static_cast<uint32_t>(s.level));
    w.U32(s.score);
    w.U32(s.highScore);
    w.U32(s.quitFrame);
    w.U32(static_cast<uint32_t>(s.menuCursor));
    w.U32(s.lastNextFrame[0]);
    w.U32(s.lastNextFrame[1]);
    PutRun(w, s.run);
}

bool StrengthValid(uint32_t strength)
{
    return strength >= MinCpuStrength && strength <= MaxCpuStrength;
}

bool GetStart(ByteReader& r, uint32_t version, MatchStart& s)
{
    // Every field is read before any is checked, so the reader stands past the whole start
    // whatever it holds; the mode is tested before RulesOf is called, so RulesOf never sees an
    // out-of-range mode.
    const uint32_t mode = r.U8();
    s.mode = static_cast<GameMode>(mode);
    s.startUpKeys = static_cast<uint8_t>(r.U8());
    s.iterations = static_cast<int32_t>(r.U32());
    const uint32_t cpu = r.U8();
    s.cpuControlled[0] = (cpu & 1) != 0;
    s.cpuControlled[1] = (cpu & 2) != 0;
    // A version 1 start has no strength byte: both sides take PlainCpuStrength, packed as the byte
    // would hold it.
    const uint32_t strengths = version >= 2 ? r.U8() : PlainCpuStrength | PlainCpuStrength << 4;
    s.cpuStrength[0] = static_cast<uint8_t>(strengths & 0xF);
    s.cpuStrength[1] = static_cast<uint8_t>(strengths >> 4);
    s.seed = r.U32();
    s.level = static_cast<int32_t>(r.U32());
    s.score = r.U32();
    s.highScore = r.U32();
    s.quitFrame = r.U32();
    s.menuCursor = static_cast<int32_t>(r.U32());
    s.lastNextFrame[0] = r.U32();
    s.lastNextFrame[1] = r.U32();
    GetRun(r, s.run);
    // A lesson's field is prepared outside its start: no replay of one can be true.
    return mode < static_cast<uint32_t>(GameModeCount) && RulesOf(static_cast<GameMode>(mode)).keptAsReplay &&
           s.startUpKeys < 32 && s.iterations >= 1 &&
           s.iterations <= MaxIterations && cpu < 4 && StrengthValid(s.cpuStrength[0]) &&
           StrengthValid(s.cpuStrength[1]) && LevelValid(s.level) && s.score <= MaxScore &&
           s.highScore <= MaxScore && s.menuCursor >= 0 && s.menuCursor <= 2;
}

void PutResult(ByteWriter& w, const MatchResult& m)
{
    // The longest chains go last, as varints; GetResult reads them only from FirstVersionWithNames
    // on.
    w.U32(m.frames);
    w.F32(m.fill[0]);
    w.F32(m.fill[1]);
    w.U32(m.score);
    w.U32(static_cast<uint32_t>(m.level));
    w.U8(static_cast<uint32_t>(m.outcome));
    w.Varint(m.longestChain[0]);
    w.Varint(m.longestChain[1]);
}

bool GetResult(ByteReader& r, uint32_t version, MatchResult& m)
{
    m.frames = r.U32();
    m.fill[0] = r.F32();
    m.fill[1] = r.F32();
    m.score = r.U32();
    m.level = static_cast<int32_t>(r.U32());
    const uint32_t outcome = r.U8();
    m.outcome = static_cast<MatchOutcome>(outcome);
    // Older files end their result before the chains: reading them would take the checksum's
    // bytes.
    m.longestChain[0] = version >= FirstVersionWithNames ? r.Varint() : 0;
    m.longestChain[1] = version >= FirstVersionWithNames ? r.Varint() : 0;
    // Outcome, fills, score, level and chains are checked together after every read.
    return outcome <= static_cast<uint32_t>(MatchOutcome::BothLost) && FillValid(m.fill[0]) && FillValid(m.fill[1]) &&
           m.score <= MaxScore && LevelValid(m.level) && m.longestChain[0] <= MaxChainBlocks &&
           m.longestChain[1] <= MaxChainBlocks;
}

bool GetNames(ByteReader& r, uint32_t version, std::array<std::string, 2>& names)
{
    // Cleared first, so a replay older than FirstVersionWithNames leaves both names empty.
    names = {};
    if (version < FirstVersionWithNames)
        return true;
    // Left field first, as PutPlayerName wrote them in EncodeReplay.
    return GetPlayerName(r, names[0]) && GetPlayerName(r, names[1]);
}

// ---------------------------------------------------------------------------
// Frames. Each is coded against the one before: a byte of what changed, then only
// that. A frame whose clock kept the beat and whose players and events did not
// change is one of a run, coded as a count. At 60 frames a second the clock's
// millisecond steps repeat every three frames (16, 17, 17), so a step is coded
// against the one three frames before.

constexpr uint32_t ClockOff = 1, Player0 = 2, Player1 = 4, HasEvents = 8;  // what a frame changed

using ClockBeat = uint32_t[3];  // the last three clock steps, oldest first

uint32_t Expected(const ClockBeat& beat)
{
    // The step three frames back: steps 16, 17, 17 leave beat {16, 17, 17}, so 16 is expected next
    // and a frame that keeps it needs no clock bytes.
    return beat[0];
}

void Advance(ClockBeat& beat, uint32_t step)
{
    // Writer and reader shift the beat alike, one step a frame, so both expect the same step.
    beat[0] = beat[1];
    beat[1] = beat[2];
    beat[2] = step;
}

// Only a player on the mouse has buttons and a target; the others' stay zero.
void PutPlayer(ByteWriter& w, const PlayerInput& p)
{
    // Held keys in the low five bits, the steering above them; GetPlayer masks the held keys back
    // with 0x1F.
    w.U8(p.held | static_cast<uint32_t>(p.steering) << 5);
    if (p.steering != Steering::Mouse)
        return;
    w.U8((p.mouseLeft ? 1 : 0) | (p.mouseRight ? 2 : 0));
    w.F32(p.mouseTarget.x);
    w.F32(p.mouseTarget.y);
}

bool GetPlayer(ByteReader& r, PlayerInput& p)
{
    const uint32_t first = r.U8();
    // Reset first, so a player not on the mouse comes back with buttons and target zero, as
    // PutPlayer leaves them.
    p = PlayerInput{};
    p.held = static_cast<uint8_t>(first & 0x1F);
    p.steering = static_cast<Steering>(first >> 5);
    // Only three bits hold the steering: values past KeysAndStick are refused.
    if ((first >> 5) > static_cast<uint32_t>(Steering::KeysAndStick))
        return false;
    if (p.steering != Steering::Mouse)
        return true;
    const uint32_t buttons = r.U8();
    p.mouseLeft = (buttons & 1) != 0;
    p.mouseRight = (buttons & 2) != 0;
    p.mouseTarget.x = r.F32();
    p.mouseTarget.y = r.F32();
    // NaN fails the bound as well, so a NaN target is refused.
    return buttons < 4 && std::fabs(p.mouseTarget.x) <= MaxTarget && std::fabs(p.mouseTarget.y) <= MaxTarget;
}

void PutEvent(ByteWriter& w, const InputEvent& e, uint32_t frameClock)
{
    // Kind in bits 0 and 1, joystick 4, stick steering 8, player + 1 in bits 4 and 5 (no player is
    // 0), repeat 0x40.
    w.U8(static_cast<uint32_t>(e.kind) | (e.fromJoystick ? 4 : 0) | (e.stickSteers ? 8 : 0) |
         static_cast<uint32_t>(e.player + 1) << 4 | (e.repeat ? RepeatBit : 0));
    // The clock as a signed difference from the frame's, zigzag coded, so a small negative
    // difference takes one byte.
    w.Signed(static_cast<int32_t>(e.clock - frameClock));
    if (e.kind == InputEventKind::Key)
        w.U8(e.meaning);
    if (e.kind == InputEventKind::Stick) {
        w.Signed(e.stickX);
        w.Signed(e.stickY);
    }
}

bool GetEvent(ByteReader& r, InputEvent& e, uint32_t frameClock)
{
    const uint32_t first = r.U8();
    const uint32_t kind = first & 3;
    // Bits 4 and 5 give -1 (no player) to 2; the final check refuses 2.
    const int32_t player = static_cast<int32_t>((first >> 4) & 3) - 1;
    e = InputEvent{};
    e.kind = static_cast<InputEventKind>(kind);
    e.fromJoystick = (first & 4) != 0;
    e.repeat = (first & RepeatBit) != 0;
    e.stickSteers = (first & 8) != 0;
    e.player = static_cast<int8_t>(player);
    e.clock = frameClock + static_cast<uint32_t>(r.Signed());
    if (e.kind == InputEventKind::Key)
        e.meaning = static_cast<uint8_t>(r.U8());
    if (e.kind == InputEventKind::Stick) {
        const int32_t x = r.Signed();
        const int32_t y = r.Signed();
        // A stick event must belong to a player and stay within ±1000 on both axes.
        if (x < -1000 || x > 1000 || y < -1000 || y > 1000 || player < 0)
            return false;
        e.stickX = static_cast<int16_t>(x);
        e.stickY = static_cast<int16_t>(y);
    }
    return kind <= static_cast<uint32_t>(InputEventKind::Stick) && player <= 1 && (first & 0x80) == 0;
}

void PutFrame(ByteWriter& w, const FrameInput& frame, const FrameInput& previous, ClockBeat& beat)
{
    // Unsigned, so a clock running backwards wraps; the Signed difference below and GetFrame's
    // addition wrap back alike.
    const uint32_t step = frame.clock - previous.clock;
    // The first three frames are measured against a beat of zero steps, so they carry ClockOff
    // unless their step is 0.
    uint32_t flags = step != Expected(beat) ? ClockOff : 0;
    flags |= SamePlayerInput(frame.players[0], previous.players[0]) ? 0 : Player0;
    flags |= SamePlayerInput(frame.players[1], previous.players[1]) ? 0 : Player1;
    flags |= frame.events.empty() ? 0 : HasEvents;
    w.U8(flags);
    if (flags & ClockOff)
        w.Signed(static_cast<int32_t>(step - Expected(beat)));
    // The difference is coded against the beat before this step joins it; GetFrame keeps the same
    // order.
    Advance(beat, step);
    if (flags & Player0)
        PutPlayer(w, frame.players[0]);
    if (flags & Player1)
        PutPlayer(w, frame.players[1]);
    // HasEvents is set only for a non-empty list, so a written count is never 0.
    if (flags & HasEvents) {
        w.Varint(static_cast<uint32_t>(frame.events.size()));
        for (const InputEvent& e : frame.events)
            PutEvent(w, e, frame.clock);
    }
}

bool GetFrame(ByteReader& r, uint32_t flags, FrameInput& frame, ClockBeat& beat)
{
    // No ClockOff means the frame kept the beat: its step is the one expected.
    uint32_t step = Expected(beat);
    if (flags & ClockOff)
        step += static_cast<uint32_t>(r.Signed());
    Advance(beat, step);
    frame.clock += step;
    // frame is the previous frame decoded in place: players not flagged keep their last values,
    // while events never carry over.
    frame.events.clear();
    if ((flags & Player0) && !GetPlayer(r, frame.players[0]))
        return false;
    if ((flags & Player1) && !GetPlayer(r, frame.players[1]))
        return false;
    if ((flags & HasEvents) == 0)
        return r.ok;
    const uint32_t count = r.Varint();
    // A zero count can only come from damaged bytes, since PutFrame never writes one.
    if (count == 0 || count > MaxEventsPerFrame)
        return false;
    frame.events.resize(count);
    for (InputEvent& e : frame.events) {
        if (!GetEvent(r, e, frame.clock))
            return false;
    }
    return r.ok;
}

}  // namespace

void PutPlayerName(ByteWriter& w, const std::string& name)
{
    // Cut to MaxPlayerNameLength bytes before masking, so GetPlayerName accepts whatever is
    // written here.
    w.Text(PrintableText(name.substr(0, MaxPlayerNameLength)));
}

bool GetPlayerName(ByteReader& r, std::string& name)
{
    const uint32_t length = r.U8();
    // The assignment returns false and leaves the reader failed for every later read.
    if (!r.ok || length > MaxPlayerNameLength || r.size - r.at < length)
        return r.ok = false;
    name.assign(reinterpret_cast<const char*>(r.bytes + r.at), length);
    r.at += length;
    // True for a printable name; otherwise the reader is marked failed and false returned.
    return PrintableText(name) == name || (r.ok = false);
}

std::string PrintableText(std::string text)
{
    for (char& c : text) {
        // Bytes of 0x80 and above fall below 0x20 where char is signed and above 0x7E where it is
        // unsigned: either way they become '?'.
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return text;
}

bool SamePlayerInput(const PlayerInput& a, const PlayerInput& b)
{
    // Compares every field PutPlayer writes, so a frame equal to the one before by this test needs
    // no player bytes.
    return a.held == b.held && a.steering == b.steering && a.mouseLeft == b.mouseLeft &&
           a.mouseRight == b.mouseRight && a.mouseTarget.x == b.mouseTarget.x && a.mouseTarget.y == b.mouseTarget.y;
}

void PutSideInput(ByteWriter& w, const PlayerInput& player, const std::vector<InputEvent>& events, uint32_t frameClock)
{
    // Unlike a replay frame, the player and the event count are always written, even for no
    // events.
    PutPlayer(w, player);
    w.Varint(static_cast<uint32_t>(events.size()));
    for (const InputEvent& e : events)
        PutEvent(w, e, frameClock);
}

bool GetSideInput(ByteReader& r, PlayerInput& player, std::vector<InputEvent>& events, uint32_t frameClock,
                  uint32_t maxEvents)
{
    if (!GetPlayer(r, player))
        return false;
    const uint32_t count = r.Varint();
    // Each event takes at least two bytes, so a count above the bytes left cannot be whole; this
    // bounds the resize by the input's size.
    if (!r.ok || count > maxEvents || count > r.size - r.at)
        return false;
    events.resize(count);
    for (InputEvent& e : events) {
        if (!GetEvent(r, e, frameClock))
            return false;
    }
    return r.ok;
}

namespace {

// Frames that change nothing are gathered into runs: a zero byte and the count.
void PutFrames(ByteWriter& w, const std::vector<FrameInput>& frames)
{
    // Starts from a default frame and a zero beat, as ReadFrames' reader does.
    FrameInput previous;
    ClockBeat beat = {0, 0, 0};
    uint32_t run = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        ByteWriter one;
        PutFrame(one, frames[i], previous, beat);
        previous = frames[i];
        // A frame that coded as a lone zero flags byte changed nothing: it joins the run instead
        // of being written.
        if (one.bytes.size() == 1 && one.bytes[0] == 0) {
            ++run;
            continue;
        }
        // A changed frame first flushes the run before it: a zero byte, then the count.
        if (run > 0) {
            w.U8(0);
            w.Varint(run);
            run = 0;
        }
        w.bytes.insert(w.bytes.end(), one.bytes.begin(), one.bytes.end());
    }
    // A run reaching the last frame is flushed after the loop.
    if (run > 0) {
        w.U8(0);
        w.Varint(run);
    }
}

bool ValidFrames(const Replay& replay)
{
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    while (NextFrame(reader, frame)) {
    }
    // Whole only when every frame decoded, every input byte was used and no run was left over.
    return reader.index == replay.frameCount && reader.offset == replay.inputs.size() && reader.runLeft == 0;
}

std::string HexOf(uint32_t value)
{
    char text[16];
    // Eight hex digits for the build ids a refusal quotes.
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

uint32_t BuildIdWith(uint64_t physics)
{
#if defined(__clang__)
    // The compiler and its version text enter the id, so a build by another compiler refuses this
    // one's replays.
    const char* compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    const char* compiler = "gcc " __VERSION__;
#else
    const char* compiler = "c++";
#endif
    char print[24];
    std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(physics));
    // Compiler, pointer size, program version, rules revision and the fingerprint in 16 hex
    // digits.
    const std::string id = std::string(compiler) + "/" + std::to_string(sizeof(void*)) + "/" + ProgramVersion() +
                           "/rules " + std::to_string(RulesRevision) + "/physics " + print;
    // Hashed to the 32 bits the file and a peer's handshake carry.
    return Checksum(reinterpret_cast<const uint8_t*>(id.data()), id.size());
}

// The fingerprint's simulation runs once, on the first call: the program makes it at start-up.
uint32_t ThisBuildId()
{
    // A function-local static is initialised once even when threads call this together, as replay
    // verification's workers may.
    static const uint32_t id = BuildIdWith(PhysicsFingerprint());
    return id;
}

const char* ProgramVersion()
{
    return MIRELUNE_VERSION;
}

// The names follow the start: a reader of the header finds them before the frames.
std::vector<uint8_t> EncodeReplay(const MatchLog& log, const MatchResult& result)
{
    ByteWriter w;
    w.bytes.insert(w.bytes.end(), Magic, Magic + sizeof Magic);
    // Low byte first, as DecodeReplay reads it.
    w.U8(ReplayFormatVersion & 0xFF);
    w.U8(ReplayFormatVersion >> 8);
    w.Text(ProgramVersion());
    w.U32(ThisBuildId());
    PutStart(w, log.start);
    PutPlayerName(w, log.names[0]);
    PutPlayerName(w, log.names[1]);
    // The frame count, then the coded frames' size, so a reader copies the inputs without decoding
    // them.
    w.U32(static_cast<uint32_t>(log.frames.size()));
    ByteWriter frames;
    PutFrames(frames, log.frames);
    w.U32(static_cast<uint32_t>(frames.bytes.size()));
    w.bytes.insert(w.bytes.end(), frames.bytes.begin(), frames.bytes.end());
    w.U32(static_cast<uint32_t>(log.hashes.size()));
    for (uint64_t hash : log.hashes)
        w.U64(hash);
    PutResult(w, result);
    // Room for the checksum, which SealReplay writes over it.
    w.U32(0);
    SealReplay(w.bytes);
    return w.bytes;
}

void SealReplay(std::vector<uint8_t>& bytes, uint32_t buildId)
{
    // The id follows magic, two version bytes, the version text's length byte and that text: a
    // 5-byte version text puts it at 16.
    const size_t idAt = sizeof Magic + 2 + 1 + (bytes.size() > sizeof Magic + 2 ? bytes[sizeof Magic + 2] : 0);
    // Too short to hold the id and the checksum: the bytes are left unchanged.
    if (bytes.size() < idAt + 4 + 4)
        return;
    ByteWriter id;
    id.U32(buildId);
    std::copy(id.bytes.begin(), id.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(idAt));
    ByteWriter sum;
    // Computed after the id is stamped, so the checksum covers it.
    sum.U32(Checksum(bytes.data(), bytes.size() - 4));
    std::copy(sum.bytes.begin(), sum.bytes.end(), bytes.end() - 4);
}

bool DecodeReplay(const uint8_t* bytes, size_t size, Replay& replay, std::string& error)
{
    // Magic, two version bytes and a four-byte checksum at the least.
    if (size < sizeof Magic + 6 || std::memcmp(bytes, Magic, sizeof Magic) != 0)
        return error = "not a replay", false;
    ByteReader r{bytes, size};
    r.at = sizeof Magic;
    const uint32_t version = r.U8() | r.U8() << 8;
    // Tested before the size and the checksum, so a file of another format gets this reason.
    if (version < OldestReplayFormatVersion || version > ReplayFormatVersion)
        return error = "a replay of format version " + std::to_string(version) + ", this program reads versions " +
                       std::to_string(OldestReplayFormatVersion) + " to " + std::to_string(ReplayFormatVersion),
               false;
    if (size > MaxFileSize)
        return error = "too large for a replay", false;
    // The last four bytes hold the checksum of everything before them.
    if (Checksum(bytes, size - 4) != ByteReader{bytes + size - 4, 4}.U32())
        return error = "damaged (its checksum does not match)", false;
    replay.programVersion = r.Text();
    replay.buildId = r.U32();
    if (replay.buildId != ThisBuildId())
        return error = "recorded by another build (MIRELUNE " + replay.programVersion + ", build " +
                       HexOf(replay.buildId) + "; this is " + ProgramVersion() + ", build " + HexOf(ThisBuildId()) +
                       ")",
               false;
    replay.formatVersion = static_cast<uint16_t>(version);
    // Start, names and counts are read before the header is judged: reads past the end give 0 and
    // leave r.ok false.
    const bool startOk = GetStart(r, version, replay.start);
    const bool namesOk = GetNames(r, version, replay.names);
    replay.frameCount = r.U32();
    const uint32_t inputSize = r.U32();
    // The frames' size is bounded by the bytes left before anything is allocated for them.
    if (!r.ok || !startOk || !namesOk || replay.frameCount > MaxReplayFrames || inputSize > size - r.at)
        return error = "damaged (its header is not valid)", false;
    replay.inputs.assign(bytes + r.at, bytes + r.at + inputSize);
    r.at += inputSize;
    const uint32_t hashCount = r.U32();
    // One hash per HashInterval frames; one fewer is accepted, as when the last hash was not yet
    // taken.
    if (hashCount != replay.frameCount / HashInterval && hashCount + 1 != replay.frameCount / HashInterval)
        return error = "damaged (its hashes do not fit its frames)", false;
    // Checked before the resize, so the hashes never take more memory than the file holds.
    if (size - r.at < size_t{hashCount} * 8)
        return error = "damaged (truncated)", false;
    replay.hashes.resize(hashCount);
    for (uint64_t& hash : replay.hashes)
        hash = r.U64();
    // The result must end exactly at the checksum: trailing bytes are damage too.
    if (!GetResult(r, version, replay.result) || !r.ok || r.at != size - 4)
        return error = "damaged (its result is not valid)", false;
    // Every frame is decoded once here, so a reader of an accepted replay meets no damaged frame.
    if (!ValidFrames(replay))
        return error = "damaged (its frames are not valid)", false;
    return true;
}

bool ReadReplayFile(const std::string& path, Replay& replay, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return error = "cannot be opened", false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    // Stops once more than MaxFileSize is held, so an oversized file is read at most one buffer
    // past the limit.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= MaxFileSize)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error: ferror tells them apart.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return error = "cannot be read", false;
    if (bytes.size() > MaxFileSize)
        return error = "too large for a replay", false;
    return DecodeReplay(bytes.data(), bytes.size(), replay, error);
}

FrameReader ReadFrames(const Replay& replay)
{
    FrameReader reader;
    // The reader keeps a pointer: the replay must outlive it.
    reader.replay = &replay;
    return reader;
}

bool NextFrame(FrameReader& reader, FrameInput& frame)
{
    const Replay& replay = *reader.replay;
    if (reader.index >= replay.frameCount)
        return false;
    ByteReader r{replay.inputs.data(), replay.inputs.size()};
    r.at = reader.offset;
    ClockBeat& beat = reader.clockSteps;
    // Only outside a run is a byte read: a zero flags byte starts a run, anything else is one
    // changed frame.
    if (reader.runLeft == 0) {
        const uint32_t flags = r.U8();
        if (flags == 0) {
            const uint32_t run = r.Varint();
            // A run must hold at least one frame and no more than remain, so ValidFrames ends with
            // none left over.
            if (!r.ok || run == 0 || run > replay.frameCount - reader.index)
                return false;
            reader.runLeft = run;
        } else if (flags > 15 || !GetFrame(r, flags, reader.previous, beat)) {
            return false;
        }
        // Advanced only when bytes were read; frames of a run leave it where it is.
        reader.offset = r.at;
    }
    if (reader.runLeft > 0) {
        --reader.runLeft;
        // A run's frame is decoded with no flags: it keeps the beat and the players, and has no
        // events; a new run's first frame is taken in the same call.
        GetFrame(r, 0, reader.previous, beat);
    }
    ++reader.index;
    // The decoded frame stays in previous, as the base for the next one.
    frame = reader.previous;
    return true;
}
