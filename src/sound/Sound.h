// Sound: a program-wide table of effects and streamed music, played by slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Entry kinds. An effect of kind 0 or 1 sounds twice in a row (one repeat); as music
// both loop.
constexpr int32_t SoundKindMidi = 0;    // a name containing ".mid": a MIDI file
constexpr int32_t SoundKindWave = 1;    // a name containing ".wav": a wave file
constexpr int32_t SoundKindStream = 2;  // any other name: streamed music, opened only when played

struct SoundEntry {
    void* sample = nullptr;  // the decoded sound (Mix_Chunk) of kinds 0 and 1, owned by the table
    int32_t kind = SoundKindStream;
    std::string path;        // the file name as passed to LoadSound
};

// Program-wide, from InitSound until ShutdownSound at exit.
extern std::vector<SoundEntry> SoundTable;
extern int32_t CurrentMusic;  // slot of the track now playing, -1 for none

// One PlaySound call as the recording saw it.
struct PlayedSound {
    int32_t slot;
    bool isMusic;
    uint32_t frame;  // the recording's frameTag at the call
};

// While enabled, every PlaySound call is appended to played, whether or not the slot
// can sound, so the game's sound events can be checked without an audio device. The
// caller keeps frameTag at the number of the frame it is running.
struct SoundRecording {
    bool enabled = false;
    uint32_t frameTag = 0;
    std::vector<PlayedSound> played;
};
extern SoundRecording SoundLog;

// Called once by LoadSettings. Opens the mixer: 0 on success, -1 when the audio system
// cannot start, -2 when no audio device opens. After a failure every load gives -1.
int32_t InitSound();
// The slot of a file, loading it on first use; a file already loaded gets its slot
// back. Entries stay until ShutdownSound. -1 without a mixer or when a ".mid" or ".wav" file cannot be
// read; other files are opened only when played as music.
int32_t LoadSound(const char* fileName);
// isMusic false: an effect over the music and over other effects (a streamed entry
// plays nothing). isMusic true: the entry becomes the looping background track; the
// track already playing goes on untouched; an unplayable slot stops the track.
// A streamed track starts again at its end without a gap; each end still comes back as
// message 0x8001 (WM_MUSICEVENT). However many effects stack, the output stays under full
// scale: one effect sounds at most twice at once, and a limiter follows the mix.
void PlaySound(bool isMusic, int32_t slot);
// Loudness in percent of full, 0 to 100 (other values are clamped), applied at once
// and kept for a mixer opened later: the music (the background track, whichever kind)
// and every effect.
void SetMusicVolume(int32_t percent);
// The mixer's level (of SDL_mixer's 128) at 100 %: a quarter, so that however many
// sounds stack their sum stays within the sample range; the stage after the mix
// brings it back to full level.
constexpr int32_t MixerFullVolume = 32;
void SetEffectsVolume(int32_t percent);
// Message 0x8001: a streamed track that stopped short of looping (a decoding error)
// starts again from the beginning.
void OnMusicEvent();
// The second exit hook: stops everything, frees the table, closes the mixer. Safe after
// a failed InitSound.
void ShutdownSound();
