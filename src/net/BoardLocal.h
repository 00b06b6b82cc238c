// The archive's lobby messages, coded and taken by the client in Board.cpp, for
// the lobby's coding and client in Lobby.cpp.
#pragma once

#include "net/Net.h"

// The kinds of the archive's messages, both ways.
bool IsBoardKind(LobbyKind kind);
void PutBoardFields(ByteWriter& w, const LobbyMessage& m);
// False for fields out of range or more lines than a message carries.
bool GetBoardFields(ByteReader& r, LobbyMessage& m);
// The client's side of an archive's answer.
void ReceiveBoard(LobbyClient& client, const LobbyMessage& m);
