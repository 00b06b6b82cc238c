// The lobby's messages and a client's side of the conversation with the server.
#include <cassert>
#include <cctype>

#include "net/BoardLocal.h"
#include "net/Net.h"

const char InviteCodeAlphabet[33] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

namespace {

void PutText(ByteWriter& w, const std::string& text)
{
    w.U8(static_cast<uint32_t>(text.size()));
    for (char c : text)
        w.U8(static_cast<uint8_t>(c));
}

// A text of at most limit bytes.
std::string GetText(ByteReader& r, size_t limit)
{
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

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

}  // namespace

std::vector<uint8_t> EncodeLobbyMessage(const LobbyMessage& m)
{
    ByteWriter w;
    w.U8(static_cast<uint8_t>(m.kind));
    switch (m.kind) {
    case LobbyKind::Hello:
        w.U8(m.protocol & 0xFF);
        w.U8(m.protocol >> 8);
        w.U32(m.buildId);
        w.U32(static_cast<uint32_t>(m.iterations));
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
    case LobbyKind::Matched:
        w.U8(m.slot);
        PutText(w, m.name);
        PutAddress(w, m.opponentPublic);
        PutAddress(w, m.opponentLocal);
        break;
    case LobbyKind::Relay:
        for (uint8_t b : m.payload)
            w.U8(b);
        break;
    case LobbyKind::PartnerLeft:
        w.U8(static_cast<uint8_t>(m.leftWith));
        break;
    case LobbyKind::OthersWaiting:
    case LobbyKind::QuickMatch:
    case LobbyKind::CreateInvite:
    case LobbyKind::Cancel:
        break;
    default:
        PutBoardFields(w, m);
        break;
    }
    return w.bytes;
}

bool DecodeLobbyMessage(const uint8_t* bytes, size_t size, LobbyMessage& m)
{
    m = LobbyMessage{};
    if (size == 0 || size > MaxRelayMessageSize)
        return false;
    ByteReader r{bytes, size};
    const uint32_t kind = r.U8();
    if (kind < 1 || kind > LobbyKindCount)
        return false;
    m.kind = static_cast<LobbyKind>(kind);
    if (m.kind == LobbyKind::Relay) {
        m.payload.assign(bytes + 1, bytes + size);
        return size > 1;
    }
    if (IsBoardKind(m.kind))
        return size <= MaxBoardMessageSize && GetBoardFields(r, m) && r.at == size;
    if (size > MaxLobbyMessageSize)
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
        r.ok = r.ok && refusal < LobbyRefusalCount;
        m.refusal = static_cast<LobbyRefusal>(refusal);
        break;
    }
    case LobbyKind::Invite:
    case LobbyKind::JoinInvite:
        m.code = GetText(r, InviteCodeLength);
        break;
    case LobbyKind::Matched:
        m.slot = static_cast<uint8_t>(r.U8());
        r.ok = r.ok && m.slot < 2;
        m.name = GetText(r, MaxNameLength);
        m.opponentPublic = GetAddress(r);
        m.opponentLocal = GetAddress(r);
        break;
    case LobbyKind::PartnerLeft: {
        const uint32_t refusal = r.U8();
        r.ok = r.ok && refusal <= static_cast<uint32_t>(Refusal::Busy);
        m.leftWith = static_cast<Refusal>(refusal);
        break;
    }
    case LobbyKind::Relay:  // taken whole above
    case LobbyKind::OthersWaiting:
    case LobbyKind::QuickMatch:
    case LobbyKind::CreateInvite:
    case LobbyKind::Cancel:
        break;
    default:  // the archive's, read above
        break;
    }
    return r.ok && r.at == size;
}

bool ValidName(const std::string& name)
{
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
    std::string normal = name;
    for (char& c : normal)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return normal;
}

bool ValidInviteCode(const std::string& code)
{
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
        code.push_back(c == 'O' ? '0' : (c == 'I' || c == 'L') ? '1' : c);
    }
    return code;
}

const char* LobbyRefusalText(LobbyRefusal refusal)
{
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
    LobbyMessage message;
    message.kind = kind;
    message.code = code;
    SendToLobby(*client.link, EncodeLobbyMessage(message));
}

void End(LobbyClient& client, const std::string& line)
{
    client.phase = LobbyPhase::Ended;
    client.endLine = line;
}

void Receive(LobbyClient& client, const LobbyMessage& m)
{
    switch (m.kind) {
    case LobbyKind::Welcome:
        client.name = m.name;
        client.phase = LobbyPhase::Ready;
        break;
    case LobbyKind::Refused:
        client.refusal = m.refusal;
        End(client, LobbyRefusalText(m.refusal));
        break;
    case LobbyKind::Declined:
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
        client.code.clear();
        client.phase = LobbyPhase::Matched;
        break;
    case LobbyKind::OthersWaiting:
        client.othersWaiting = client.phase == LobbyPhase::Waiting;
        break;
    default:
        ReceiveBoard(client, m);
        break;
    }
}

}  // namespace

bool OpenLobby(LobbyClient& client, const std::string& host, uint16_t port, const LobbyMessage& hello,
               std::string& error)
{
    client = LobbyClient{};
    client.hello = hello;
    client.link = LobbyLink(host, port, error);
    client.openedAt = timeGetTime();
    return client.link != nullptr;
}

void PumpLobby(LobbyClient& client)
{
    if (!client.link || client.phase == LobbyPhase::Ended)
        return;
    if (client.phase == LobbyPhase::Connecting && timeGetTime() - client.openedAt > LobbyConnectLimitMs)
        return End(client, "THE SERVER CANNOT BE REACHED");
    for (LinkEvent event = PollLink(*client.link); event.kind != LinkEventKind::None;
         event = PollLink(*client.link)) {
        if (event.kind == LinkEventKind::Connected) {
            client.hello.local = LinkLocalAddress(*client.link);
            SendToLobby(*client.link, EncodeLobbyMessage(client.hello));
            client.phase = LobbyPhase::Greeting;
        } else if (event.kind == LinkEventKind::Disconnected) {
            if (client.phase != LobbyPhase::Ended)
                End(client, "THE SERVER CANNOT BE REACHED");
            return;
        } else {
            LobbyMessage message;
            if (DecodeLobbyMessage(event.bytes.data(), event.bytes.size(), message))
                Receive(client, message);
        }
    }
}

void RequestQuickMatch(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    Send(client, LobbyKind::QuickMatch);
    client.phase = LobbyPhase::Waiting;
}

void RequestInvite(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    Send(client, LobbyKind::CreateInvite);
    client.phase = LobbyPhase::Waiting;
}

void JoinInvite(LobbyClient& client, const std::string& code)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    Send(client, LobbyKind::JoinInvite, NormalInviteCode(code));
    client.phase = LobbyPhase::Waiting;
}

void CancelLobbyWait(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Waiting)
        return;
    Send(client, LobbyKind::Cancel);
    client.phase = LobbyPhase::Ready;
    client.code.clear();
}

void RequestPlanned(LobbyClient& client, const OnlinePlan& plan)
{
    if (plan.way == OnlineWay::QuickMatch)
        RequestQuickMatch(client);
    else if (plan.way == OnlineWay::Invite)
        RequestInvite(client);
    else
        JoinInvite(client, plan.code);
}

std::array<std::string, 2> MatchedNames(const LobbyClient& client)
{
    assert(client.match);
    const bool hosting = client.match->slot == 0;
    return {hosting ? client.name : client.match->name, hosting ? client.match->name : client.name};
}
