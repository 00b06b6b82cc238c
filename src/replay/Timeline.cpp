// Moving through a replay: copies of its match kept as it plays, and jumps to any
// frame from the nearest of them.
#include <algorithm>

#include "replay/Replay.h"

namespace {

// The latest copy at or before the frame; the timeline always holds frame 0's.
const KeptCopy* CopyBefore(const ReplayTimeline& timeline, uint32_t frame)
{
    // Copies must stay sorted by frame for this search: with copies at 0, 120 and 240, frame 200
    // finds 240 as the first past it and returns the one at 120.
    const auto after = std::upper_bound(timeline.copies.begin(), timeline.copies.end(), frame,
                                        [](uint32_t f, const KeptCopy& copy) { return f < copy.at; });
    return after == timeline.copies.begin() ? nullptr : &*(after - 1);
}

// The reader is restored with the match so that the next input read belongs to the restored frame.
void Restore(Game& game, FrameReader& reader, const KeptCopy& copy)
{
    RestoreMatch(game, copy.match);
    reader = copy.reader;
}

// Over its budget, a timeline keeps only the copies on multiples of twice its
// interval; frame 0's always stays.
void ThinOut(ReplayTimeline& timeline)
{
    // Each pass doubles the interval and drops copies off it: copies at 0, 60, 120 and 180 with
    // interval 60 leave 0 and 120. It stops at one copy even if still over budget.
    while (timeline.copies.size() > 1 && KeptCopyBytes(timeline) > timeline.byteBudget) {
        timeline.interval *= 2;
        const uint32_t interval = timeline.interval;
        timeline.copies.erase(std::remove_if(timeline.copies.begin(), timeline.copies.end(),
                                             [interval](const KeptCopy& copy) { return copy.at % interval != 0; }),
                              timeline.copies.end());
    }
}

}  // namespace

void KeepCopyIfDue(ReplayTimeline& timeline, const Game& game, const FrameReader& reader)
{
    // After ThinOut doubles the interval, frames on the old odd multiples get no new copy.
    if (reader.index % timeline.interval != 0)
        return;
    const KeptCopy* before = CopyBefore(timeline, reader.index);
    // A frame played again after a jump back already has its copy and is not kept twice.
    if (before && before->at == reader.index)
        return;
    KeptCopy copy;
    copy.at = reader.index;
    // If the match cannot be saved, the timeline is left unchanged.
    if (!SaveMatch(game, copy.match))
        return;
    copy.reader = reader;
    const auto at = std::upper_bound(timeline.copies.begin(), timeline.copies.end(), copy.at,
                                     [](uint32_t f, const KeptCopy& kept) { return f < kept.at; });
    // Inserting at the upper bound keeps the copies in frame order.
    timeline.copies.insert(at, std::move(copy));
    ThinOut(timeline);
}

bool StepRecordedFrame(Game& game, FrameReader& reader)
{
    FrameInput input;
    if (!NextFrame(reader, input))
        return false;
    StepGame(game, std::move(input));
    // The frame's report is dropped so that frames run during a jump act on nothing.
    game.report = {};
    return true;
}

uint32_t SeekReplay(ReplayTimeline& timeline, Game& game, FrameReader& reader, uint32_t target, uint32_t maxFrames)
{
    const KeptCopy* nearest = CopyBefore(timeline, target);
    // Restores only to go back, or when a copy lies past the reader: reader at 300, target 900,
    // copy at 600 restores to 600.
    if (nearest && (target < reader.index || nearest->at > reader.index))
        Restore(game, reader, *nearest);
    for (uint32_t step = 0; step < maxFrames && reader.index < target; ++step) {
        if (!StepRecordedFrame(game, reader))
            return 0;
        KeepCopyIfDue(timeline, game, reader);
    }
    // Frames still owed; 0 once the target or the recording's end is reached.
    return reader.index < target && reader.index < reader.replay->frameCount ? target - reader.index : 0;
}

size_t KeptCopyBytes(const ReplayTimeline& timeline)
{
    size_t bytes = 0;
    for (const KeptCopy& copy : timeline.copies)
        bytes += sizeof copy + copy.match.world.bytes.capacity() +
                 copy.match.record.blocks.capacity() * sizeof(b2Body*);
    return bytes;
}

bool CanTakeOver(GameMode mode)
{
    return mode == VersusMode || mode == VersusComputerMode || mode == SurvivalMode;
}

void TakeOverReplay(Game& game, const Replay& replay, uint32_t framesTaken)
{
    MatchLog& log = game.log;
    log = {};
    log.start = replay.start;
    FrameReader reader = ReadFrames(replay);
    FrameInput frame;
    while (reader.index < framesTaken && NextFrame(reader, frame))
        log.frames.push_back(frame);
    // Only hashes inside the kept frames stay: with one every 60 frames, 250 frames keep 4.
    log.hashes.assign(replay.hashes.begin(),
                      replay.hashes.begin() + std::min<size_t>(replay.hashes.size(), log.frames.size() / HashInterval));
    game.scriptedStart.reset();
    game.recordsFrames = true;
}
