// The saved matches listed: the index beside them, kept and deleted replays.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>

#include "replay/Replay.h"
#include "base/Base.h"

namespace {

// Builds the list of saved replays in a folder and keeps an index file beside them, so that files
// which have not changed need not be parsed again. ListReplays reads the index through ReadIndex
// and DecodeReplayIndex and matches each replay file by name, size and write time. It re-reads
// only the files that differ, with ReadEntry, and rewrites the index with EncodeReplayIndex when
// anything changed. PutEntry and GetEntry define one entry's byte layout and must stay in step
// field for field. Renaming between the plain and kept endings, deleting, and the captions,
// playing time and per-mode statistics all work on the listed ReplayEntry values.
const std::string ReplayExtension = ".replay";
// The last byte counts the index's versions: an index of another is rebuilt from the files.
const uint8_t IndexMagic[8] = {'M', 'L', 'N', 'R', 'I', 'D', 'X', '2'};
// Indexed by GameMode value, so the order must follow the enum; the static_assert below catches a
// wrong count but not a reordering.
const char* const ModeCaptions[] = {"VERSUS", "VS COM", "SURVIVAL", "DEMO", "LESSON"};
static_assert(std::size(ModeCaptions) == GameModeCount, "every mode has its caption");
// The largest outcome byte GetEntry accepts; this takes BothLost to be the highest MatchOutcome
// value.
constexpr uint32_t MaxOutcome = static_cast<uint32_t>(MatchOutcome::BothLost);
namespace fs = std::filesystem;

// The size test keeps the compare offset from going below zero; an empty end always matches.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Writes one entry in the order GetEntry reads it. An unreadable entry stops after its flag and
// trouble text, so no mode or result is stored for it.
void PutEntry(ByteWriter& w, const ReplayEntry& e)
{
    w.Text(e.file);
    w.U64(e.size);
    w.U64(static_cast<uint64_t>(e.modified));
    w.U8(e.readable);
    if (!e.readable)
        return w.Text(e.trouble);
    w.U8(e.mode);
    // The two CPU flags share one byte, bit 0 for the left side and bit 1 for the right, so the
    // byte is 0 to 3.
    w.U8(e.cpuControlled[0] | e.cpuControlled[1] << 1);
    w.U32(e.result.frames);
    w.F32(e.result.fill[0]);
    w.F32(e.result.fill[1]);
    w.U32(e.result.score);
    w.U32(static_cast<uint32_t>(e.result.level));
    w.U8(static_cast<uint32_t>(e.result.outcome));
    w.Varint(e.result.longestChain[0]);
    w.Varint(e.result.longestChain[1]);
    PutPlayerName(w, e.names[0]);
    PutPlayerName(w, e.names[1]);
}

// Rejects the entry if the readable byte is neither 0 nor 1, the file name is empty, or the mode,
// CPU byte, outcome or either chain is out of range. A rejected entry makes DecodeReplayIndex drop
// the whole index.
bool GetEntry(ByteReader& r, ReplayEntry& e)
{
    e.file = r.Text();
    e.size = r.U64();
    e.modified = static_cast<int64_t>(r.U64());
    const uint32_t readable = r.U8();
    if (readable > 1 || e.file.empty())
        return false;
    e.readable = readable == 1;
    if (!e.readable) {
        e.trouble = r.Text();
        // The reader's ok flag decides whether the trouble text counts.
        return r.ok;
    }
    const uint32_t mode = r.U8();
    const uint32_t cpu = r.U8();
    e.result.frames = r.U32();
    e.result.fill[0] = r.F32();
    e.result.fill[1] = r.F32();
    e.result.score = r.U32();
    e.result.level = static_cast<int32_t>(r.U32());
    const uint32_t outcome = r.U8();
    e.result.longestChain[0] = r.Varint();
    e.result.longestChain[1] = r.Varint();
    // Every value is read first and checked here, and only then cast to its enum type.
    if (mode >= GameModeCount || cpu > 3 || outcome > MaxOutcome || e.result.longestChain[0] > MaxChainBlocks ||
        e.result.longestChain[1] > MaxChainBlocks || !GetPlayerName(r, e.names[0]) || !GetPlayerName(r, e.names[1]))
        return false;
    e.mode = static_cast<GameMode>(mode);
    e.cpuControlled[0] = (cpu & 1) != 0;
    e.cpuControlled[1] = (cpu & 2) != 0;
    e.result.outcome = static_cast<MatchOutcome>(outcome);
    return r.ok;
}

// The entry of a file as it is now, read whole.
ReplayEntry ReadEntry(const fs::path& path, uint64_t size, int64_t modified)
{
    ReplayEntry entry;
    entry.file = path.filename().string();
    entry.size = size;
    entry.modified = modified;
    Replay replay;
    // On failure the reason lands in trouble, and the mode, CPU flags, result and names keep their
    // defaults.
    entry.readable = ReadReplayFile(path.string(), replay, entry.trouble);
    if (entry.readable) {
        entry.mode = replay.start.mode;
        entry.cpuControlled[0] = replay.start.cpuControlled[0];
        entry.cpuControlled[1] = replay.start.cpuControlled[1];
        entry.result = replay.result;
        entry.names = replay.names;
    }
    return entry;
}

// An index larger than this is not one the game wrote.
constexpr uintmax_t MaxIndexSize = 64u << 20;

// Any failure, from a missing file to a short read or a bad decode, yields an empty list;
// ListReplays then parses every replay file and writes a new index.
std::vector<ReplayEntry> ReadIndex(const std::string& folder)
{
    std::vector<ReplayEntry> entries;
    const std::string path = folder + "/" + ReplayIndexName;
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // The size is checked before the buffer is allocated, so an oversized file is never loaded.
    if (error || size > MaxIndexSize)
        return entries;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file)
        std::fclose(file);
    if (!read || !DecodeReplayIndex(bytes.data(), bytes.size(), entries))
        entries.clear();
    return entries;
}

// The longest chain of the sides that count: those a player steered, the human's
// against the computer, both of a demonstration; a lone player's right field has none.
uint32_t PlayersLongestChain(const ReplayEntry& entry)
{
    const bool allComputer = entry.cpuControlled[0] && entry.cpuControlled[1];
    uint32_t longest = 0;
    // Example: in VS COM with a human left side, only the left chain counts; with both sides
    // computer-steered, both count.
    for (int32_t side = 0; side < RulesOf(entry.mode).playerCount; ++side) {
        if (allComputer || !entry.cpuControlled[side])
            longest = std::max(longest, entry.result.longestChain[side]);
    }
    return longest;
}

}  // namespace

// SetReplayKept switches a name between this ending and the plain extension.
bool IsKeptReplay(const std::string& file)
{
    return EndsWith(file, KeptReplayEnding);
}

// mode must be below GameModeCount, the table's size.
const char* ModeCaption(GameMode mode)
{
    return ModeCaptions[mode];
}

// The magic, an entry count, then each entry as PutEntry writes it; DecodeReplayIndex reads back
// exactly this.
std::vector<uint8_t> EncodeReplayIndex(const std::vector<ReplayEntry>& entries)
{
    ByteWriter w;
    w.bytes.assign(std::begin(IndexMagic), std::end(IndexMagic));
    w.U32(static_cast<uint32_t>(entries.size()));
    for (const ReplayEntry& entry : entries)
        PutEntry(w, entry);
    return w.bytes;
}

// Fails on a short or wrong magic, a count beyond MaxListedReplays or beyond what the remaining
// bytes can hold, any entry GetEntry rejects, or bytes left after the last entry. Every failure
// leaves entries empty.
bool DecodeReplayIndex(const uint8_t* bytes, size_t size, std::vector<ReplayEntry>& entries)
{
    entries.clear();
    if (size < sizeof IndexMagic || !std::equal(std::begin(IndexMagic), std::end(IndexMagic), bytes))
        return false;
    ByteReader r{bytes, size};
    r.at = sizeof IndexMagic;
    const uint32_t count = r.U32();
    // Each entry takes at least 19 bytes: a count the bytes cannot hold is a lie.
    if (!r.ok || count > MaxListedReplays || count > (size - r.at) / 19)
        return false;
    // The count is bounded before this resize, so a false count cannot force a huge allocation;
    // with 95 bytes left, 95 / 19 = 5, and a count of 6 has already failed.
    entries.resize(count);
    for (ReplayEntry& entry : entries) {
        if (!GetEntry(r, entry))
            return entries.clear(), false;
    }
    // Trailing bytes after the last entry reject the index as well.
    return r.at == size || (entries.clear(), false);
}

// A file whose size and write time both match its index entry reuses that entry; any other file is
// parsed again. The index is rewritten when a file was parsed or an index entry matched no listed
// file, as happens with a deleted or renamed replay.
std::vector<ReplayEntry> ListReplays(const std::string& folder)
{
    std::map<std::string, ReplayEntry> known;
    for (ReplayEntry& entry : ReadIndex(folder))
        known.emplace(entry.file, std::move(entry));
    std::vector<ReplayEntry> entries;
    bool stale = false;
    std::error_code error;
    for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
        // Only regular files with the replay extension count, and at most MaxListedReplays of
        // them.
        if (file.path().extension() != ReplayExtension || !file.is_regular_file(error) ||
            entries.size() >= MaxListedReplays)
            continue;
        const uint64_t size = file.file_size(error);
        // Stored as raw ticks of the filesystem clock; only equality with the indexed value
        // matters.
        const int64_t modified = file.last_write_time(error).time_since_epoch().count();
        const auto found = known.find(file.path().filename().string());
        if (found != known.end() && found->second.size == size && found->second.modified == modified) {
            // Moving the entry out and erasing it lets each index entry be used at most once;
            // whatever stays in known afterwards had no matching file.
            entries.push_back(std::move(found->second));
            known.erase(found);
        } else {
            entries.push_back(ReadEntry(file.path(), size, modified));
            stale = true;
        }
    }
    stale = stale || !known.empty();
    // Descending name order; for names that start with the digit stamp WhenOfReplay reads, a later
    // stamp sorts first.
    std::sort(entries.begin(), entries.end(),
              [](const ReplayEntry& a, const ReplayEntry& b) { return a.file > b.file; });
    if (stale) {
        const std::vector<uint8_t> bytes = EncodeReplayIndex(entries);
        // The index is written after sorting, so it holds the list in display order.
        WriteFileWhole(folder + "/" + ReplayIndexName, bytes.data(), bytes.size());
    }
    return entries;
}

// Updates entry.file only if the rename succeeded; asking for the state the file already has does
// nothing and succeeds. The index is not touched here: the next ListReplays finds the new name
// missing from it, parses that file and rewrites the index.
bool SetReplayKept(const std::string& folder, ReplayEntry& entry, bool kept)
{
    if (IsKeptReplay(entry.file) == kept)
        return true;
    const std::string from = kept ? ReplayExtension : KeptReplayEnding;
    // entry.file must end with from, which is cut off by its length before the other ending is
    // appended.
    const std::string renamed =
        entry.file.substr(0, entry.file.size() - from.size()) + (kept ? KeptReplayEnding : ReplayExtension);
    std::error_code error;
    fs::rename(folder + "/" + entry.file, folder + "/" + renamed, error);
    if (error)
        return false;
    entry.file = renamed;
    return true;
}

// True only when a file was removed; a missing file or an error gives false, and the caller keeps
// its entry.
bool DeleteReplay(const std::string& folder, const ReplayEntry& entry)
{
    std::error_code error;
    return fs::remove(folder + "/" + entry.file, error);
}

// A name starting with eight digits, a dash and six digits becomes a stamp: the eight digits split
// 4-2-2 with dashes, and the six split 2-2-2 with colons. Any other name gives an empty string,
// which callers treat as no stamp.
std::string WhenOfReplay(const std::string& file)
{
    // 20261212-161530-...: eight digits, a dash, six digits.
    if (file.size() < 15 || file[8] != '-' ||
        !std::all_of(file.begin(), file.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(file.begin() + 9, file.begin() + 15, [](char c) { return c >= '0' && c <= '9'; }))
        return "";
    return file.substr(0, 4) + "-" + file.substr(4, 2) + "-" + file.substr(6, 2) + " " + file.substr(9, 2) + ":" +
           file.substr(11, 2) + ":" + file.substr(13, 2);
}

// Totals per mode over readable entries only. Wins and losses are seen from the left side:
// RightLost counts as a win, LeftLost as a loss, and draws or unfinished matches as neither.
ReplayStatistics StatisticsOf(const std::vector<ReplayEntry>& entries)
{
    ReplayStatistics statistics;
    for (const ReplayEntry& entry : entries) {
        if (!entry.readable)
            continue;
        ModeStatistics& mode = statistics.modes[entry.mode];
        ++mode.matches;
        mode.framesPlayed += entry.result.frames;
        mode.wins += entry.result.outcome == MatchOutcome::RightLost;
        mode.losses += entry.result.outcome == MatchOutcome::LeftLost;
        mode.bestScore = std::max(mode.bestScore, entry.result.score);
        mode.bestLevel = std::max(mode.bestLevel, entry.result.level);
        mode.longestChain = std::max(mode.longestChain, PlayersLongestChain(entry));
    }
    return statistics;
}

// Survival shows score and level whatever the outcome. Only a human left side against a computer
// right side reads as WON or LOST; two humans or two computers get LEFT WON and RIGHT WON.
std::string ResultCaption(const ReplayEntry& entry)
{
    if (!entry.readable)
        return "UNREADABLE: " + entry.trouble;
    if (entry.mode == SurvivalMode)
        return "SCORE " + std::to_string(entry.result.score) + " LEVEL " + std::to_string(entry.result.level);
    const bool againstComputer = entry.cpuControlled[1] && !entry.cpuControlled[0];
    switch (entry.result.outcome) {
    case MatchOutcome::RightLost:
        return againstComputer ? "WON" : "LEFT WON";
    case MatchOutcome::LeftLost:
        return againstComputer ? "LOST" : "RIGHT WON";
    case MatchOutcome::BothLost:
        return "DRAW";
    case MatchOutcome::Unfinished:
        break;
    }
    return "UNFINISHED";
}

// The named form needs both names; otherwise the caption comes from the mode and the CPU flags.
std::string PlayersCaption(const ReplayEntry& entry)
{
    if (!entry.names[0].empty() && !entry.names[1].empty())
        return entry.names[0] + " VS " + entry.names[1];
    if (entry.mode == SurvivalMode)
        return "1P";
    if (entry.cpuControlled[0] && entry.cpuControlled[1])
        return "COM VS COM";
    return entry.cpuControlled[1] ? "1P VS COM" : "1P VS 2P";
}

// Remaining frames below a whole second are dropped, and minutes do not wrap into hours, so 3700
// seconds read 61:40.
std::string PlayingTime(uint64_t frames)
{
    const uint64_t seconds = frames / FramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
    return text;
}
