// The archive's messages: the LEADERBOARD's standings and matches, TOP MATCHES,
// and an archived match's replay in chunks, and what a client keeps of them.
// Every list a client takes is bounded by what the screens show.
#include <algorithm>

#include "net/BoardLocal.h"

namespace {

// The order of the fields must match GetStanding.
void PutStanding(ByteWriter& w, const BoardStanding& s)
{
    w.Varint(s.rank);
    PutPlayerName(w, s.name);
    w.Varint(s.rating);
    w.U8(s.provisional ? 1 : 0);
    w.Varint(s.wins);
    w.Varint(s.losses);
    w.Varint(s.draws);
}

bool GetFlag(ByteReader& r)
{
    // Any byte other than 0 or 1 fails the reader; the flag is then read as false.
    const uint32_t flag = r.U8();
    r.ok = r.ok && flag <= 1;
    return flag == 1;
}

BoardStanding GetStanding(ByteReader& r)
{
    BoardStanding s;
    s.rank = r.Varint();
    // The name's result and any earlier failure are both kept in r.ok.
    r.ok = GetPlayerName(r, s.name) && r.ok;
    s.rating = r.Varint();
    s.provisional = GetFlag(r);
    s.wins = r.Varint();
    s.losses = r.Varint();
    s.draws = r.Varint();
    return s;
}

void PutMatch(ByteWriter& w, const BoardMatch& m)
{
    // The order of the fields must match GetMatch: the id, then each side's name and rating, then
    // the winner, frames and time.
    w.U64(m.id);
    for (int side = 0; side < 2; ++side) {
        PutPlayerName(w, m.names[side]);
        w.Varint(m.ratings[side]);
    }
    w.U8(m.winner);
    w.Varint(m.frames);
    w.U64(static_cast<uint64_t>(m.playedAt));
}

BoardMatch GetMatch(ByteReader& r)
{
    BoardMatch m;
    m.id = r.U64();
    for (int side = 0; side < 2; ++side) {
        r.ok = GetPlayerName(r, m.names[side]) && r.ok;
        m.ratings[side] = r.Varint();
    }
    m.winner = static_cast<uint8_t>(r.U8());
    // A winner byte from 0 to 2 is accepted; anything higher fails the reader.
    r.ok = r.ok && m.winner <= 2;
    m.frames = r.Varint();
    m.playedAt = static_cast<int64_t>(r.U64());
    return m;
}

// A count of lines, then the lines: never more than one message carries.
template <typename Line, typename Get>
std::vector<Line> GetLines(ByteReader& r, Get get)
{
    // The count takes one byte and may not exceed BoardLinesPerMessage; reading stops at the first
    // failure, leaving the caller to check r.ok.
    const uint32_t count = r.U8();
    r.ok = r.ok && count <= BoardLinesPerMessage;
    std::vector<Line> lines;
    for (uint32_t i = 0; i < count && r.ok; ++i)
        lines.push_back(get(r));
    return lines;
}

void Send(LobbyClient& client, const LobbyMessage& message)
{
    SendToLobby(*client.link, EncodeLobbyMessage(message));
}

void Ask(LobbyClient& client, LobbyKind kind)
{
    LobbyMessage request;
    request.kind = kind;
    Send(client, request);
}

void AskForChunk(LobbyClient& client)
{
    LobbyMessage ask;
    ask.kind = LobbyKind::ReplayRequest;
    ask.matchId = client.archive.downloading;
    // The offset is the number of bytes already held, so the server sends what follows them.
    ask.offset = static_cast<uint32_t>(client.archive.replay.size());
    Send(client, ask);
}

// Lines past the list's bound are dropped: a server cannot grow a client's lists.
template <typename Line>
void Append(std::vector<Line>& list, const std::vector<Line>& lines, size_t bound, bool last, bool& done)
{
    // For example, with a bound of 10, a list of 8 and 5 new lines, only the first 2 are kept;
    // once a last message arrives, done stays true.
    for (const Line& line : lines) {
        if (list.size() < bound)
            list.push_back(line);
    }
    done = done || last;
}

void ReceiveChunk(LobbyClient& client, const LobbyMessage& m)
{
    LobbyArchive& archive = client.archive;
    // Chunks for another match, with no download running, or after the replay is complete are
    // ignored.
    if (m.matchId != archive.downloading || archive.downloading == 0 || archive.replayDone)
        return;
    const bool first = archive.replay.empty();
    // A chunk must start where the held bytes end, keep the total from the first chunk, stay
    // within MaxDownloadBytes and not run past the total. For example, with 3000 of 5000 bytes
    // held, a chunk at offset 3000 carrying at most 2000 bytes fits.
    const bool fits = m.offset == archive.replay.size() && (first || m.total == archive.replayTotal) &&
                      m.total <= MaxDownloadBytes && m.payload.size() <= m.total - m.offset;
    // An empty chunk or a zero total also counts as damage; otherwise an empty chunk would be
    // asked for again forever.
    if (!fits || (m.payload.empty() && m.total > 0) || m.total == 0) {
        archive.trouble = "THE SERVER SENT A DAMAGED REPLAY";
        archive.downloading = 0;
        archive.replay.clear();
        return;
    }
    archive.replayTotal = m.total;
    archive.replay.insert(archive.replay.end(), m.payload.begin(), m.payload.end());
    // The download is done when the bytes reach the total; until then each chunk asks for the
    // next.
    archive.replayDone = archive.replay.size() == archive.replayTotal;
    if (!archive.replayDone)
        AskForChunk(client);
}

}  // namespace

bool IsBoardKind(LobbyKind kind)
{
    // Relies on every board kind lying between BoardRequest and NoReplay in LobbyKind.
    return kind >= LobbyKind::BoardRequest && kind <= LobbyKind::NoReplay;
}

void PutBoardFields(ByteWriter& w, const LobbyMessage& m)
{
    switch (m.kind) {
    case LobbyKind::Standings:
    case LobbyKind::OwnStanding:
        w.U8(m.last ? 1 : 0);
        // The count goes in one byte; a reader rejects any count above BoardLinesPerMessage.
        w.U8(static_cast<uint32_t>(m.standings.size()));
        for (const BoardStanding& s : m.standings)
            PutStanding(w, s);
        break;
    case LobbyKind::Matches:
        w.U8(static_cast<uint8_t>(m.list));
        w.U8(m.last ? 1 : 0);
        w.U8(static_cast<uint32_t>(m.matches.size()));
        for (const BoardMatch& match : m.matches)
            PutMatch(w, match);
        break;
    case LobbyKind::ReplayRequest:
        w.U64(m.matchId);
        w.U32(m.offset);
        break;
    case LobbyKind::ReplayChunk:
        w.U64(m.matchId);
        w.U32(m.total);
        w.U32(m.offset);
        // The payload has no length: it runs to the end of the message, and GetBoardFields takes
        // everything that is left.
        w.bytes.insert(w.bytes.end(), m.payload.begin(), m.payload.end());
        break;
    case LobbyKind::NoReplay:
        w.U64(m.matchId);
        w.U8(static_cast<uint8_t>(m.replayRefusal));
        break;
    default:  // the requests without fields
        break;
    }
}

bool GetBoardFields(ByteReader& r, LobbyMessage& m)
{
    switch (m.kind) {
    case LobbyKind::Standings:
    case LobbyKind::OwnStanding:
        m.last = GetFlag(r);
        m.standings = GetLines<BoardStanding>(r, GetStanding);
        // An OwnStanding message must carry exactly one standing, which ReceiveBoard's at(0)
        // relies on.
        return r.ok && (m.kind == LobbyKind::Standings || m.standings.size() == 1);
    case LobbyKind::Matches: {
        const uint32_t list = r.U8();
        // The list byte must name a BoardList no higher than Top.
        r.ok = r.ok && list <= static_cast<uint32_t>(BoardList::Top);
        m.list = static_cast<BoardList>(list);
        m.last = GetFlag(r);
        m.matches = GetLines<BoardMatch>(r, GetMatch);
        return r.ok;
    }
    case LobbyKind::ReplayRequest:
        m.matchId = r.U64();
        m.offset = r.U32();
        return r.ok;
    case LobbyKind::ReplayChunk:
        m.matchId = r.U64();
        m.total = r.U32();
        m.offset = r.U32();
        // What remains after the header is the payload, and more than ReplayChunkSize bytes
        // rejects the message.
        if (!r.ok || r.size - r.at > ReplayChunkSize)
            return false;
        m.payload.assign(r.bytes + r.at, r.bytes + r.size);
        // Marks the whole message as read.
        r.at = r.size;
        return true;
    case LobbyKind::NoReplay: {
        m.matchId = r.U64();
        const uint32_t refusal = r.U8();
        m.replayRefusal = static_cast<ReplayRefusal>(refusal);
        return r.ok && refusal < ReplayRefusalCount;
    }
    default:
        return r.ok;
    }
}

void ReceiveBoard(LobbyClient& client, const LobbyMessage& m)
{
    LobbyArchive& archive = client.archive;
    switch (m.kind) {
    case LobbyKind::Standings:
        return Append(archive.top, m.standings, BoardTopCount, m.last, archive.topDone);
    case LobbyKind::OwnStanding:
        // Always holds one standing here, since GetBoardFields rejects any other count for this
        // kind.
        archive.own = m.standings.at(0);
        return;
    case LobbyKind::Matches:
        if (m.list == BoardList::Own)
            return Append(archive.ownMatches, m.matches, BoardOwnMatches, m.last, archive.ownMatchesDone);
        return Append(archive.topMatches, m.matches, BoardTopMatchCount, m.last, archive.topMatchesDone);
    case LobbyKind::ReplayChunk:
        return ReceiveChunk(client, m);
    case LobbyKind::NoReplay:
        // A refusal ends only the download running for that match.
        if (m.matchId == archive.downloading && archive.downloading != 0) {
            archive.trouble = ReplayRefusalText(m.replayRefusal);
            archive.downloading = 0;
            archive.replay.clear();
        }
        return;
    default:
        return;  // a client's request from the server means nothing
    }
}

void RequestLeaderboard(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    LobbyArchive& archive = client.archive;
    // Earlier results are cleared so the answers start fresh lists; TOP MATCHES is left as it was.
    archive.top.clear();
    archive.own.reset();
    archive.ownMatches.clear();
    archive.topDone = archive.ownMatchesDone = false;
    Ask(client, LobbyKind::BoardRequest);
}

void RequestTopMatches(LobbyClient& client)
{
    if (client.phase != LobbyPhase::Ready)
        return;
    client.archive.topMatches.clear();
    client.archive.topMatchesDone = false;
    Ask(client, LobbyKind::TopMatchesRequest);
}

// The server sends one replay at a time: a download still running is let run.
void RequestArchivedReplay(LobbyClient& client, uint64_t matchId)
{
    LobbyArchive& archive = client.archive;
    // A new download may start once the last one is complete or has ended, which sets downloading
    // to 0.
    if (client.phase != LobbyPhase::Ready || matchId == 0 || (archive.downloading != 0 && !archive.replayDone))
        return;
    archive.downloading = matchId;
    archive.replay.clear();
    archive.replayTotal = 0;
    archive.replayDone = false;
    archive.trouble.clear();
    // With the replay emptied, the first request asks for offset 0.
    AskForChunk(client);
}

const char* ReplayRefusalText(ReplayRefusal refusal)
{
    switch (refusal) {
    case ReplayRefusal::Unknown:
        return "THE SERVER NO LONGER KEEPS THAT MATCH";
    case ReplayRefusal::Busy:
        return "ANOTHER REPLAY IS STILL DOWNLOADING";
    case ReplayRefusal::Full:
        return "THE SERVER IS BUSY, TRY AGAIN LATER";
    }
    // Reached only with a value outside the enum: an empty text.
    return "";
}
