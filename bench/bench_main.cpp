// The benchmark: every figure of the game's speed in one table. `--quick` takes
// short samples so that the test run can show that it still works; its figures
// are rough. Missed targets are printed, never turned into a failing status.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GoldenReplays.h"
#include "LockstepRuns.h"
#include "Measure.h"
#include "PacingRuns.h"
#include "Runs.h"
#include "render/Render.h"
#include "shell/Shell.h"

namespace {

// The sample sizes of one run, chosen by PlanOf from --quick: peakFrames goes to RunPeakLoad,
// menuFrames and demoFrames decide how many presents RunRealProgram waits for and how ReportPacing
// splits them, startUps drives MeasureStartUps, and duelMatches goes to MeasureDuels.
struct Plan {
    bool quick;
    uint32_t peakFrames;
    uint32_t menuFrames;     // presents timed in the menu
    uint32_t demoFrames;     // presents timed in the demo match, 0 for none
    uint32_t startUps;       // start-ups of the game and of the floor, each
    uint32_t duelMatches;    // per pair of computer strengths
};

// The menu starts the demo on its own after 600 idle frames and a 131-frame fade;
// the demo's first frame is the 732nd present.
constexpr uint32_t DemoFirstPresent = 731;
// ReportPacing leaves this many intervals at the start of each phase out of its 'worst' figure; at
// 60 frames a second that is the phase's first second.
constexpr uint32_t SettleFrames = 60;  // the first second of a scene, which may load
// A demo match played headless on 40 seeds ended after 1291 to 3246 frames: a
// minute holds the first match to its end, its fields at their fullest included.
constexpr uint32_t DemoMatchFrames = 3600;
// RunHeadlessDemoMatch stops here at the latest, and ReportHeadless reads a run that reached it as
// a match that never ended; the longest demo match seen was 3246 frames, so 30000 is far from
// being reached.
constexpr uint32_t HeadlessFrameLimit = 30000;  // far beyond the longest demo match

// The brace lists follow Plan's field order: --quick gives 60 peak frames, 120 menu presents, no
// demo phase, one start-up each and 2 duel matches; the full run gives 600, 600, 3600, 5 and 40.
Plan PlanOf(bool quick)
{
    if (quick)
        return {true, 60, 120, 0, 1, 2};
    return {false, 600, 600, DemoMatchFrames, 5, 40};
}

// ---------------------------------------------------------------------------
// Runs.

struct Results {
    // The frames RunPeakLoad returns after its warm-up; every peak-load report reads them.
    std::vector<PeakFrame> peak;
    // Its presents feed both pacing phases, its first present is the game's first start-up, and
    // its peak resident memory feeds ReportMemory.
    ProgramRun paced;  // the game through the menu into the demo
    // In milliseconds, one per run that presented a frame; the floor's start-ups are kept apart in
    // floorMs.
    std::vector<double> startUpMs;
    std::vector<double> floorMs;
    HeadlessRun headless;
};

// A run that presented nothing adds no start-up.
void AddStartUp(const ProgramRun& run, std::vector<double>& startUpMs)
{
    // Nanoseconds to milliseconds: spawned at 1,000,000,000 ns and first present at 1,250,000,000
    // ns gives 250 ms. A failed run adds nothing, and ReportRealProgram prints "not measured" when
    // either list ends empty.
    if (!run.presents.empty())
        startUpMs.push_back(double(run.presents.front() - run.spawned) * 1e-6);
}

// Start-ups alternate between the game and the floor, so that both see the same machine.
void MeasureStartUps(const Plan& plan, Results& results)
{
    // The paced run already started the game once, so it counts as the game's first start-up.
    AddStartUp(results.paced, results.startUpMs);
    // With startUps 5 the floor runs five times and the game four more times, the last loop
    // skipping it, so each list gets five entries; with --quick the floor runs once and the game's
    // only start-up is the paced run.
    for (uint32_t i = 0; i < plan.startUps; ++i) {
        // "--first-frame" makes main return PresentFirstFrame in the new process, before any run
        // directory or settings are touched.
        AddStartUp(RunRealProgram(1, "--first-frame"), results.floorMs);
        if (i + 1 < plan.startUps)
            AddStartUp(RunRealProgram(1), results.startUpMs);
    }
}

// Main calls this after the chdir, so config.ini is looked up in the run directory. Only
// GameSettings is kept; the display settings are read into a local and dropped. It returns false
// only when the file cannot be opened.
bool ReadSettingsOfRunDirectory()
{
    FILE* config = std::fopen("config.ini", "r");
    if (!config)
        return false;
    DisplaySettings display;
    ReadSettingsFile(config, 0, display, GameSettings);
    std::fclose(config);
    return true;
}

// ---------------------------------------------------------------------------
// The table.

double Ms(double seconds)
{
    return seconds * 1000.0;
}

// A value of every frame as the game has it, or of every frame whose contact callback was timed.
template <typename Value>
std::vector<double> Field(const std::vector<PeakFrame>& frames, Value value, bool callbackFrames = false)
{
    // The peak frames split in two by callbacksTimed. By default only frames whose contact
    // callback was not timed are taken, so the forwarding listener's cost stays out of the other
    // figures; passing true takes only the timed ones. With 600 frames timed on odd frames, each
    // call returns 300 values.
    std::vector<double> values;
    for (const PeakFrame& frame : frames) {
        if (frame.callbacksTimed == callbackFrames)
            values.push_back(value(frame));
    }
    return values;
}

void ReportOverhead(const std::vector<PeakFrame>& frames)
{
    // Update and Step come from the same untimed frames; the callback's median comes from the
    // other half, the timed frames.
    const double update = Median(Field(frames, [](const PeakFrame& f) { return f.update; }));
    const double step = Median(Field(frames, [](const PeakFrame& f) { return f.step; }));
    const double callbacks = Median(Field(frames, [](const PeakFrame& f) { return f.callbacks; }, true));
    // Worked example: a median Update of 1.02 ms over a median Step of 1.00 ms gives 1.02, within
    // the 1.05 target.
    const double ratio = update / step;
    // Counting the callback as game code shrinks the physics' share: with 0.10 ms of callback the
    // same frames give 1.02 / 0.90 = 1.133, which misses the target.
    const double strict = update / (step - callbacks);
    AddFigure("game overhead over physics [1]", Format("%.3f", ratio), "<= 1.05", ratio <= 1.05);
    AddFigure("  median Game::Update", Format("%.3f ms", Ms(update)));
    AddFigure("  median b2World::Step inside it", Format("%.3f ms", Ms(step)));
    AddFigure("  game's contact callback inside Step", Format("%.3f ms (%.1f %% of Step)", Ms(callbacks),
                                                             100.0 * callbacks / step));
    AddFigure("  overhead, the callback counted as game", Format("%.3f", strict), "<= 1.05", strict <= 1.05);
}

// Our code's time is the frame's less the time inside the GL calls and the swap,
// where llvmpipe does on the CPU what a graphics card would do.
void ReportFrame(const std::vector<PeakFrame>& frames)
{
    // The subtraction is made per frame and the median taken of the results, which is not the same
    // as subtracting medians. The swap is already outside Draw's figure, so it is not subtracted
    // again.
    const double frame = Median(Field(frames, [](const PeakFrame& f) { return f.update + f.draw - f.driver; }));
    const double draw = Median(Field(frames, [](const PeakFrame& f) { return f.draw - f.driver; }));
    const double driver = Median(Field(frames, [](const PeakFrame& f) { return f.driver; }));
    const double swap = Median(Field(frames, [](const PeakFrame& f) { return f.swap; }));
    // The same frames with the driver's time left in; its row below carries the 2 ms target in
    // parentheses as a comparison.
    const double wall = Median(Field(frames, [](const PeakFrame& f) { return f.update + f.draw; }));
    AddFigure("frame CPU at peak load [2]", Format("%.3f ms", Ms(frame)), "<= 2 ms", Ms(frame) <= 2.0);
    AddFigure("  median Game::Draw, our code (CPU per Draw)", Format("%.3f ms", Ms(draw)));
    AddFigure("  median llvmpipe inside Draw's GL calls", Format("%.3f ms", Ms(driver)));
    AddFigure("  median Update + Draw, llvmpipe included", Format("%.3f ms", Ms(wall)), "(<= 2 ms)", Ms(wall) <= 2.0);
    AddFigure("  median buffer swap (not in the above)", Format("%.3f ms", Ms(swap)));
}

void ReportDrawCalls(const std::vector<PeakFrame>& frames)
{
    // Percentile at 1.0 is the largest value, so the target is held against the busiest frame, not
    // the median.
    const double most = Percentile(Field(frames, [](const PeakFrame& f) { return double(f.drawCalls); }), 1.0);
    const double median = Median(Field(frames, [](const PeakFrame& f) { return double(f.drawCalls); }));
    AddFigure("draw calls per frame at peak load [3]", Format("%.0f most, %.0f median", most, median), "<= 40",
              most <= 40.0);
}

// What the peak-load frames held, so that the reader can judge the load.
void ReportLoad(const std::vector<PeakFrame>& frames)
{
    // The lambdas passed to it capture nothing, so they convert to the function pointer it takes.
    const auto median = [&frames](double (*value)(const PeakFrame&)) { return Median(Field(frames, value)); };
    // The smaller of the two fields' fill in each frame, then the lowest of those over all frames;
    // the next line takes the largest fill seen anywhere.
    const double lowest = Percentile(Field(frames, [](const PeakFrame& f) { return double(std::min(f.fill[0], f.fill[1])); }), 0.0);
    const double highest = Percentile(Field(frames, [](const PeakFrame& f) { return double(std::max(f.fill[0], f.fill[1])); }), 1.0);
    // The mean of 100 or 0 per frame is the percentage of frames with a chain running: 150 of 300
    // frames gives 50.
    const double chained = Mean(Field(frames, [](const PeakFrame& f) { return f.chainRunning ? 100.0 : 0.0; }));
    AddFigure("  load: blocks, lines, sprites (medians)",
              Format("%.0f, %.0f, %.0f", median([](const PeakFrame& f) { return double(f.blocks); }),
                     median([](const PeakFrame& f) { return double(f.lines); }),
                     median([](const PeakFrame& f) { return double(f.sprites); })));
    AddFigure("  load: fill of the fields", Format("%.1f %% median, %.1f to %.1f %%",
                                                   median([](const PeakFrame& f) { return double(f.fill[0] + f.fill[1]) / 2; }),
                                                   lowest, highest));
    AddFigure("  load: sparks, frames with a chain running",
              Format("%.0f median, %.0f most; %.0f %%", median([](const PeakFrame& f) { return double(f.sparks); }),
                     Percentile(Field(frames, [](const PeakFrame& f) { return double(f.sparks); }), 1.0), chained));
}

// The copies taken every tenth frame of the peak-load match.
void ReportCopies(const std::vector<PeakFrame>& frames)
{
    // Copies are gathered from every frame, whether or not its callback was timed, since only
    // every tenth frame has one.
    std::vector<double> saves, restores, bytes;
    for (const PeakFrame& frame : frames) {
        if (!frame.copied)
            continue;
        saves.push_back(frame.saveCopy);
        restores.push_back(frame.restoreCopy);
        bytes.push_back(double(frame.copyBytes));
    }
    // A run too short to copy adds no rows at all.
    if (saves.empty())
        return;
    const double save = Percentile(saves, 0.99);
    const double restore = Percentile(restores, 0.99);
    // The largest copy over 1,048,576 bytes: 1,572,864 bytes reads 1.50 MB.
    const double mb = Percentile(bytes, 1.0) / (1 << 20);
    AddFigure("copy of a match at peak load [11]", "");
    AddFigure("  SaveMatch", Format("%.3f ms 99th percentile, %.3f ms median", Ms(save), Ms(Median(saves))),
              "<= 0.2 ms", Ms(save) <= 0.2);
    AddFigure("  RestoreMatch into another Game",
              Format("%.3f ms 99th percentile, %.3f ms median", Ms(restore), Ms(Median(restores))), "<= 0.2 ms",
              Ms(restore) <= 0.2);
    AddFigure("  size of a copy's world", Format("%.2f MB at most (%zu copies)", mb, saves.size()), "<= 2 MB",
              mb <= 2.0);
}

// Intervals between consecutive presents from index first to last, clipped to the presents that
// exist: first 0 and last 3 give three intervals, as 1-0, 2-1 and 3-2.
std::vector<double> IntervalsMs(const std::vector<int64_t>& presents, size_t first, size_t last)
{
    std::vector<double> intervals;
    for (size_t i = first + 1; i <= last && i < presents.size(); ++i)
        intervals.push_back(double(presents[i] - presents[i - 1]) * 1e-6);
    return intervals;
}

// The mean rate and the 99th percentile over the whole phase; the longest interval
// after the phase's first second.
void ReportPacing(const char* phase, const std::vector<int64_t>& presents, size_t first, size_t count)
{
    // Asking for menuFrames + 1 presents leaves exactly count intervals for the menu phase, so a
    // shorter list means the program stopped early.
    const std::vector<double> all = IntervalsMs(presents, first, first + count);
    const std::vector<double> settled = IntervalsMs(presents, first + SettleFrames, first + count);
    const std::string name = Format("frame pacing, %s [4]", phase);
    const std::string target = "60 +- 0.5 /s, p99 <= 18 ms, worst <= 33 ms";
    // Fewer intervals than wanted, or none left after the settling second, gives a failing "not
    // measured" row instead of a figure from a partial phase.
    if (all.size() < count || settled.empty()) {
        AddFigure(name, "not measured", target, false);
        return;
    }
    // A mean interval of 16.667 ms gives 60.0 per second, inside the 0.5 tolerance.
    const double rate = 1000.0 / Mean(all);
    const double p99 = Percentile(all, 0.99);
    // The largest settled interval: a single 34 ms hitch after the first second fails the row even
    // when the rate and p99 pass.
    const double worst = Percentile(settled, 1.0);
    AddFigure(name, Format("%.2f /s, p99 %.1f ms, worst %.1f ms", rate, p99, worst), target,
              std::fabs(rate - 60.0) <= 0.5 && p99 <= 18.0 && worst <= 33.0);
}

void ReportRealProgram(const Plan& plan, const Results& results)
{
    // A run that failed reports only its failure; neither pacing nor start-up rows are added.
    if (!results.paced.failure.empty()) {
        AddFigure("the real program [4]", results.paced.failure, "runs", false);
        return;
    }
    ReportPacing("menu", results.paced.presents, 0, plan.menuFrames);
    if (plan.demoFrames)
        ReportPacing("demo match", results.paced.presents, DemoFirstPresent, plan.demoFrames);
    if (results.startUpMs.empty() || results.floorMs.empty()) {
        AddFigure("start-up to the first menu frame [5]", "not measured", "<= 300 ms", false);
        return;
    }
    const double startUp = Median(results.startUpMs);
    AddFigure("start-up to the first menu frame [5]",
              Format("%.0f ms (median of %zu)", startUp, results.startUpMs.size()), "<= 300 ms", startUp <= 300.0);
    AddFigure("  floor: window, device, one frame", Format("%.0f ms (median of %zu)", Median(results.floorMs),
                                                          results.floorMs.size()));
}

// The pacing decision on a simulated clock and display, one line per display.
void ReportSimulatedPacing()
{
    // Twenty simulated seconds per display case; the rows carry no target, so none of them can be
    // marked as missed.
    constexpr double Seconds = 20.0;
    AddFigure("frame pacing, simulated displays [8]", "");
    for (const PacingCase& c : PacingCases()) {
        const PacingRun run = RunPacing(c, Seconds);
        const double rate = LogicalRate(run, Seconds);
        AddFigure(Format("  %s", c.name),
                  Format("%.2f /s, busiest second %u, shortest %.1f ms, vsync %s", rate, BusiestSecond(run),
                         Ms(ShortestInterval(run, 1.0)), run.pacing.vsyncPaces ? "paces" : "aligns"));
    }
}

void ReportHeadless(const HeadlessRun& run)
{
    // 1200 frames a second is 20 times the 60 a second of real play, which is where the ">= 20x"
    // target comes from.
    const double rate = double(run.frames) / run.seconds;
    // A run that reached the frame limit is taken as a match that never ended, and the row fails
    // whatever its rate.
    const bool ended = run.frames < HeadlessFrameLimit;
    AddFigure("headless demo match [6]",
              Format("%.0f frames/s, %.0fx real time (%u frames%s)", rate, rate / 60.0, run.frames,
                     ended ? "" : ", THE MATCH DID NOT END"),
              ">= 20x real time", ended && rate >= 1200.0);
}

void ReportWatching(const WatchFigures& watch)
{
    AddFigure("watching a replay [14]", "");
    // The 95th percentile of the 200 jump times; the median is printed beside it without a target.
    const double p95 = Percentile(watch.jumpSeconds, 0.95);
    AddFigure("  jump in a 10-minute busy match played through",
              Format("%.1f ms 95th percentile, %.1f ms median (%zu jumps)", Ms(p95), Ms(Median(watch.jumpSeconds)),
                     watch.jumpSeconds.size()),
              "<= 100 ms", Ms(p95) <= 100.0);
    const double mb = double(watch.copyBytes) / (1 << 20);
    AddFigure("  its kept copies", Format("%.1f MB (%zu copies, %u frames played in %.1f s)", mb, watch.copies,
                                          watch.frames, watch.playThroughSeconds),
              "<= 64 MB", mb <= 64.0 && watch.frames == 10 * 60 * FramesPerSecond);
    const double listing = Median(watch.listingSeconds);
    AddFigure("  REPLAYS list of a folder with the index",
              Format("%.1f ms median (%zu replays; %.0f ms to build the index)", Ms(listing), watch.listed,
                     Ms(watch.indexingSeconds)),
              "<= 200 ms", Ms(listing) <= 200.0 && watch.listed == 1000);
}

void ReportReplays(const ReplayFigures& replay)
{
    std::string ends;
    // Starting from whether any match was played makes an empty list fail the size row instead of
    // passing it.
    bool finished = !replay.played.empty();
    for (const MatchResult& match : replay.played) {
        // One "left / right" pair per match, the fills of both fields as that match ended, joined
        // by commas.
        ends += Format("%s%.1f / %.1f", ends.empty() ? "" : ", ", match.fill[0], match.fill[1]);
        finished = finished && match.outcome != MatchOutcome::Unfinished;
    }
    AddFigure("replay size, two players [9]",
              Format("%.0f bytes per minute (%zu matches, %u frames, fill %% at the ends %s%s)", replay.bytesPerMinute,
                     replay.played.size(), replay.frames, ends.c_str(), finished ? "" : ", NOT ALL FINISHED"),
              "<= 8 KB", finished && replay.bytesPerMinute <= 8192.0);
    AddFigure("--verify over the physics steps [9]", "");
    for (const VerifyFigures& verify : replay.verify) {
        // Only golden replays that could not be read carry a failure; they show the reason as a
        // failing row.
        if (!verify.failure.empty()) {
            AddFigure("  " + verify.name, verify.failure, "<= 1.05", false);
            continue;
        }
        AddFigure("  " + verify.name,
                  Format("%.3f, %.0f frames/s (%u frames%s)", verify.overPhysics, verify.framesPerSecond,
                         verify.frames, verify.agrees ? "" : ", DIVERGED"),
                  "<= 1.05", verify.agrees && verify.overPhysics <= 1.05);
    }
    // The target is nine tenths of linear scaling: with 4 workers the speed-up must reach 3.6x.
    AddFigure(Format("  --verify on %u threads over one", replay.workers),
              Format("%.2fx as many files per second", replay.verifySpeedUp), Format(">= %.1fx", 0.9 * replay.workers),
              replay.verifySpeedUp >= 0.9 * replay.workers);
    // handOverSeconds times SaveMatchReplay alone; the wait for the writing thread comes after it
    // in HandOverSeconds and is not counted.
    AddFigure("the frame that saves a replay [9]", Format("%.2f ms", Ms(replay.handOverSeconds)), "<= 17 ms",
              Ms(replay.handOverSeconds) <= 17.0);
}

// The goals: each strength beats the one below in more than half its matches, 5 and 4
// beat the plain one in 80 % and 65 %, the plain one beats 1 in 80 %.
double GoalOf(const DuelFigures& duel)
{
    // Strength 3 is the plain one. The value says which kind of goal the pair has: above 0.5 a
    // share of wins to reach, exactly 0.5 a majority of wins, below zero a share of losses, zero
    // no goal.
    if (duel.left == 5 && duel.right == 3)
        return 0.80;
    if (duel.left == 4 && duel.right == 3)
        return 0.65;
    if (duel.left == 1 && duel.right == 3)
        return -0.80;  // of losses
    // 2 against 1 gets 0.5 (more than half won); 5 against 1 matches none of the cases and gets
    // 0.0, a row with no target.
    return duel.left == duel.right + 1 ? 0.5 : 0.0;
}

void ReportDuels(const std::vector<DuelFigures>& duels, const LookAheadFrames& frames)
{
    AddFigure("computer duels, --cpu-duel A B [12]", "");
    // The 3 against 3 duel, which has no look-ahead, is the baseline for each row's difference;
    // without it the baseline stays 0 and the difference equals the figure itself.
    double plainCpu = 0.0;
    for (const DuelFigures& duel : duels) {
        if (duel.left == 3 && duel.right == 3)
            plainCpu = duel.cpuPerGameSecond;
    }
    for (const DuelFigures& duel : duels) {
        const DuelTally& t = duel.tally;
        // Shares are of all matches, draws included: 33 wins of 40 is 0.825, which meets 5 against
        // 3's 0.80.
        const double share = double(t.wins) / duel.matches;
        const double lost = double(t.losses) / duel.matches;
        const double goal = GoalOf(duel);
        // Worked example: 1 against 3 has goal -0.80, and 34 losses of 40 give 0.85 >= 0.80, so it
        // is met; a goal of 0 is always met and gets an empty target.
        const bool met = goal > 0.5 ? share >= goal : goal == 0.5 ? share > 0.5 : goal < 0.0 ? lost >= -goal : true;
        const std::string target = goal > 0.5    ? Format(">= %.0f %% won", goal * 100)
                                   : goal == 0.5 ? "> 50 % won"
                                   : goal < 0.0  ? Format(">= %.0f %% lost", -goal * 100)
                                                 : "";
        AddFigure(Format("  %u against %u", duel.left, duel.right),
                  Format("%u won, %u lost, %u drawn of %u; mean %.0f frames; %.1f ms CPU per game second "
                         "(%+.1f over 3 against 3); %.0f s",
                         t.wins, t.losses, t.draws, duel.matches, double(t.frames) / duel.matches,
                         duel.cpuPerGameSecond * 1000.0, (duel.cpuPerGameSecond - plainCpu) * 1000.0, duel.seconds),
                  target, met);
    }
    // The CPU figures are of the match's own thread; the 2 ms target is held against the worst
    // frame, not the 99th percentile.
    const double cpu99 = Ms(Percentile(frames.cpu, 0.99));
    const double cpuMax = Ms(*std::max_element(frames.cpu.begin(), frames.cpu.end()));
    AddFigure("  5 against 5: the match's own frame, CPU [12]",
              Format("99th percentile %.2f ms, worst %.2f ms; wall clock worst %.2f ms (%zu frames)", cpu99, cpuMax,
                     Ms(*std::max_element(frames.wall.begin(), frames.wall.end())), frames.cpu.size()),
              "<= 2 ms", cpuMax <= 2.0);
}

void ReportMemory(const Plan& plan, const ProgramRun& run)
{
    // A failed paced run has no memory figure; ReportRealProgram has already shown the failure.
    if (!run.failure.empty())
        return;
    // VmHWM is in kB: 153,600 kB is exactly the 150 MB limit.
    const double mb = double(run.peakResidentKb) / 1024.0;
    // VmHWM is read at the last wanted present, so with a demo phase it covers the demo match, and
    // with --quick the menu alone.
    AddFigure(plan.demoFrames ? "memory: peak resident in a demo match [7]" : "memory: peak resident in the menu [7]",
              Format("%.1f MB", mb), "<= 150 MB", mb <= 150.0);
}

// Each input packet is flushed as a datagram of its own: IPv4 20 and UDP 8 bytes,
// ENet's protocol header with its sent time 4, and its unsequenced send command 8.
constexpr uint64_t DatagramOverhead = 28 + 4 + 8;

// Online versus on the lockstep logic over a simulated link, a minute of frames each.
void ReportOnline()
{
    // One minute of frames, so the totals below divide by 60 to give rates per second.
    constexpr uint32_t MinuteOfFrames = 60 * FramesPerSecond;
    std::string delays;
    // Builds a list such as "0 ms: a, 50 ms: b, ..." of the input delay chosen for each round
    // trip.
    for (uint32_t rtt : {0u, 50u, 100u, 200u})
        delays += Format("%s%u ms: %u", delays.empty() ? "" : ", ", rtt, InputDelayFor(rtt));
    AddFigure("online: input delay by round trip [10]", delays + " frames");
    LinkConditions lossy;
    lossy.roundTripMs = 100;
    lossy.lossPercent = 10;
    const LockstepRun run = RunLockstep(lossy, MinuteOfFrames);
    // What each side puts on the wire in a second: its packets and the headers of their datagrams.
    const auto wireBytes = [&run](int32_t side) {
        // Each datagram adds the 40 header bytes to the packet bytes, then the minute's total is
        // made per second: 3000 datagrams of 30 bytes make (90,000 + 120,000) / 60 = 3500 B/s.
        return double(run.bytesSent[side] + run.datagramsSent[side] * DatagramOverhead) / 60.0;
    };
    AddFigure("  bytes per second each way, 100 ms, 10 % lost",
              Format("%.0f B/s and %.0f B/s (packets alone %.0f and %.0f)", wireBytes(0), wireBytes(1),
                     run.bytesSent[0] / 60.0, run.bytesSent[1] / 60.0),
              "<= 4 KB/s", std::max(wireBytes(0), wireBytes(1)) <= 4096.0);
    // The side that stalled more decides the row; at most one stalled frame a minute passes.
    const uint32_t stalled = std::max(run.stalledTicks[0], run.stalledTicks[1]);
    AddFigure("  frames stalled per minute, 100 ms, 10 % lost", Format("%u", stalled), "<= 1", stalled <= 1);
}

void ReportRatedVerification(const RatedVerifyFigures& rated)
{
    const char* const title = "lobby: a rated match's check over the physics steps";
    // Without a measurement the row fails with the reason in place of a figure.
    if (!rated.failure.empty()) {
        AddFigure(title, rated.failure, "<= 1.05", false);
        return;
    }
    AddFigure(title,
              Format("%.3f (%u frames, %.3f over the rules alone%s)", rated.overPhysics, rated.frames, rated.overRules,
                     rated.verified ? "" : ", NOT VERIFIED"),
              "<= 1.05", rated.verified && rated.overPhysics <= 1.05);
    // Printed without a target; it shows how many matches an hour one core can check.
    AddFigure(Format("lobby: rated matches checked per core-hour, %u cores", rated.workers),
              Format("%.0f", rated.perCoreHour));
}

void ReportLobby(const LobbyFigures& lobby)
{
    if (!lobby.failure.empty()) {
        // The failure row shows the 2000-client goal, while a measured row's target is memory,
        // with every client greeted as a further condition.
        AddFigure("lobby: idle clients on one server [13]", lobby.failure, ">= 2000 in <= 100 MB", false);
        return;
    }
    const double mb = double(lobby.residentKb) / 1024.0;
    AddFigure(Format("lobby: %u idle clients on one server [13]", lobby.clients),
              Format("%u greeted in %.1f s, %.1f MB resident", lobby.greeted, lobby.seconds, mb), "<= 100 MB",
              lobby.greeted == lobby.clients && mb <= 100.0);
}

void ReportRouters(const RouterFigures& routers)
{
    const char* const title = "lobby: from matched to the first frame, through home routers [16]";
    if (!routers.failure.empty()) {
        AddFigure(title, routers.failure, "<= 1.5 s p95", false);
        return;
    }
    std::vector<uint32_t> direct = routers.directMs;
    std::sort(direct.begin(), direct.end());
    // Nearest-rank 95th percentile on the sorted list, the index rounded up: 20 values give (1900
    // + 99) / 100 - 1 = 18, the 19th smallest; 4 values give index 3, the largest. An empty list
    // gives 0.
    const uint32_t p95 = direct.empty() ? 0 : direct[(direct.size() * 95 + 99) / 100 - 1];
    AddFigure(title, "");
    AddFigure(Format("  %u pairs behind routers that keep ports", routers.pairs),
              Format("%zu direct, p95 %u ms", direct.size(), p95), "<= 1500 ms p95",
              direct.size() == routers.pairs && p95 <= 1500);
    const uint32_t slowest =
        routers.relayedMs.empty() ? 0 : *std::max_element(routers.relayedMs.begin(), routers.relayedMs.end());
    AddFigure(Format("  %u pairs, one behind a router with a new port per destination", routers.relayedTried),
              Format("%zu relayed, slowest %u ms", routers.relayedMs.size(), slowest), "<= 3500 ms",
              routers.relayedMs.size() == routers.relayedTried && slowest <= 3500);
}

void ReportRelays(const RelayFigures& relay)
{
    const std::string name = Format("lobby: %u relayed matches on one server [15]", relay.pairs);
    if (!relay.failure.empty()) {
        AddFigure(name, relay.failure, "<= 50 % of a core", false);
        return;
    }
    // Below nine tenths of the wanted rate the players in this process, not the server, are what was measured.
    const bool kept = relay.sentPerSecond >= 0.9 * relay.wantedPerSecond;
    // Both are fractions of one core: 0.30 user plus 0.15 system is 45 %, within the 50 % target.
    const double cpu = relay.serverUser + relay.serverSystem;
    AddFigure(name,
              Format("server %.0f %% of a core (%.0f %% in the kernel); %.0f packets/s relayed; players sent %.0f/s "
                     "of %.0f/s%s",
                     100.0 * cpu, 100.0 * relay.serverSystem, relay.relayedPerSecond, relay.sentPerSecond,
                     relay.wantedPerSecond, kept ? "" : " (this process could not keep the rate)"),
              "<= 50 % of a core", kept && cpu <= 0.5);
}

void ReportStores(const std::vector<StoreFigures>& stores)
{
    // The store rows carry no targets; they show each database's rate side by side.
    AddFigure("lobby: the server's store, one ladder's requests [17]", "");
    for (const StoreFigures& store : stores) {
        const std::string name = "  " + store.database;
        if (!store.failure.empty()) {
            AddFigure(name, store.failure);
            continue;
        }
        // Requests are counted ten per round and the rate is over the seconds the rounds actually
        // took.
        AddFigure(name,
                  Format("%.0f requests/s (%llu in %.1f s, %llu failed)", double(store.requests) / store.seconds,
                         static_cast<unsigned long long>(store.requests), store.seconds,
                         static_cast<unsigned long long>(store.failed)));
    }
}

void ReportSpectators(const SpectatorFigures& watch)
{
    const std::string name =
        Format("lobby: %u spectators of %u matches on one server [18]", watch.spectators, watch.matches);
    if (!watch.failure.empty()) {
        AddFigure(name, watch.failure, ">= 2000 at <= 50 % of a core", false);
        return;
    }
    // Below nine tenths of the frames played, the server (or this process) did not keep up.
    const bool kept = watch.started == watch.spectators && watch.framesPerSecond >= 0.9 * watch.wantedPerSecond;
    const double cpu = watch.serverUser + watch.serverSystem;
    AddFigure(name,
              Format("server %.0f %% of a core (%.0f %% in the kernel); %u watching; %.0f frames/s received of %.0f/s "
                     "played",
                     100.0 * cpu, 100.0 * watch.serverSystem, watch.started, watch.framesPerSecond,
                     watch.wantedPerSecond),
              ">= 2000 at <= 50 % of a core", kept && cpu <= 0.5 && watch.spectators >= 2000);
}

void AddFootnotes()
{
    AddNote("Game::Update's median over its median b2World::Step, both from the same frames of one run. The "
            "benchmark is linked with --wrap around b2World::Step, so the Step that Update itself calls is timed in "
            "place; the shipped program has no such seam. Box2D calls the game's contact callback (PreSolve) from "
            "inside Step; on every other frame a forwarding listener times it, and only the frames between give "
            "the other figures.");
    // The note names the driver the same way main picks it, from whether DISPLAY is set.
    AddNote(std::string("Game::Update plus Game::Draw in the real window (SDL ") +
            (std::getenv("DISPLAY") ? "x11 on Xvfb" : "offscreen") +
            ", Mesa llvmpipe, FramePacing off), less the time inside the GL draws, buffer uploads, clears and blit "
            "(timed through libepoxy's function pointers) and inside SDL_GL_SwapWindow: there llvmpipe shades, "
            "bins and rasterises on the CPU what a graphics card does, and waits for its own threads.");
    AddNote("LastFrameStats().drawCalls: the batched line and quad draws of one frame; the picture's blit to the "
            "window is not counted.");
    AddNote("The real build/mirelune in its run directory with a probe preloaded (LD_PRELOAD) that writes the time "
            "of each buffer swap to a pipe; FramePacing on, 10 s of the menu from its first frame and a minute of the "
            "demo from its first frame, which holds the first demo match to its end (headless, on 40 seeds, a demo "
            "match took 1291 to 3246 frames) with its fullest fields, and the next one's opening. 'worst' leaves out "
            "each phase's first second, where a scene loads.");
    AddNote("From just before fork/exec to the return of the first buffer swap, assets generated. The floor is "
            "this benchmark run the same way with --first-frame: the library's CreateMainWindow, InitGraphics and "
            "one frame of one line, without fonts, input, sound or menu; what it takes is SDL, X and Mesa "
            "(loading LLVM, compiling shaders).");
    AddNote("Mode 3 through RequestScene, StepScene and Draw as the loop runs them, without a device, sound or "
            "pacing, from the scene's start until the demo resets for its next match; the clock seam gives the "
            "match 1/60 s per frame.");
    AddNote("VmHWM, the high-water mark of the real program's resident memory, from /proc, read at the last timed "
            "frame of the pacing run: after a minute of the demo, past the end of its first match (with --quick, "
            "after the menu alone).");
    // The pacing cases have no target in the table because PacingTest holds each case to its
    // outcome.
    AddNote("FrameWait, the program's own pacing decision, for 20 simulated seconds of frames with 3 ms of work "
            "each, on a display whose swap blocks until the next retrace, queues one frame, or returns at once; "
            "the stalls are one frame of 100 ms at 5 s, the switches happen at 5 s. 'shortest' leaves out the first "
            "second; 'vsync' is the choice at the end: the swaps pace, or the timer paces and vsync only aligns. Printed "
            "without a target: the shell's tests (PacingTest) hold each case to its outcome.");
    AddNote("Versus matches (3, 1 with --quick) in this process, each played to its end (a field at 80 %), both players on the keys: each "
            "looks every eighth to quarter of a second, flies over the last block of its piece's colour, dives "
            "into it and lets the piece go, so fields fill and chains run; the clock keeps 60 Hz with a millisecond "
            "of jitter on one frame in twenty. Their replays' size per minute of play. VerifyReplay, without a device, "
            "on each and on each golden replay: its time over the time spent in the b2World::Step calls it made (the "
            "floor no replay can go under), and its frames per second. SaveMatchReplay on the first, which codes it "
            "and starts the thread that writes it. --verify's own function on the played matches' files, each file "
            "four times, on one thread and then on one per core.");
    AddNote("A rated match's check as the lobby server makes it (CheckUpload: the replay decoded, its start and "
            "names held against the match's, the frames run again, the result compared with the file's and the "
            "claim) on the first finished versus match of random keys, over the b2World::Step calls it made and "
            "over the same frames through the rules alone (StepRecordedFrame); then copies of it checked on one "
            "thread per core at once (20, 4 with --quick), as matches per core-hour.");
    AddNote("InputDelayFor, and two lockstep schedules (tests/LockstepRuns.cpp) joined by a simulated link that "
            "delays each packet by half the round trip and loses it at random, one frame a tick for 60 s. The bytes "
            "are the packets' own plus 40 for the datagram each goes in (UDP/IP 28, ENet's header 4 and send command "
            "8; the reliable probes and ENet's acknowledgements are not counted). A frame's input travels in every "
            "packet until acknowledged, and every packet goes out twice (InputsCopies), so it has twice as many "
            "chances to arrive in time as the delay leaves frames of slack beyond the one-way trip: at 100 ms that "
            "is four, and only four packets in a row lost (0.01 % at 10 % loss) stall both machines for a frame.");
    AddNote("Every tenth frame of the peak-load match [1], after the frame's timed parts: SaveMatch copies the match "
            "(its world's arena, bytes in use only, and its record) into the buffer the last copy used, as a replay "
            "viewer keeps its copies; RestoreMatch takes the copy into a second Game (its world destroyed, the bytes "
            "into its arena, every pointer into the old arena moved, the record). The 99th percentile of each, and "
            "the largest world.");
    AddNote("RunCpuDuel, as --cpu-duel runs it: matches of the demonstration's rules, seeds 1 to 40 (2 with --quick), "
            "one match per core at a time, each match's look-ahead on threads of its own; the left strength's wins. "
            "The process's CPU over the game seconds played; 3 against 3 has no look-ahead, so the difference is what "
            "the look-ahead adds. Then one match of 5 against 5 on this thread: each StepGame's own CPU "
            "(CLOCK_THREAD_CPUTIME_ID; the look-ahead's copy of the match is taken there) and its wall clock, "
            "which would show a frame waiting for a look-ahead that is late.");
    AddNote("The real build/mirelune-server on 127.0.0.1, its per-address limits lifted (every client comes from "
            "one address): as many ENet connections from this process, each saying Hello and then only answering "
            "ENet's pings; VmRSS from /proc after a second of that.");
    AddNote("A ten-minute replay of the demonstration (the computer against itself, each match begun inside the "
            "replay as the one before fills), played through headless as the viewer plays it, keeping a copy of the "
            "match every 5 s (KeptCopyBytes: each copy's world bytes, record and body list); then 200 jumps to "
            "random frames, each from where the last left off (SeekReplay: the nearest copy restored, then the "
            "frames after it run). The REPLAYS list: ListReplays on a folder of 1000 copies of the golden replays, "
            "first building the index (every file read), then 5 listings from it.");
    AddNote("The real build/mirelune-server on 127.0.0.1 as above, its relayed pairs' bound lifted; 1000 players "
            "(100 with --quick) in this process, paired by quick match, each sending what a player whose match runs "
            "through the server sends: at 60 ticks a second two unsequenced copies of a 40-byte packet, each in a "
            "datagram of its own, and once a second a reliable 12-byte probe. After a second of that, 10 s (2 s) "
            "measured: the server's utime + stime from /proc/PID/stat over the wall clock (stime apart: on loopback "
            "the kernel delivers each datagram the server sends inside its send call, so the receiving side's half "
            "is the server's too), the relayed packets the players received (their probes included), and the unsequenced packets they managed to send against the rate wanted. The "
            "players share this machine's two cores with the server; when they fall below nine tenths of the rate "
            "the row says so, and the server's figure is for the load they made.");
    AddNote("Network namespaces made for the run (tests/RouterNetworks.h): the real build/mirelune-server on a "
            "public network, homes behind routers masquerading with nftables, which keep the port or (one of them) "
            "pick a new one per destination. Pairs of build/lobby_player processes ask for a quick match one after "
            "the other, 20 (4 with --quick) behind the routers that keep ports and a quarter as many with one player "
            "behind the other router; each prints how long after the server's Matched its match ran its first "
            "frame, and the pair's figure is the later of the two. Needs root, ip and nft.");
    AddNote("The server's store as one server's thread calls it, 1000 players known, 5 s (1 s with --quick) of "
            "rounds of ten requests: four players remembered and their standings found, one rated match recorded "
            "with a 10 KB replay (its transaction: the match, both standings, both players' archives cut to 100), "
            "and the top 100. SQLite in WAL mode in a temporary folder; PostgreSQL from /usr/lib/postgresql, a "
            "server of the run's own on a Unix socket (synchronous_commit off, as SQLite's synchronous=NORMAL does "
            "not wait for the disk at each commit either).");
    AddNote("The real build/mirelune-server on 127.0.0.1 as above: 100 matched pairs (10 with --quick) in this "
            "process feed their matches as the game's players do, both of each pair sending every 250 ms the 15 "
            "frames played since; 2000 spectators (200) in this process watch them, 20 to a match. After 2 s, 10 s "
            "(2 s) measured: the server's utime + stime from /proc/PID/stat over the wall clock, and the frames the "
            "spectators received against those the matches played times their spectators. The spectators share "
            "this machine's two cores with the server.");
}

}  // namespace

int main(int argc, char** argv)
{
    // --quick is recognised only as the first argument.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const Plan plan = PlanOf(quick);
    // Setting this before anything else makes Mesa render in software, and every process this one
    // starts inherits it.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The last argument 0 keeps an audio driver the caller already chose, while the video driver
    // below is always overwritten.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", std::getenv("DISPLAY") ? "x11" : "offscreen", 1);
    // The floor process returns here, after the environment is set but before the chdir and
    // settings, so it has only the window, the device and one frame.
    if (argc > 1 && std::strcmp(argv[1], "--first-frame") == 0)
        return PresentFirstFrame();
    // The run directory is needed for config.ini, for LoadSettings before RunPeakLoad, and by
    // RunRealProgram, which runs the game there.
    if (chdir(MIRELUNE_RUN_DIR) != 0 || !ReadSettingsOfRunDirectory()) {
        std::fprintf(stderr, "bench: no run directory with config.ini at %s\n", MIRELUNE_RUN_DIR);
        return 1;
    }
    Results results;
    // The headless, replay, watching and real-program runs come before this process opens its own
    // window; the peak-load run below is the first to use it.
    results.headless = RunHeadlessDemoMatch(HeadlessFrameLimit);
    // One played versus match with --quick, three otherwise; the same golden replays are also
    // copied into MeasureWatching's folder.
    const ReplayFigures replays = MeasureReplays(plan.quick ? 1 : 3, GoldenReplayPaths());
    const WatchFigures watching = MeasureWatching(GoldenReplayPaths());
    // Presents wanted: with a demo phase 731 + 3600 + 1 = 4332, otherwise one more than the menu
    // phase's intervals, 121 with --quick.
    results.paced = RunRealProgram(plan.demoFrames ? DemoFirstPresent + plan.demoFrames + 1 : plan.menuFrames + 1);
    // Runs after the paced run, whose first present it uses as the game's first start-up.
    MeasureStartUps(plan, results);
    // RunPeakLoad needs the window, the settings and a ready device; without them the benchmark
    // stops with status 1 instead of measuring.
    if (!CreateMainWindow() || !LoadSettings() || !DeviceReady) {
        std::fprintf(stderr, "bench: no window with OpenGL 3.3\n");
        return 1;
    }
    results.peak = RunPeakLoad(plan.peakFrames);
    // Each Report call adds its rows through AddFigure, and PrintTable prints them once all are
    // added.
    ReportOverhead(results.peak);
    ReportFrame(results.peak);
    ReportDrawCalls(results.peak);
    ReportLoad(results.peak);
    ReportCopies(results.peak);
    ReportRealProgram(plan, results);
    ReportHeadless(results.headless);
    ReportReplays(replays);
    ReportWatching(watching);
    ReportMemory(plan, results.paced);
    // The duels are measured here among the reports; the look-ahead frames come from the match of
    // seed 1.
    ReportDuels(MeasureDuels(plan.duelMatches), MeasureLookAheadFrames(1));
    ReportSimulatedPacing();
    ReportOnline();
    // 4 copies checked at once with --quick, 20 otherwise, as the footnote says.
    ReportRatedVerification(MeasureRatedVerification(plan.quick ? 4 : 20));
    ReportLobby(RunIdleLobbyClients(plan.quick ? 200 : 2000));
    ReportRouters(RunRouterMeetings(plan.quick ? 4 : 20));
    // 50 pairs make the footnote's 100 players with --quick and 500 pairs its 1000 otherwise,
    // measured for 2 s or 10 s.
    ReportRelays(RunRelayedMatches(plan.quick ? 50 : 500, plan.quick ? 2.0 : 10.0));
    ReportStores(MeasureStores(plan.quick ? 1.0 : 5.0));
    // 10 or 100 matches with 200 or 2000 spectators, 20 to a match in both cases.
    ReportSpectators(RunSpectators(plan.quick ? 10 : 100, plan.quick ? 200 : 2000, plan.quick ? 2.0 : 10.0));
    AddFootnotes();
    PrintTable(plan.quick);
    return 0;
}
