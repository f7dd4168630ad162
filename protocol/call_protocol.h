// The call protocol shared by the room server and the client: message kinds,
// the two message layouts, size limits, the join sequence's timing and the
// liveness rules. Every call message is one WebSocket binary message:
//   client to server: kind, data            (length = 1 + data)
//   server to client: kind, slot 0..3, data (length = 2 + data)
// Nothing here touches a socket; the framing lives with each side.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

// Kind letters (byte 0 of every call message).
constexpr uint8_t kMsgName = 'N';       // join (up) / participant present (down)
constexpr uint8_t kMsgWelcome = 'W';    // down only: receiver's slot and room title
constexpr uint8_t kMsgHeartbeat = 'H';  // up: heartbeat; down: echo to its sender
constexpr uint8_t kMsgAudio = 'A';      // one AudioFrame
constexpr uint8_t kMsgVideo = 'V';      // one JPEG picture
constexpr uint8_t kMsgCameraOff = 'C';  // camera turned off
constexpr uint8_t kMsgLeave = 'L';      // down only: participant left

// Header bytes in front of the data.
constexpr size_t kUpHeaderBytes = 1;    // kind
constexpr size_t kDownHeaderBytes = 2;  // kind, slot

constexpr int32_t kMaxParticipants = 4;  // slots 0..3 per room
constexpr uint8_t kMaxSlot = 3;

// Display name: UTF-8, every byte 0x20 or above (unsigned).
constexpr size_t kMinNameBytes = 1;
constexpr size_t kMaxNameBytes = 64;
// Room title as carried by "W": UTF-8.
constexpr size_t kMinTitleBytes = 1;
constexpr size_t kMaxTitleBytes = 48;

// AudioFrame: 16 kHz mono S16LE, 640 samples, 40 ms.
constexpr int32_t kAudioSampleRate = 16000;  // samples per second
constexpr int32_t kAudioFrameSamples = 640;
constexpr int32_t kAudioFrameBytes = 1280;
constexpr uint32_t kAudioFrameMs = 40;

// "V" picture: a 480 x 360 JPEG, starting with FF D8.
constexpr size_t kMinJpegBytes = 5;
constexpr int32_t kMaxJpegBytes = 65536;
constexpr uint8_t kJpegMagic0 = 0xFF;
constexpr uint8_t kJpegMagic1 = 0xD8;
constexpr int32_t kPictureWidth = 480;   // pixels
constexpr int32_t kPictureHeight = 360;  // pixels

// Largest whole messages each side accepts.
constexpr size_t kMaxUpMessageBytes = kUpHeaderBytes + kMaxJpegBytes;      // 65537
constexpr size_t kMaxDownMessageBytes = kDownHeaderBytes + kMaxJpegBytes;  // 65538

// Liveness.
constexpr uint32_t kHeartbeatPeriodMs = 5000;  // "H" when more than 4999 ms passed
constexpr uint32_t kClientSilenceMs = 17000;   // client ends after more than this
constexpr int64_t kServerSilenceSeconds = 24;  // server drops a joined member after more
constexpr int64_t kJoinLimitSeconds = 8;       // server drops an unjoined one after more

// The WebSocket close status a client leaves with (no reason text).
constexpr uint16_t kCloseStatusNormal = 1000;

// The room server's port when none is given, and the one "--local" clients
// connect to on 127.0.0.1.
constexpr int32_t kDefaultServerPort = 8080;

// Session key: 32 characters of "0123456789abcdef".
constexpr size_t kSessionKeyChars = 32;
// "Authorization: " value prefix carrying the key (capital B, one space).
constexpr char kBearerPrefix[] = "Bearer ";
constexpr size_t kBearerPrefixChars = sizeof(kBearerPrefix) - 1;

// HTTP statuses the call endpoint answers a refused upgrade with.
constexpr int32_t kCallStatusNoCredential = 401;  // no bearer or no 24-char WebSocket key
constexpr int32_t kCallStatusUnknownRoom = 403;   // no active room has the key
constexpr int32_t kCallStatusNotUpgrade = 404;
constexpr int32_t kCallStatusRoomFull = 409;

// 1 when the zero-terminated `key` is exactly kSessionKeyChars characters,
// all of 0-9 and a-f; else 0 (null, shorter, longer, upper case).
[[nodiscard]] int IsSessionKey(const char* key);

// 1 when `length` bytes form an acceptable join name ("N" data): 1 to 64
// bytes, every byte 0x20 or above; else 0.
[[nodiscard]] int IsValidDisplayName(const uint8_t* name, size_t length);

// 1 when `length` bytes are an acceptable "V" picture: 5 to 65536 bytes
// beginning with FF D8; else 0.
[[nodiscard]] int IsJpegPayload(const uint8_t* data, size_t length);

}  // namespace orvalen
