// One input for each file reader the fuzzers drive, shared with the regression
// tests of the reliability suite. Each runs the game's own reader on the bytes
// and returns what is wrong with the result, or null when nothing is; a crash
// or a sanitizer report is a failure of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// config.ini read with 0, 1 and 2 joysticks connected.
const char* ReadConfigInput(const uint8_t* data, size_t size);
// score.dat read, and the record it gives written and read back.
const char* ReadScoreInput(const uint8_t* data, size_t size);
// lessons.dat read, and the lessons it gives written and read back.
const char* ReadLessonsInput(const uint8_t* data, size_t size);
// A DDS file parsed and every level it keeps decoded.
const char* ReadDdsInput(const uint8_t* data, size_t size);
// Any other image file as the texture table reads it: SDL2_image, then RGBA rows.
const char* ReadImageInput(const uint8_t* data, size_t size);
// Whether the texture table takes the bytes as a picture rather than refusing them,
// as it must take the game's own generated files.
bool AcceptsDds(const uint8_t* data, size_t size);
bool AcceptsImage(const uint8_t* data, size_t size);
// A replay sealed as this build's (so the checksum lets the bytes through) and, when
// accepted, every frame taken apart.
const char* ReadReplayInput(const uint8_t* data, size_t size);
// A network packet decoded; one that decodes is coded again and must come back the
// same, and a lockstep takes it as the peer's.
const char* ReadPacketInput(const uint8_t* data, size_t size);
// A lobby message decoded (and coded again, which must come back the same), then
// the same bytes as a stranger's first words, as a greeted client's request and
// as matched partners' words on both channels to a lobby server (one partner
// feeding a match the greeted client watches), whose counts must stay within its
// clients' share, whose kept frames must add up, and which sends to none but them.
const char* ReadLobbyInput(const uint8_t* data, size_t size);
// A LAN search's query and answer decoded; an answer that decodes is coded again
// and must come back the same.
const char* ReadLanInput(const uint8_t* data, size_t size);

// The replays folder's index decoded; one that decodes is coded again and must come back the same.
const char* ReadReplayIndexInput(const uint8_t* data, size_t size);
