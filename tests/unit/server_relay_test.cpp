// Admission to "/call", slots, the join sequence, message rules, leave
// notices, and the rooms they live in.
#include <string>

#include "server/relay.h"
#include "tests/unit/server_fixture.h"

namespace orvalen::test {
namespace {

// Drives the relay without sockets: a test puts bytes into a connection record with Feed and reads
// with Drain what the relay queued for it. A record's index in gConnections and its slot in a room
// are separate numbers, and most tests make them differ so that a mix-up shows. RelayTest starts
// with one room; Joined and Member place records in it directly, while Admit goes through the HTTP
// upgrade. The room tests work on the same global tables and move the clock by hand through
// gFakeNow.
constexpr char kWsKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// An empty argument leaves its header out altogether, so the tests can ask for a missing header as
// well as a malformed one.
std::string Upgrade(const std::string& auth, const std::string& wsKey = kWsKey) {
  std::string r = "GET /call HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n";
  if (!wsKey.empty()) r += "Sec-WebSocket-Key: " + wsKey + "\r\n";
  if (!auth.empty()) r += "Authorization: " + auth + "\r\n";
  return r + "\r\n";
}

class RelayTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    room = CreateRoom("Standup");
    ASSERT_NE(room, nullptr);
  }
  // Sends the upgrade on record i; returns the status line's code or 101.
  int Admit(int i, const std::string& key) {
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status code start at offset 9.
    // Drain also empties the queue, so what a test reads afterwards is relay traffic only.
    Connection& c = Open(i);
    Feed(c, Upgrade("Bearer " + key));
    const std::string answer = Drain(c);
    return std::stoi(answer.substr(9, 3));
  }
  // Points into the global room table, so the fixture doesn't free it.
  Room* room = nullptr;
};

// A request whose headers lack the expected form gets 401, and a well-formed one whose key matches
// no room gets 403. With two spaces the scheme still matches and the second space counts as part
// of the key, hence 403. The key must match in full and in case.
TEST_F(RelayTest, AdmissionAnswers) {
  struct Row {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::string key = room->key;
  std::string upper = key;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  const Row rows[] = {
      {"admitted", Upgrade("Bearer " + key), "101 Switching Protocols"},
      {"no bearer", Upgrade(""), "401 Unauthorized"},
      {"basic credential", Upgrade("Basic " + key), "401 Unauthorized"},
      {"lower-case bearer", Upgrade("bearer " + key), "401 Unauthorized"},
      {"no websocket key", Upgrade("Bearer " + key, ""), "401 Unauthorized"},
      {"23-character websocket key", Upgrade("Bearer " + key, "dGhlIHNhbXBsZSBub25jZQ="),
       "401 Unauthorized"},
      {"two spaces", Upgrade("Bearer  " + key), "403 Forbidden"},
      {"upper-case key", Upgrade("Bearer " + upper), "403 Forbidden"},
      {"key with a tail", Upgrade("Bearer " + key + "0"), "403 Forbidden"},
      {"unknown key", Upgrade("Bearer 0123456789abcdef0123456789abcdef"), "403 Forbidden"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Connection& c = Open(5);
    Feed(c, r.request);
    const std::string answer = Drain(c);
    // rfind with position 0 is a prefix test, and the closing CRLF pins the whole status line.
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + r.status + "\r\n", 0), 0u) << answer;
    const bool upgraded = std::string(r.status).rfind("101", 0) == 0;
    EXPECT_EQ(c.room == room, upgraded);
    // A refusal completes the HTTP response, while an upgraded record stays in use for messages.
    EXPECT_EQ(c.responseDone, upgraded ? 0 : 1);
    if (upgraded) {
      // The accept value is computed from kWsKey, so the two constants must change together.
      EXPECT_EQ(answer,
                "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: "
                "websocket\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    }
  }
}

TEST_F(RelayTest, SlotsAreTheLowestFree) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Admit(i, room->key), 101);
    EXPECT_EQ(gConnections[i].slot, i);  // nobody has joined yet: upgrades hold slots
  }
  // Slots 0 to 3 are taken, so a fifth valid key is answered with 409 and not with an
  // authorization error.
  EXPECT_EQ(Admit(4, room->key), 409);
  gConnections[1].closing = 1;  // a closing member frees its slot at once
  EXPECT_EQ(Admit(5, room->key), 101);
  EXPECT_EQ(gConnections[5].slot, 1);
}

TEST_F(RelayTest, JoinSequenceOrder) {
  // Ann has the lower record but the higher slot. The newcomer hears of Ann first, which shows
  // that the list follows record order, not slot order.
  Connection& a = Joined(3, room, 2, "Ann");
  Connection& b = Joined(7, room, 0, "Bo");
  Member(8, room, 3);  // upgraded, not joined: neither announced nor told
  ASSERT_EQ(Admit(10, room->key), 101);
  Connection& j = gConnections[10];
  EXPECT_EQ(j.slot, 1);
  Feed(j, Binary("NJo"));
  // The welcome comes first and carries the newcomer's own slot and the room title; one name
  // notice for each joined member follows.
  EXPECT_EQ(Drain(j), Down('W', 1, "Standup") + Down('N', 2, "Ann") + Down('N', 0, "Bo"));
  EXPECT_EQ(Drain(a), Down('N', 1, "Jo"));
  EXPECT_EQ(Drain(b), Down('N', 1, "Jo"));
  EXPECT_EQ(gConnections[8].txLen, 0);
}

TEST_F(RelayTest, MessageRules) {
  struct Row {
    const char* name;
    bool joinFirst;
    std::string message;
    bool dropped;
    std::string toOther;  // what the joined peer in slot 0 receives
    std::string toSelf;
  };
  const std::string audio(1280, '\x11');
  const std::string cyrillic = "\xd0\x98\xd1\x80\xd0\xb0";
  // Limits are exact and counted in bytes: a name has 1 to 64, audio has 1280, and a picture has
  // at least 5 and begins with FF D8. The kind byte comes on top, so a valid audio message is 1281
  // bytes long. Bytes above 0x7F are allowed in names, control characters are not. Before the join
  // only a name is accepted, and after it a name is refused.
  const Row rows[] = {
      {"name of 64 bytes", false, "N" + std::string(64, 'n'), false,
       Down('N', 1, std::string(64, 'n')), Down('W', 1, "Standup") + Down('N', 0, "peer")},
      {"Cyrillic name", false, "N" + cyrillic, false, Down('N', 1, cyrillic),
       Down('W', 1, "Standup") + Down('N', 0, "peer")},
      {"name of 65 bytes", false, "N" + std::string(65, 'n'), true, "", ""},
      {"empty name", false, "N", true, "", ""},
      {"name with a tab", false, "Na\tb", true, "", ""},
      {"name with a newline", false, "Na\nb", true, "", ""},
      {"audio before the join", false, "A" + audio, true, "", ""},
      {"heartbeat before the join", false, "H", true, "", ""},
      {"second name", true, "Nagain", true, "", ""},
      {"heartbeat", true, "H", false, "", Down('H', 1, "")},
      {"heartbeat with payload", true, "Hx", true, "", ""},
      {"audio of 1280", true, "A" + audio, false, Down('A', 1, audio), ""},
      {"audio of 1279", true, "A" + audio.substr(1), true, "", ""},
      {"audio of 1281", true, "A" + audio + "x", true, "", ""},
      {"picture of 5", true, "V\xFF\xD8xyz", false, Down('V', 1, "\xFF\xD8xyz"), ""},
      {"picture of 4", true, "V\xFF\xD8xy", true, "", ""},
      {"picture without FF D8", true, "V\xFF\xD9xyz", true, "", ""},
      {"camera off", true, "C", false, Down('C', 1, ""), ""},
      {"camera off with payload", true, "Cx", true, "", ""},
      {"unknown kind", true, "Z", true, "", ""},
      {"leave from a client", true, "L", true, "", ""},
      {"welcome from a client", true, "WStandup", true, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Connection& peer = Joined(0, room, 0, "peer");
    Connection& c = Member(1, room, 1);
    // A non-empty displayName is what marks a member as joined. Writing it directly skips the
    // welcome and the name notices, so both queues start empty.
    if (r.joinFirst) strcpy(c.displayName, "me");
    Feed(c, Binary(r.message));
    EXPECT_EQ(c.closing, r.dropped ? 1 : 0);
    EXPECT_EQ(Drain(peer), r.toOther);
    EXPECT_EQ(Drain(c), r.toSelf);
    // The message buffer is emptied whether the message was relayed or its sender dropped.
    EXPECT_EQ(c.msgLen, 0);
  }
}

TEST_F(RelayTest, ReceiversAreTheOtherOpenJoinedMembersOfTheRoom) {
  Room* other = CreateRoom("Elsewhere");
  Connection& s = Joined(4, room, 3, "s");
  Connection& same = Joined(9, room, 0, "same");
  Connection& closing = Joined(2, room, 1, "closing");
  closing.closing = 1;
  // Same slot number as the closing member but in another room, so choosing receivers by slot
  // alone would show up here.
  Connection& elsewhere = Joined(5, other, 1, "elsewhere");
  Feed(s, Binary("A" + std::string(1280, '\x03')));
  EXPECT_EQ(Drain(same), Down('A', 3, std::string(1280, '\x03')));
  EXPECT_EQ(closing.txLen, 0);
  EXPECT_EQ(elsewhere.txLen, 0);
  EXPECT_EQ(s.txLen, 0);
  SendLeaveNotices(s);
  // One binary frame: 0x82 is final plus binary, 2 is the payload length, then the kind and the
  // leaver's slot 3.
  EXPECT_EQ(Drain(same), std::string("\x82\x02L\x03", 4));
  EXPECT_EQ(elsewhere.txLen, 0);
}

// Slots change hands: a record that left the room, or was reused for
// another room, gets nothing; whoever holds the slot now gets everything.
TEST_F(RelayTest, SlotsThatChangeHandsReachTheirNewHolder) {
  Room* other = CreateRoom("Elsewhere");
  Connection& s = Joined(4, room, 0, "s");
  Connection& first = Joined(6, room, 1, "first");
  Connection& gone = Joined(7, room, 2, "gone");
  const std::string audio = Binary("A" + std::string(1280, '\x05'));
  const std::string relayed = Down('A', 0, std::string(1280, '\x05'));
  Feed(s, audio);
  EXPECT_EQ(Drain(first), relayed);
  EXPECT_EQ(Drain(gone), relayed);
  first.closing = 1;                                   // slot 1 freed ...
  Connection& second = Joined(11, room, 1, "second");  // ... and taken by another record
  // Record 7 keeps slot number 2 but in the other room, so a relay that remembered record 7 for
  // slot 2 would send it this room's audio.
  Joined(7, other, 2, "moved");                        // record 7 now lives in another room
  // Clears the per-second frame count by hand, because the fake clock stands still between the
  // messages.
  s.framesThisSecond = 0;
  Feed(s, audio);
  EXPECT_EQ(Drain(second), relayed);
  EXPECT_EQ(first.txLen, 0);
  EXPECT_EQ(gConnections[7].txLen, 0);
  Connection& third = Joined(7, room, 3, "back");  // the reused record returns in slot 3
  s.framesThisSecond = 0;
  Feed(s, audio);
  EXPECT_EQ(Drain(second), relayed);
  EXPECT_EQ(Drain(third), relayed);
}

TEST_F(RelayTest, AReceiverWithAFullQueueIsDroppedAlone) {
  Connection& s = Joined(0, room, 0, "s");
  Connection& slow = Joined(1, room, 1, "slow");
  Connection& fast = Joined(2, room, 2, "fast");
  const std::string audio = Binary("A" + std::string(1280, 'a'));
  int sent = 0;
  // The cap of 400 ends the loop if the slow receiver is never dropped.
  while (!slow.closing && sent < 400) {
    Feed(s, audio);
    // Emptying this queue every time leaves `slow` as the only receiver that fills up.
    Drain(fast);
    s.framesThisSecond = 0;
    ++sent;
  }
  EXPECT_EQ(slow.closing, 1);
  // A relayed audio frame takes 1286 bytes: a 4-byte header, kind, slot and 1280 of sound. 262144
  // / 1286 is 203 whole frames, 261058 bytes, so the 204th doesn't fit and closes the receiver.
  EXPECT_EQ(sent, 262144 / 1286 + 1);
  EXPECT_EQ(fast.closing, 0);
  EXPECT_EQ(s.closing, 0);
}

// Control characters below the space and the characters < > & " ' are refused, as is a title of
// nothing but spaces. Byte 0x7F, UTF-8 and outer spaces around other text pass.
TEST(RoomTitle, Rules) {
  struct Row {
    const char* title;
    bool ok;
  } rows[] = {
      {"Team sync", true},
      {"   ", false},
      {"", false},
      {"a<b", false},
      {"a>b", false},
      {"Q&A", false},
      {"say \"hi\"", false},
      {"Ann's room", false},
      {"tab\there", false},
      {"\x7f", true},
      {"\xd0\x9f\xd1\x80\xd0\xb8", true},
      {"\xf0\x9f\x8e\x89 party", true},
      {" padded ", true},
  };
  for (const Row& r : rows) EXPECT_EQ(CheckRoomTitle(r.title), r.ok) << r.title;
}

TEST(RoomKeys, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  // Different lengths are unequal even when one string is a prefix of the other.
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

using RoomsTest = ServerTest;

TEST_F(RoomsTest, KeysAreHexAndDiffer) {
  char a[kTokenBytes], b[kTokenBytes];
  MakeHexToken(a);
  MakeHexToken(b);
  EXPECT_EQ(IsSessionKey(a), 1);
  EXPECT_EQ(IsSessionKey(b), 1);
  EXPECT_STRNE(a, b);
}

TEST_F(RoomsTest, SixteenRoomsAndReuse) {
  for (int i = 0; i < kMaxRooms; ++i) ASSERT_NE(CreateRoom("r"), nullptr);
  EXPECT_EQ(CreateRoom("one more"), nullptr);
  // With the table full, the ended room's entry is the only free one, so the next room must land
  // there.
  EndRoom(&gRooms[5]);
  EXPECT_EQ(CreateRoom("again"), &gRooms[5]);
}

TEST_F(RoomsTest, ExpiryAndSweep) {
  Room* r = CreateRoom("Timed");
  // A copy, because the lookups after the sweep still need the key whatever the sweep does to the
  // record.
  const std::string key = r->key;
  Connection& m = Joined(0, r, 0, "m");
  Connection& other = Joined(1, r, 1, "o");
  // One second before the end the room is still joinable and the sweep leaves it alone. At exactly
  // kRoomLifetimeSeconds it counts as expired.
  gFakeNow += kRoomLifetimeSeconds - 1;
  EXPECT_EQ(FindRoomForJoin(key.c_str()), r);
  SweepExpiredRooms(gFakeNow);
  EXPECT_EQ(m.closing, 0);
  gFakeNow += 1;
  EXPECT_EQ(FindRoomForJoin(key.c_str()), nullptr);  // not active, still in the table
  EXPECT_EQ(FindRoomForManage(key.c_str()), r);
  SweepExpiredRooms(gFakeNow);
  EXPECT_EQ(m.closing, 1);
  EXPECT_EQ(other.closing, 1);
  EXPECT_EQ(r->expiresAt, 0);
  EXPECT_EQ(FindRoomForManage(key.c_str()), nullptr);
}

TEST_F(RoomsTest, ReplaceKeyKeepsTitleAndExpiry) {
  Room* r = CreateRoom("Keep me");
  // Copied before the change, since ReplaceRoomKey writes the new key into the same record.
  const std::string oldKey = r->key;
  const int64_t expires = r->expiresAt;
  Connection& m = Joined(0, r, 0, "m");
  ReplaceRoomKey(r);
  // Replacing the key also closes the members who came in with the old one.
  EXPECT_EQ(m.closing, 1);
  EXPECT_STREQ(r->title, "Keep me");
  EXPECT_EQ(r->expiresAt, expires);
  EXPECT_NE(oldKey, r->key);
  EXPECT_EQ(FindRoomForJoin(oldKey.c_str()), nullptr);
  EXPECT_EQ(FindRoomForJoin(r->key), r);
}

}  // namespace
}  // namespace orvalen::test
