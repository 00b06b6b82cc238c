// The sound table on SDL2_mixer.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "base/Base.h"
#include "sound/Sound.h"

std::vector<SoundEntry> SoundTable;
int32_t CurrentMusic = -1;
SoundRecording SoundLog;

namespace {

constexpr int MixerChannels = 32;  // enough for a burst of blasts over the menu sounds
constexpr int TrackChannel = 0;    // reserved: a wave played as the background track
const char* const SoundFontPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// One effect sounds at most this often at once; a further start takes over the
// instance that started first. Eight bombs in one frame would only be one bomb,
// eight times as loud.
constexpr int MaxInstances = 2;
// The mixer adds every sound at MixerFullVolume, so that however they stack their
// sum stays within the sample range; the stage after the mix brings it back to full
// level and limits it just under full scale. One sound over the music keeps its
// loudness against it.
constexpr int Headroom = MIX_MAX_VOLUME / MixerFullVolume;
constexpr int MixVolume = MixerFullVolume;
constexpr double Ceiling = 32000.0;
constexpr double ReleaseSeconds = 0.1;  // the limiter's gain returns to 1 with this time constant

// Set from InitSound until ShutdownSound.
bool mixerOpen = false;
int outputChannels = 2;
uint32_t channelStarts[MixerChannels];  // when each mixer channel's effect started, by count
uint32_t effectStarts = 0;
// The volumes asked for, on the mixer's scale below the headroom; applied whenever
// the mixer opens.
int musicVolume = MixVolume;
int effectsVolume = MixVolume;
// The mixer's music stream of the current track (a streamed file or a MIDI file), opened
// when the track starts and closed when it stops.
Mix_Music* trackMusic = nullptr;
// A streamed track loops inside the mixer, without a gap; each pass's end is seen
// on the mixer's thread as its position going back, and reported like the end of
// a track. Cleared before the track stops; the count tells the mixer's thread that
// a new track began.
std::atomic<bool> watchTrack{false};
std::atomic<uint32_t> trackStarts{0};
uint32_t watchedStart = 0;    // the mixer's thread only, as the two below
double watchedPosition = 0.0;
// The limiter's gain; the mixer's thread only.
double limiterGain = 1.0;
double limiterRelease = 0.0;  // the part of the missing gain kept per output frame

Mix_Chunk* ChunkOf(const SoundEntry& entry)
{
    return static_cast<Mix_Chunk*>(entry.sample);
}

// Runs on the mixer's thread (on the caller's at a stop); the main loop hands the event
// to OnMusicEvent as message 0x8001.
void SDLCALL OnStreamFinished()
{
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = WM_MUSICEVENT;
    SDL_PushEvent(&event);
}

// The gain of one output frame: back towards 1, and down at once where the frame
// would pass the ceiling.
double LimitedGain(const Sint16* frame)
{
    limiterGain = 1.0 - (1.0 - limiterGain) * limiterRelease;
    int32_t peak = 0;
    for (int c = 0; c < outputChannels; ++c)
        peak = std::max(peak, std::abs(int32_t(frame[c])) * Headroom);
    if (peak * limiterGain > Ceiling)
        limiterGain = Ceiling / peak;
    return limiterGain;
}

// The streamed track's position went back since the last buffer: a pass ended.
void ReportTrackLoop()
{
    if (!watchTrack)
        return;
    const double position = Mix_GetMusicPosition(nullptr);
    if (watchedStart != trackStarts) {
        watchedStart = trackStarts;
        watchedPosition = 0.0;
    }
    if (position < watchedPosition)
        OnStreamFinished();
    watchedPosition = position;
}

// The post-mix stage on the mixer's thread: full level again, never past the ceiling.
void SDLCALL LimitMix(void*, Uint8* stream, int length)
{
    ReportTrackLoop();
    Sint16* samples = reinterpret_cast<Sint16*>(stream);
    const int frames = length / static_cast<int>(sizeof(Sint16)) / outputChannels;
    for (int f = 0; f < frames; ++f, samples += outputChannels) {
        const double gain = LimitedGain(samples) * Headroom;
        for (int c = 0; c < outputChannels; ++c)  // saturated, never wrapped, should the gain fail
            samples[c] = static_cast<Sint16>(std::clamp(std::lround(samples[c] * gain), -32768L, 32767L));
    }
}

int32_t KindOfName(const std::string& name)
{
    if (name.find(".mid") != std::string::npos)
        return SoundKindMidi;
    if (name.find(".wav") != std::string::npos)
        return SoundKindWave;
    return SoundKindStream;
}

int32_t FindLoaded(const std::string& path)
{
    for (size_t slot = 0; slot < SoundTable.size(); ++slot) {
        if (SoundTable[slot].path == path)
            return static_cast<int32_t>(slot);
    }
    return -1;
}

int32_t StoreEntry(const SoundEntry& entry)
{
    SoundTable.push_back(entry);
    return static_cast<int32_t>(SoundTable.size() - 1);
}

bool IsPlayable(int32_t slot)
{
    if (slot < 0 || slot >= static_cast<int32_t>(SoundTable.size()))
        return false;
    const SoundEntry& entry = SoundTable[slot];
    return entry.sample != nullptr || entry.kind == SoundKindStream;
}

// -1 (any free channel) while the chunk sounds fewer than MaxInstances times, else
// the channel of its instance that started first.
int ChannelForEffect(const Mix_Chunk* chunk)
{
    int instances = 0;
    int first = -1;
    for (int channel = TrackChannel + 1; channel < MixerChannels; ++channel) {
        if (!Mix_Playing(channel) || Mix_GetChunk(channel) != chunk)
            continue;
        ++instances;
        if (first == -1 || channelStarts[channel] < channelStarts[first])
            first = channel;
    }
    return instances < MaxInstances ? -1 : first;
}

// An effect sounds through and then once more, the repeat count every effect is given.
void PlayEffect(const SoundEntry& entry)
{
    if (entry.kind == SoundKindStream)
        return;
    const int channel = Mix_PlayChannel(ChannelForEffect(ChunkOf(entry)), ChunkOf(entry), 1);
    if (channel >= 0)
        channelStarts[channel] = ++effectStarts;
}

void CloseTrackMusic()
{
    watchTrack = false;
    Mix_HaltMusic();
    Mix_FreeMusic(trackMusic);
    trackMusic = nullptr;
}

void StopTrack()
{
    if (CurrentMusic == -1)
        return;
    if (SoundTable[CurrentMusic].kind == SoundKindWave)
        Mix_HaltChannel(TrackChannel);
    else
        CloseTrackMusic();
    CurrentMusic = -1;
}

// Both kinds repeat inside the mixer, seamlessly at the end of the song. A missing
// file is simply not heard.
void StartTrack(const SoundEntry& entry)
{
    if (entry.kind == SoundKindWave) {
        Mix_PlayChannel(TrackChannel, ChunkOf(entry), -1);
        return;
    }
    trackMusic = Mix_LoadMUS(ResolvePath(entry.path).c_str());
    if (!trackMusic)
        return;
    ++trackStarts;
    Mix_PlayMusic(trackMusic, -1);
    watchTrack = entry.kind == SoundKindStream;
}

// The limiter at rest on the device's frames; ApplyVolumes sets the reduced levels.
void StartLimiter()
{
    int frequency = 44100;
    Uint16 format = AUDIO_S16SYS;
    Mix_QuerySpec(&frequency, &format, &outputChannels);
    limiterGain = 1.0;
    limiterRelease = std::exp(-1.0 / (ReleaseSeconds * frequency));
    Mix_SetPostMix(LimitMix, nullptr);
}

int MixerVolume(int32_t percent)
{
    const int32_t clamped = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    return clamped * MixVolume / 100;
}

// The track's own channel belongs to the music, every other channel to the effects.
void ApplyVolumes()
{
    if (!mixerOpen)
        return;
    Mix_VolumeMusic(musicVolume);
    Mix_Volume(TrackChannel, musicVolume);
    for (int channel = TrackChannel + 1; channel < MixerChannels; ++channel)
        Mix_Volume(channel, effectsVolume);
}

}  // namespace

int32_t InitSound()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0)
        return -1;
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
        return -2;
    }
    Mix_Init(MIX_INIT_MP3 | MIX_INIT_MID);
    Mix_SetSoundFonts(SoundFontPath);
    Mix_AllocateChannels(MixerChannels);
    Mix_ReserveChannels(TrackChannel + 1);
    StartLimiter();
    Mix_HookMusicFinished(OnStreamFinished);
    mixerOpen = true;
    ApplyVolumes();
    return 0;
}

// A MIDI file is rendered through the synthesiser once, here, into a sample that serves
// it as an effect; that costs most of a second, so it happens at loading only.
int32_t LoadSound(const char* fileName)
{
    if (!mixerOpen)
        return -1;
    const int32_t loaded = FindLoaded(fileName);
    if (loaded != -1)
        return loaded;
    SoundEntry entry;
    entry.kind = KindOfName(fileName);
    if (entry.kind != SoundKindStream) {
        entry.sample = Mix_LoadWAV(ResolvePath(fileName).c_str());
        if (!entry.sample)
            return -1;
    }
    entry.path = fileName;
    return StoreEntry(entry);
}

void PlaySound(bool isMusic, int32_t slot)
{
    if (SoundLog.enabled)
        SoundLog.played.push_back({slot, isMusic, SoundLog.frameTag});
    if (!IsPlayable(slot)) {
        if (isMusic)
            StopTrack();
        return;
    }
    if (!isMusic) {
        PlayEffect(SoundTable[slot]);
        return;
    }
    if (slot == CurrentMusic)
        return;
    StopTrack();
    StartTrack(SoundTable[slot]);
    CurrentMusic = slot;
}

void SetMusicVolume(int32_t percent)
{
    musicVolume = MixerVolume(percent);
    ApplyVolumes();
}

void SetEffectsVolume(int32_t percent)
{
    effectsVolume = MixerVolume(percent);
    ApplyVolumes();
}

// Stopping a track reports an end as well; only a stream that ran out starts again.
void OnMusicEvent()
{
    if (trackMusic && !Mix_PlayingMusic())
        Mix_PlayMusic(trackMusic, -1);
}

void ShutdownSound()
{
    if (!mixerOpen)
        return;
    Mix_HookMusicFinished(nullptr);
    Mix_SetPostMix(nullptr, nullptr);
    Mix_HaltChannel(-1);
    CloseTrackMusic();
    for (size_t slot = SoundTable.size(); slot-- > 0;)
        Mix_FreeChunk(ChunkOf(SoundTable[slot]));
    SoundTable.clear();
    CurrentMusic = -1;
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
    mixerOpen = false;
}
