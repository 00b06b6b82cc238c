// The lobby's messages and a client's side of the conversation with the server.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "net/BoardLocal.h"
#include "net/Net.h"

const char InviteCodeAlphabet[33] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

namespace {

// The length goes in a single byte ahead of the raw bytes. GetText checks that length against its
// caller's limit, so a longer text makes the whole decode fail.
void PutText(ByteWriter& w, const std::string& text)
{
    w.U8(static_cast<uint32_t>(text.size()));
    for (char c : text)
        w.U8(static_cast<uint8_t>(c));
}

// A text of at most limit bytes.
std::string GetText(ByteReader& r, size_t limit)
{
    // A length over the limit fails the reader before any byte is read. The loop also stops once
    // the reader fails, and the caller drops that partial text because the final r.ok check in
    // DecodeLobbyMessage rejects the message.
    const size_t length = r.U8();
    if (length > limit) {
        r.ok = false;
        return {};
    }
    std::string text;
    for (size_t i = 0; i < length && r.ok; ++i)
        text.push_back(static_cast<char>(r.U8()));
    return text;
}

// Six bytes: the 32-bit ip, then the port split into two bytes with the low byte first. GetAddress
// reads it back.
void PutAddress(ByteWriter& w, LobbyAddress address)
{
    w.U32(address.ip);
    w.U8(address.port & 0xFF);
    w.U8(address.port >> 8);
}

LobbyAddress GetAddress(ByteReader& r)
{
    LobbyAddress address;
    address.ip = r.U32();
    address.port = static_cast<uint16_t>(r.U8() | r.U8() << 8);
    return address;
}

// Only the low 16 bits of v are written, low byte first. Ratings and minutes of a live match use
// this form.
void PutU16(ByteWriter& w, uint32_t v)
{
    w.U8(v & 0xFF);
    w.U8(v >> 8);
}

uint16_t GetU16(ByteReader& r)
{
    return static_cast<uint16_t>(r.U8() | r.U8() << 8);
}

// A name shown on a spectator's screen: printable whatever the bytes said.
std::string GetShownName(ByteReader& r)
{
    // The length is capped at MaxNameLength, and the result is passed through PrintableText before
    // any screen shows it.
    return PrintableText(GetText(r, MaxNameLength));
}

void PutLiveMatches(ByteWriter& w, const std::vector<LiveMatchEntry>& live)
{
    // One count byte, then for each entry: the id, the server address, both names, both ratings
    // and the minutes. The two ratings and the minutes each take 16 bits.
    w.U8(static_cast<uint32_t>(live.size()));
    for (const LiveMatchEntry& entry : live) {
        w.U32(entry.id);
        PutAddress(w, entry.server);
        PutText(w, entry.names[0]);
        PutText(w, entry.names[1]);
        PutU16(w, entry.ratings[0]);
        PutU16(w, entry.ratings[1]);
        PutU16(w, entry.minutes);
    }
}

void GetLiveMatches(ByteReader& r, std::vector<LiveMatchEntry>& live)
{
    // The count is checked against MaxListedMatches before any entry is added. Entries are
    // appended to live rather than replacing it; DecodeLobbyMessage starts from an empty message.
    const size_t count = r.U8();
    if (count > MaxListedMatches) {
        r.ok = false;
        return;
    }
    for (size_t i = 0; i < count && r.ok; ++i) {
        LiveMatchEntry& entry = live.emplace_back();
        entry.id = r.U32();
        entry.server = GetAddress(r);
        // An address must be either all zero or have both a non-zero ip and a non-zero port. A
        // half-filled address fails the decode.
        r.ok = r.ok && (entry.server.ip == 0) == (entry.server.port == 0);
        entry.names[0] = GetShownName(r);
        entry.names[1] = GetShownName(r);
        entry.ratings[0] = GetU16(r);
        entry.ratings[1] = GetU16(r);
        entry.minutes = GetU16(r);
    }
}

// A frame of a WatchFrames message: the same players as the frame before it in the
// message and no events is one byte; the first frame of a message is always whole,
// so that a message reads without the ones before it.
constexpr uint8_t RepeatedFrame = 0;
// A whole frame is this tag followed by both sides' input. All of the frame's events travel with
// the first side, and the second side is always written with none.
constexpr uint8_t WholeFrame = 1;
// Every frame of the lockstep's events: both sides'.
constexpr uint32_t MaxEventsPerFrame = 2 * MaxEventsPerSide;
// Frames are numbered as the lockstep runs them; none lies beyond this.
constexpr uint32_t MaxWatchFrameNumber = 1u << 30;

// Two frames repeat only when the later one has no events and both players' inputs match the
// earlier one's. The clock is not compared, because the reader rebuilds it from the frame number.
bool Repeats(const FrameInput& frame, const FrameInput& before)
{
    return frame.events.empty() && SamePlayerInput(frame.players[0], before.players[0]) &&
           SamePlayerInput(frame.players[1], before.players[1]);
}

void PutWatchFrame(ByteWriter& w, const FrameInput& frame, const FrameInput* before, uint32_t number)
{
    // With no frame before it, which is the case for the first frame of a message, the frame is
    // always written whole. For example, frames 100, 101 and 102, where 101 and 102 carry the same
    // input as 100, take one whole frame and then two single bytes.
    if (before != nullptr && Repeats(frame, *before))
        return w.U8(RepeatedFrame);
    w.U8(WholeFrame);
    PutSideInput(w, frame.players[0], frame.events, FrameClock(number));
    PutSideInput(w, frame.players[1], {}, FrameClock(number));
}

void GetWatchFrames(ByteReader& r, LobbyMessage& m)
{
    m.firstFrame = r.U32();
    const uint32_t count = r.Varint();
    // Each frame takes at least one byte, so a count larger than the bytes left cannot be honest
    // and fails at once. Capping firstFrame keeps firstFrame + i within the frame numbers the
    // lockstep uses.
    if (!r.ok || count == 0 || count > MaxFramesPerWatchMessage || count > r.size - r.at ||
        m.firstFrame > MaxWatchFrameNumber) {
        r.ok = false;
        return;
    }
    m.frames.resize(count);
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        FrameInput& frame = m.frames[i];
        const uint32_t number = m.firstFrame + i;
        // The clock comes from the frame number, matching the FrameClock(number) that
        // PutWatchFrame used when writing.
        frame.clock = FrameClock(number);
        const uint32_t coding = r.U8();
        std::vector<InputEvent> none;
        // A repeat tag on the first frame has nothing to copy, so it falls to the failing branch.
        // A repeated frame copies only the players and keeps its events empty.
        if (coding == RepeatedFrame && i > 0) {
            frame.players[0] = m.frames[i - 1].players[0];
            frame.players[1] = m.frames[i - 1].players[1];
        } else if (coding != WholeFrame ||
                   !GetSideInput(r, frame.players[0], frame.events, frame.clock, MaxEventsPerFrame) ||
                   !GetSideInput(r, frame.players[1], none, frame.clock, 0)) {
            r.ok = false;
        }
    }
}

size_t MaxSizeOf(LobbyKind kind)
{
    // WatchFrames and WatchList each have their own cap. Every other kind checked through this
    // function shares MaxLobbyMessageSize.
    if (kind == LobbyKind::WatchFrames)
        return MaxWatchFramesMessageSize;
    return kind == LobbyKind::WatchList ? MaxWatchListMessageSize : MaxLobbyMessageSize;
}

// A rating or a deviation to a hundredth, 0 to MaxRatingHundredths.
constexpr uint32_t MaxRatingHundredths = 100000000;

void PutHundredths(ByteWriter& w, double value)
{
    // The value is rounded to the nearest hundredth and clamped to 0..MaxRatingHundredths. For
    // example, 1523.456 is written as 152346 and reads back as 1523.46, while a negative value is
    // written as 0.
    w.U32(static_cast<uint32_t>(std::clamp(std::lround(value * 100.0), 0l, long{MaxRatingHundredths})));
}

double GetHundredths(ByteReader& r)
{
    const uint32_t hundredths = r.U32();
    // A value over the maximum fails the reader. The quotient is still returned, but
    // DecodeLobbyMessage reports failure.
    r.ok = r.ok && hundredths <= MaxRatingHundredths;
    return hundredths / 100.0;
}

bool IsNameChar(char c)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::isalnum as negative
    // values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

}  // namespace

// Writes the kind byte, then that kind's fields. The order of fields for each kind must match the
// matching case in DecodeLobbyMessage exactly. Kinds not listed here go through PutBoardFields.
std::vector<uint8_t> EncodeLobbyMessage(const LobbyMessage& m)
{
    ByteWriter w;
    w.U8(static_cast<uint8_t>(m.kind));
    switch (m.kind) {
    case LobbyKind::Hello:
        // The protocol version is written low byte first. The iterations are written as the raw
        // bit pattern of the signed value.
        w.U8(m.protocol & 0xFF);
        w.U8(m.protocol >> 8);
        w.U32(m.buildId);
        w.U32(static_cast<uint32_t>(m.iterations));
        // The key has a fixed size of PlayerKeySize bytes, so no length is written in front of it.
        for (uint8_t b : m.key)
            w.U8(b);
        PutText(w, m.name);
        PutAddress(w, m.local);
        break;
    case LobbyKind::Welcome:
        PutText(w, m.name);
        break;
    case LobbyKind::Refused:
    case LobbyKind::Declined:
        w.U8(static_cast<uint8_t>(m.refusal));
        break;
    case LobbyKind::Invite:
    case LobbyKind::JoinInvite:
        PutText(w, m.code);
        break;
    case LobbyKind::Redirect:
        PutAddress(w, m.server);
        PutText(w, m.code);
        break;
    case LobbyKind::Matched:
        w.U8(m.slot);
        PutText(w, m.name);
        PutAddress(w, m.opponentPublic);
        PutAddress(w, m.opponentLocal);
        break;
    case LobbyKind::Relay:
        // The payload follows the kind byte with no length. The decoder takes every byte after the
        // kind as the payload.
        for (uint8_t b : m.payload)
            w.U8(b);
        break;
    case LobbyKind::PartnerLeft:
        w.U8(static_cast<uint8_t>(m.leftWith));
        break;
    case LobbyKind::WatchStart:
        w.U32(m.matchId);
        w.U32(m.seed);
        w.U32(static_cast<uint32_t>(m.iterations));
        w.U8(m.slot);
        PutText(w, m.players[0]);
        PutText(w, m.players[1]);
        break;
    case LobbyKind::WatchFrames: {
        w.U32(m.firstFrame);
        w.Varint(static_cast<uint32_t>(m.frames.size()));
        for (size_t i = 0; i < m.frames.size(); ++i)
            PutWatchFrame(w, m.frames[i], i > 0 ? &m.frames[i - 1] : nullptr, m.firstFrame + uint32_t(i));
        break;
    }
    case LobbyKind::WatchEnded:
        w.U8(static_cast<uint8_t>(m.watchEnd));
        break;
    case LobbyKind::WatchList:
        PutLiveMatches(w, m.live);
        break;
    case LobbyKind::Watch:
        w.U32(m.matchId);
        break;
    case LobbyKind::Watchers:
        w.U32(m.watchers);
        break;
    case LobbyKind::Standing:
        PutHundredths(w, m.rating);
        PutHundredths(w, m.deviation);
        w.U32(m.rank);
        w.U8(static_cast<uint8_t>(m.verdict));
        // The change is stored in signed hundredths as its 32-bit pattern. For example, -12.5
        // becomes -1250, and the decoder casts it back through int32_t.
        w.U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(m.change * 100.0))));
        break;
    case LobbyKind::RankedSeed:
        w.U32(m.seed);
        break;
    case LobbyKind::UploadBegin:
        w.U32(m.uploadSize);
        w.U8(static_cast<uint8_t>(m.claim));
        break;
    case LobbyKind::UploadChunk:
        w.U8(m.chunk & 0xFF);
        w.U8(m.chunk >> 8);
        // A two-byte chunk number, then the raw payload up to the end of the message.
        w.bytes.insert(w.bytes.end(), m.payload.begin(), m.payload.end());
        break;
    case LobbyKind::RankedMatch:
    case LobbyKind::OthersWaiting:
    case LobbyKind::QuickMatch:
    case LobbyKind::CreateInvite:
    case LobbyKind::Cancel:
        // These kinds are the kind byte alone.
        break;
    default:
        PutBoardFields(w, m);
        break;
    }
    return w.bytes;
}

bool DecodeLobbyMessage(const uint8_t* bytes, size_t size, LobbyMessage& m)
{
    // Resetting m keeps fields from an earlier message out of this one. It also means a failed
    // decode leaves only partly filled defaults.
    m = LobbyMessage{};
    if (size == 0 || size > MaxRelayMessageSize)
        return false;
    ByteReader r{bytes, size};
    const uint32_t kind = r.U8();
    // Kind 0 and any value above LobbyKindCount are rejected before the cast to LobbyKind.
    if (kind < 1 || kind > LobbyKindCount)
        return false;
    m.kind = static_cast<LobbyKind>(kind);
    if (m.kind == LobbyKind::Relay) {
        // Relay and UploadChunk are taken before the per-kind size cap, with only
        // MaxRelayMessageSize bounding them. A relay must carry at least one payload byte.
        m.payload.assign(bytes + 1, bytes + size);
        return size > 1;
    }
    if (m.kind == LobbyKind::UploadChunk) {
        m.chunk = static_cast<uint16_t>(r.U8() | r.U8() << 8);
        // min(size, 3) keeps the start of the copied range inside the buffer when the message is
        // shorter than its header. Such a message then returns false, because a chunk needs at
        // least one payload byte.
        m.payload.assign(bytes + std::min<size_t>(size, 3), bytes + size);
        return size > 3 && size <= MaxUploadChunkMessageSize;
    }
    if (IsBoardKind(m.kind))
        return size <= MaxBoardMessageSize && GetBoardFields(r, m) && r.at == size;
    if (size > MaxSizeOf(m.kind))
        return false;
    switch (m.kind) {
    case LobbyKind::Hello:
        m.protocol = static_cast<uint16_t>(r.U8() | r.U8() << 8);
        m.buildId = r.U32();
        m.iterations = static_cast<int32_t>(r.U32());
        for (uint8_t& b : m.key)
            b = static_cast<uint8_t>(r.U8());
        m.name = GetText(r, MaxNameLength);
        m.local = GetAddress(r);
        break;
    case LobbyKind::Welcome:
        m.name = GetText(r, MaxNameLength);
        break;
    case LobbyKind::Refused:
    case LobbyKind::Declined: {
        const uint32_t refusal = r.U8();
        // Every enum byte is range-checked like this before the cast. A bad value still gets
        // stored, but r.ok makes the decode fail.
        r.ok = r.ok && refusal < LobbyRefusalCount;
        m.refusal = static_cast<LobbyRefusal>(refusal);
        break;
    }
    case LobbyKind::Invite:
    case LobbyKind::JoinInvite:
        m.code = GetText(r, InviteCodeLength);
        break;
    case LobbyKind::Redirect:
        m.server = GetAddress(r);
        m.code = GetText(r, InviteCodeLength);
        // Follow connects to this address and Welcomed later sends this code. That is why a
        // redirect needs a non-zero ip and port and a code that passes ValidInviteCode.
        r.ok = r.ok && m.server.ip != 0 && m.server.port != 0 && ValidInviteCode(m.code);
        break;
    case LobbyKind::Matched:
        m.slot = static_cast<uint8_t>(r.U8());
        // The slot must be 0 or 1. MatchedNames treats slot 0 as the hosting side.
        r.ok = r.ok && m.slot < 2;
        m.name = GetText(r, MaxNameLength);
        m.opponentPublic = GetAddress(r);
        m.opponentLocal = GetAddress(r);
        break;
    case LobbyKind::PartnerLeft: {
        const uint32_t refusal = r.U8();
        // PartnerLeft accepts Refusal values only up to Refusal::Busy.
        r.ok = r.ok && refusal <= static_cast<uint32_t>(Refusal::Busy);
        m.leftWith = static_cast<Refusal>(refusal);
        break;
    }
    case LobbyKind::WatchStart:
        m.matchId = r.U32();
        m.seed = r.U32();
        m.iterations = static_cast<int32_t>(r.U32());
        m.slot = static_cast<uint8_t>(r.U8());
        r.ok = r.ok && m.slot < 2;
        m.players[0] = GetShownName(r);
        m.players[1] = GetShownName(r);
        break;
    case LobbyKind::WatchFrames:
        GetWatchFrames(r, m);
        break;
    case LobbyKind::WatchEnded: {
        const uint32_t end = r.U8();
        r.ok = r.ok && end < WatchEndCount;
        m.watchEnd = static_cast<WatchEnd>(end);
        break;
    }
    case LobbyKind::WatchList:
        GetLiveMatches(r, m.live);
        break;
    case LobbyKind::Watch:
        m.matchId = r.U32();
        break;
    case LobbyKind::Watchers:
        m.watchers = r.U32();
        break;
    case LobbyKind::Standing: {
        m.rating = GetHundredths(r);
        m.deviation = GetHundredths(r);
        m.rank = r.U32();
        const uint32_t verdict = r.U8();
        r.ok = r.ok && verdict <= static_cast<uint32_t>(RatedVerdict::Void);
        m.verdict = static_cast<RatedVerdict>(verdict);
        m.change = static_cast<int32_t>(r.U32()) / 100.0;
        break;
    }
    case LobbyKind::RankedSeed:
        m.seed = r.U32();
        break;
    case LobbyKind::UploadBegin: {
        m.uploadSize = r.U32();
        const uint32_t claim = r.U8();
        // The upload size must be between 1 and MaxUploadBytes, and the claim must be no higher
        // than ClaimedWinner::Draw.
        r.ok = r.ok && m.uploadSize >= 1 && m.uploadSize <= MaxUploadBytes &&
               claim <= static_cast<uint32_t>(ClaimedWinner::Draw);
        m.claim = static_cast<ClaimedWinner>(claim);
        break;
    }
    case LobbyKind::Relay:  // taken whole above
    case LobbyKind::UploadChunk:
    case LobbyKind::RankedMatch:
    case LobbyKind::OthersWaiting:
    case LobbyKind::QuickMatch:
    case LobbyKind::CreateInvite:
    case LobbyKind::Cancel:
        break;
    default:  // the archive's, read above
        break;
    }
    // Every byte must be consumed. A message with trailing bytes is rejected even when all of its
    // fields read correctly.
    return r.ok && r.at == size;
}

std::vector<std::vector<uint8_t>> EncodeWatchFrames(uint32_t firstFrame, const std::vector<FrameInput>& frames)
{
    // The kind, the first frame and the count's varint take at most 10 bytes.
    constexpr size_t Room = MaxWatchFramesMessageSize - 10;
    // Splits frames into messages that each stay within MaxWatchFramesMessageSize and
    // MaxFramesPerWatchMessage. Each message decodes on its own, and the frame numbers continue
    // from firstFrame across them.
    std::vector<std::vector<uint8_t>> messages;
    size_t begin = 0;
    ByteWriter body;
    // Builds the header from the current first frame (firstFrame + begin) and the count (end -
    // begin), then appends the body. It then empties the body and moves begin to end, so the next
    // message starts at frame end.
    const auto close = [&](size_t end) {
        ByteWriter w;
        w.U8(static_cast<uint8_t>(LobbyKind::WatchFrames));
        w.U32(firstFrame + static_cast<uint32_t>(begin));
        w.Varint(static_cast<uint32_t>(end - begin));
        w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
        messages.push_back(std::move(w.bytes));
        body.bytes.clear();
        begin = end;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        ByteWriter one;
        const uint32_t number = firstFrame + static_cast<uint32_t>(i);
        // Each frame is first encoded against its predecessor, but only while both are in the
        // current message.
        PutWatchFrame(one, frames[i], i > begin ? &frames[i - 1] : nullptr, number);
        // The i > begin test guarantees every message gets at least one frame, even a frame larger
        // than Room. With a frame cap of N, frames 0 to N-1 fill the first message and frame N
        // closes it.
        if (i > begin && (body.bytes.size() + one.bytes.size() > Room || i - begin == MaxFramesPerWatchMessage)) {
            close(i);
            one.bytes.clear();
            // After close, frame i opens a new message, and a repeat tag cannot open a message. So
            // it is re-encoded whole.
            PutWatchFrame(one, frames[i], nullptr, number);
        }
        body.bytes.insert(body.bytes.end(), one.bytes.begin(), one.bytes.end());
    }
    // An empty frames vector yields no messages at all.
    if (begin < frames.size())
        close(frames.size());
    return messages;
}

const char* WatchEndText(WatchEnd end)
{
    // A value outside the listed WatchEnd cases falls through to the empty text below the switch.
    switch (end) {
    case WatchEnd::Over:
        return "THE MATCH IS OVER";
    case WatchEnd::Gone:
        return "THE PLAYERS LEFT";
    case WatchEnd::NoMatch:
        return "THAT MATCH IS NO LONGER PLAYED";
    case WatchEnd::Full:
        return "AS MANY WATCH THAT MATCH AS THE SERVER ALLOWS";
    case WatchEnd::TooLong:
        return "THAT MATCH HAS RUN TOO LONG TO WATCH";
    case WatchEnd::Slow:
        return "THE CONNECTION IS TOO SLOW TO WATCH";
    }
    return "";
}

std::string IpText(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}

std::string AddressText(LobbyAddress address)
{
    return IpText(address.ip) + ":" + std::to_string(address.port);
}

bool ValidName(const std::string& name)
{
    // The length must be between MinNameLength and MaxNameLength inclusive, and every character
    // must pass IsNameChar.
    if (name.size() < MinNameLength || name.size() > MaxNameLength)
        return false;
    for (char c : name) {
        if (!IsNameChar(c))
            return false;
    }
    return true;
}

std::string NormalName(const std::string& name)
{
    // Upper-cases each byte, so two names that differ only in case normalize to the same text.
    std::string normal = name;
    for (char& c : normal)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return normal;
}

bool ValidInviteCode(const std::string& code)
{
    // Lower-case letters are not in the alphabet and fail. A typed code must therefore pass
    // through NormalInviteCode first, as JoinInvite does.
    if (code.size() != InviteCodeLength)
        return false;
    for (char c : code) {
        if (c == '\0' || std::string_view(InviteCodeAlphabet).find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// What a player types: any case, with spaces or dashes between groups, O for 0 and I or L for 1.
std::string NormalInviteCode(const std::string& typed)
{
    std::string code;
    for (char c : typed) {
        if (c == ' ' || c == '-')
            continue;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // For example, "ab-cd ol1" becomes "ABCD011". Length and alphabet are not checked here;
        // that is left to ValidInviteCode.
        code.push_back(c == 'O' ? '0' : (c == 'I' || c == 'L') ? '1' : c);
    }
    return code;
}

const char* LobbyRefusalText(LobbyRefusal refusal)
{
    // None gives empty text, and so does any value outside the listed cases.
    switch (refusal) {
    case LobbyRefusal::None:
        return "";
    case LobbyRefusal::Build:
        return "THE SERVER PLAYS ANOTHER VERSION OF THE GAME";
    case LobbyRefusal::Name:
        return "A NAME IS 3 TO 12 LETTERS, DIGITS OR -";
    case LobbyRefusal::Full:
        return "THE SERVER IS FULL, TRY AGAIN LATER";
    case LobbyRefusal::Code:
        return "NO GAME HAS THAT CODE (USED OR EXPIRED?)";
    case LobbyRefusal::Busy:
        return "ALREADY WAITING FOR A MATCH";
    case LobbyRefusal::RateLimited:
        return "TOO MANY REQUESTS, WAIT A MOMENT";
    case LobbyRefusal::OtherBuild:
        return "YOUR FRIEND PLAYS ANOTHER VERSION OF THE GAME";
    }
    return "";
}

LobbyMessage LobbyHello(const std::array<uint8_t, PlayerKeySize>& key, const std::string& name, LobbyAddress local)
{
    // The build id and iterations come from ThisHello, and the protocol from LobbyProtocolVersion.
    // PumpLobby overwrites local with the link's own address each time the link connects.
    const Packet build = ThisHello();
    LobbyMessage hello;
    hello.kind = LobbyKind::Hello;
    hello.protocol = LobbyProtocolVersion;
    hello.buildId = build.buildId;
    hello.iterations = build.iterations;
    hello.key = key;
    hello.name = name;
    hello.local = local;
    return hello;
}

// ---------------------------------------------------------------------------
// The client.

namespace {

void Send(LobbyClient& client, LobbyKind kind, const std::string& code = {})
{
    // Only the kind and the code are filled in; every other field keeps its default. The client
    // must have a link.
    LobbyMessage message;
    message.kind = kind;
    message.code = code;
    SendToLobby(*client.link, EncodeLobbyMessage(message));
}

void End(LobbyClient& client, const std::string& line)
{
    // Once the phase is Ended, PumpLobby does nothing more, and endLine holds the text to show.
    client.phase = LobbyPhase::Ended;
    client.endLine = line;
}

void Ask(LobbyClient& client, LobbyKind kind, const std::string& code = {})
{
    // The request is recorded so AskAgain can repeat it. The redirect count starts again at zero
    // for each new request.
    Send(client, kind, code);
    client.asked = kind;
    client.redirects = 0;
    client.phase = LobbyPhase::Waiting;
}

// The match waits on another server of the ladder: we go there as we came here,
// and give it the code once it welcomes us.
void Follow(LobbyClient& client, const LobbyMessage& m)
{
    // A redirect counts only while a request is waiting. Each one followed adds to redirects, and
    // once the count passes MaxLobbyRedirects the session ends.
    if (client.phase != LobbyPhase::Waiting)
        return;
    if (++client.redirects > MaxLobbyRedirects)
        return End(client, "NO SERVER TOOK THE MATCH");
    client.ticket = m.code;
    MoveLobby(client, m.server);
}

// The new server's welcome: the code the last one gave, or the match to watch
// there, goes at once.
void Welcomed(LobbyClient& client)
{
    // A non-zero watched id is asked for again on the new server. A stored ticket is sent as a
    // JoinInvite and puts the client back to waiting. The ticket itself is kept until Matched,
    // Declined or Cancel clears it.
    client.phase = LobbyPhase::Ready;
    if (client.watched.id != 0)
        SendWatch(client, client.watched.id);
    if (client.ticket.empty())
        return;
    Send(client, LobbyKind::JoinInvite, client.ticket);
    client.phase = LobbyPhase::Waiting;
}

// A waiting player's place held on another server can be gone by the time we get
// there (paired with one of its own): our own request, asked again here, waits on.
bool AskAgain(LobbyClient& client, const LobbyMessage& m)
{
    // This applies only when a redirect ticket exists, the request was a quick or ranked match,
    // and the refusal is Code. The request is resent with Send rather than Ask, so the phase stays
    // Waiting and the redirect count is not reset.
    const bool queued = client.asked == LobbyKind::QuickMatch || client.asked == LobbyKind::RankedMatch;
    if (client.ticket.empty() || !queued || m.refusal != LobbyRefusal::Code)
        return false;
    client.ticket.clear();
    Send(client, client.asked);
    return true;
}

void Receive(LobbyClient& client, const LobbyMessage& m)
{
    switch (m.kind) {
    case LobbyKind::Welcome:
        client.name = m.name;
        Welcomed(client);
        break;
    case LobbyKind::Refused:
        client.refusal = m.refusal;
        End(client, LobbyRefusalText(m.refusal));
        break;
    case LobbyKind::Declined:
        if (AskAgain(client, m))
            break;
        // Any other decline drops the ticket and the invite code, keeps the refusal, and returns a
        // waiting client to Ready.
        client.ticket.clear();
        client.refusal = m.refusal;
        if (client.phase == LobbyPhase::Waiting)
            client.phase = LobbyPhase::Ready;
        client.code.clear();
        break;
    case LobbyKind::Invite:
        client.code = m.code;
        break;
    case LobbyKind::Matched:
        client.match = m;
        // The match is ranked only if a RankedSeed arrived before Matched. The seed is consumed
        // here, so an unranked match gets seed 0 and the next match starts clean.
        client.match->ranked = client.rankedSeed.has_value();
        client.match->seed = client.rankedSeed.value_or(0);
        client.rankedSeed.reset();
        client.code.clear();
        client.ticket.clear();
        client.phase = LobbyPhase::Matched;
        break;
    case LobbyKind::Redirect:
        Follow(client, m);
        break;
    case LobbyKind::RankedSeed:
        client.rankedSeed = m.seed;
        break;
    case LobbyKind::Standing:
        client.standing = m;
        break;
    case LobbyKind::OthersWaiting:
        // The flag is set only while waiting. Outside the Waiting phase it becomes false.
        client.othersWaiting = client.phase == LobbyPhase::Waiting;
        break;
    case LobbyKind::WatchList:
    case LobbyKind::WatchStart:
    case LobbyKind::WatchFrames:
    case LobbyKind::WatchEnded:
        TakeWatchNews(client, m);
        break;
    default:
        // Every kind not listed, including the board kinds, goes to ReceiveBoard.
        ReceiveBoard(client, m);
        break;
    }
}

}  // namespace

bool OpenLobby(LobbyClient& client, const std::string& host, uint16_t port, const LobbyMessage& hello,
               std::string& error)
{
    // Resetting the whole client drops every trace of an earlier session. On failure, LobbyLink's
    // error is left in error and false is returned.
    client = LobbyClient{};
    client.hello = hello;
    client.link = LobbyLink(host, port, error);
    if (!client.link)
        return false;
    // The address the name led to this time: several servers may answer to it,
    // and whatever comes after the match (a rated match's replay) goes to this one.
    client.host = IpText(LinkServerAddress(*client.link).ip);
    client.port = port;
    // PumpLobby measures its connection time limit from openedAt.
    client.openedAt = timeGetTime();
    return true;
}

void MoveLobby(LobbyClient& client, LobbyAddress server)
{
    std::string error;
    // The old link is replaced only when the new one opens; otherwise the session ends. Setting
    // the phase to Connecting starts the time limit again, and the Connected event resends the
    // stored hello.
    LinkPtr link = LobbyLink(IpText(server.ip), server.port, error);
    if (!link)
        return End(client, "THE SERVER CANNOT BE REACHED");
    client.link = std::move(link);
    client.host = IpText(server.ip);
    client.port = server.port;
    client.openedAt = timeGetTime();
    client.phase = LobbyPhase::Connecting;
}

void PumpLobby(LobbyClient& client)
{
    if (!client.link || client.phase == LobbyPhase::Ended)
        return;
    // The time limit applies only to the Connecting phase. Once the hello is sent, the phase is
    // Greeting and no longer times out here.
    if (client.phase == LobbyPhase::Connecting && timeGetTime() - client.openedAt > LobbyConnectLimitMs)
        return End(client, "THE SERVER CANNOT BE REACHED");
    // Every pending event is drained in each call, so the caller must call PumpLobby regularly.
    for (LinkEvent event = PollLink(*client.link); event.kind != LinkEventKind::None;
         event = PollLink(*client.link)) {
        if (event.kind == LinkEventKind::Connected) {
            // A Hello is sent on every Connected event, including after MoveLobby, which is why
            // the new server's Welcome later triggers Welcomed.
            client.hello.local = LinkLocalAddress(*client.link);
            SendToLobby(*client.link, EncodeLobbyMessage(client.hello));
            client.phase = LobbyPhase::Greeting;
        } else if (event.kind == LinkEventKind::Disconnected) {
            if (client.phase != LobbyPhase::Ended)
                End(client, "THE SERVER CANNOT BE REACHED");
            // A disconnect stops polling for this call, even if more events are queued.
            return;
        } else {
            LobbyMessage message;
            // A message that fails to decode is dropped without changing any state.
            if (DecodeLobbyMessage(event.bytes.data(), event.bytes.size(), message))
                Receive(client, message);
        }
    }
}

void RequestQuickMatch(LobbyClient& client)
{
    // Requests are honoured only from Ready. In any other phase the call does nothing.
    if (client.phase == LobbyPhase::Ready)
        Ask(client, LobbyKind::QuickMatch);
}

void RequestInvite(LobbyClient& client)
{
    if (client.phase == LobbyPhase::Ready)
        Ask(client, LobbyKind::CreateInvite);
}

void JoinInvite(LobbyClient& client, const std::string& code)
{
    // The typed code is normalized before sending, so "ab-cd" arrives as "ABCD".
    if (client.phase == LobbyPhase::Ready)
        Ask(client, LobbyKind::JoinInvite, NormalInviteCode(code));
}

void CancelLobbyWait(LobbyClient& client)
{
    // Cancelling works only while waiting. Code and ticket are cleared at once, without waiting
    // for any reply from the server.
    if (client.phase != LobbyPhase::Waiting)
        return;
    Send(client, LobbyKind::Cancel);
    client.phase = LobbyPhase::Ready;
    client.code.clear();
    client.ticket.clear();
}

void RequestRanked(LobbyClient& client)
{
    if (client.phase == LobbyPhase::Ready)
        Ask(client, LobbyKind::RankedMatch);
}

void UploadRatedReplay(LobbyClient& client, const std::vector<uint8_t>& replay, ClaimedWinner claim)
{
    // Sends UploadBegin with the total size and the claim, then sends chunks of UploadChunkBytes
    // numbered from 0. For example, 2500 bytes with 1000-byte chunks go as chunks 0, 1 and 2
    // holding 1000, 1000 and 500 bytes. The client must have a link.
    LobbyMessage begin;
    begin.kind = LobbyKind::UploadBegin;
    begin.uploadSize = static_cast<uint32_t>(replay.size());
    begin.claim = claim;
    SendToLobby(*client.link, EncodeLobbyMessage(begin));
    LobbyMessage chunk;
    chunk.kind = LobbyKind::UploadChunk;
    for (size_t at = 0; at < replay.size(); at += UploadChunkBytes, ++chunk.chunk) {
        const size_t end = std::min(replay.size(), at + UploadChunkBytes);
        chunk.payload.assign(replay.begin() + static_cast<std::ptrdiff_t>(at), replay.begin() + static_cast<std::ptrdiff_t>(end));
        SendToLobby(*client.link, EncodeLobbyMessage(chunk));
    }
}

ClaimedWinner WinnerOf(const MatchResult& result)
{
    // The winner is the side opposite the one that lost. Any other outcome is claimed as a draw.
    if (result.outcome == MatchOutcome::RightLost)
        return ClaimedWinner::Left;
    if (result.outcome == MatchOutcome::LeftLost)
        return ClaimedWinner::Right;
    return ClaimedWinner::Draw;
}

std::string StandingLine(const LobbyMessage& standing)
{
    char line[96];
    // For example, a rating of 1523.46 with a deviation of 80.2 prints as "RATING 1523 +-80"; if
    // 80.2 is above ProvisionalDeviation, " PROVISIONAL" is added. A rank of 0 prints no rank.
    std::snprintf(line, sizeof line, "RATING %ld +-%ld", std::lround(standing.rating), std::lround(standing.deviation));
    std::string text = line;
    if (standing.deviation > ProvisionalDeviation)
        text += " PROVISIONAL";
    if (standing.rank > 0)
        text += " RANK " + std::to_string(standing.rank);
    if (standing.verdict == RatedVerdict::Counted) {
        // %+ld always shows the sign, so a change of 15.3 prints as " (+15)".
        std::snprintf(line, sizeof line, " (%+ld)", std::lround(standing.change));
        text += line;
    } else if (standing.verdict == RatedVerdict::Void) {
        text += " (MATCH NOT COUNTED)";
    }
    return text;
}

void RequestPlanned(LobbyClient& client, const OnlinePlan& plan)
{
    // Any way other than Ranked, QuickMatch or Invite joins with plan.code. Each request function
    // ignores the call unless the client is Ready.
    if (plan.way == OnlineWay::Ranked)
        RequestRanked(client);
    else if (plan.way == OnlineWay::QuickMatch)
        RequestQuickMatch(client);
    else if (plan.way == OnlineWay::Invite)
        RequestInvite(client);
    else
        JoinInvite(client, plan.code);
}

std::array<std::string, 2> MatchedNames(const LobbyClient& client)
{
    // A match must have arrived. The names come back in slot order, so in slot 0 this player's own
    // name comes first.
    assert(client.match);
    const bool hosting = client.match->slot == 0;
    return {hosting ? client.name : client.match->name, hosting ? client.match->name : client.name};
}
