// The portable window logic against a recording fake shell: the join form's
// checks and call start, the shortcut rules, the commands and their
// conditions, timers and notifications, the layout rectangles and the call
// buttons' captions, and the notice queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call/call_state.h"
#include "call/status_texts.h"
#include "tests/unit/window_fake_shell.h"
#include "ui/window/commands.h"
#include "ui/window/controls.h"
#include "ui/window/join_form.h"
#include "ui/window/notice_queue.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

// 32 lower-case hex digits: the form in which every accepted spelling below must be stored.
constexpr char16_t kGoodKey[] = u"0123456789abcdef0123456789abcdef";

// Makes gtest compare the characters; two raw pointers would be compared by address. Where a test
// compares the pointers themselves, it checks that the very same text constant was passed on. Null
// must not be given here.
std::u16string Str(const char16_t* s) { return s; }

// --- Session key -----------------------------------------------------------

struct KeyCase {
  const char16_t* text;
  int32_t accepted;
  const char16_t* stored;  // the key when accepted
};

// White space, Unicode spaces and line separators included, is dropped and capitals become small
// letters; after that exactly 32 hex digits must be left. Hyphens, quotes and a 0x prefix are not
// stripped but make the key invalid.
TEST(WindowJoinForm, SessionKeyNormalisation) {
  const KeyCase cases[] = {
      {u"0123456789abcdef0123456789abcdef", 1, kGoodKey},
      {u"0123 4567 89ab cdef 0123 4567 89ab cdef", 1, kGoodKey},
      {u"0123456789abcdef0123456789abcdef\n", 1, kGoodKey},
      {u"\r\n  0123456789abcdef\t0123456789abcdef \r\n", 1, kGoodKey},
      {u"\u00a00123456789abcdef\u30000123456789abcdef\u2028", 1, kGoodKey},
      {u"0123456789ABCDEF0123456789ABCDEF", 1, kGoodKey},
      {u"0123456789aBcDeF0123456789AbCdEf", 1, kGoodKey},
      {u"", 0, nullptr},
      {u"   \n", 0, nullptr},
      {u"0123456789abcdef0123456789abcde", 0, nullptr},    // 31 digits
      {u"0123456789abcdef0123456789abcdef0", 0, nullptr},  // 33 digits
      {u"0x0123456789abcdef0123456789abcdef", 0, nullptr},
      {u"0x23456789abcdef0123456789abcdef", 0, nullptr},  // 32 characters with 0x
      {u"01234567-89ab-cdef-0123-456789abcdef", 0, nullptr},
      {u"\"0123456789abcdef0123456789abcdef\"", 0, nullptr},
      {u"'0123456789abcdef0123456789abcdef'", 0, nullptr},
      {u"0123456789abcdef0123456789abcdeg", 0, nullptr},
      {u"\uff10123456789abcdef0123456789abcdef", 0, nullptr},  // full-width zero
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const KeyCase& c = cases[i];
    char16_t key[kSessionKeyChars + 1];
    // Filled with a non-zero pattern, so that the empty key expected after a refusal cannot be a
    // zero that was there before the call.
    std::memset(key, 0x55, sizeof(key));
    EXPECT_EQ(NormaliseSessionKey(c.text, key), c.accepted) << "case " << i;
    if (c.accepted == 1) {
      EXPECT_EQ(Str(key), Str(c.stored));
    } else {
      EXPECT_EQ(key[0], 0);
    }
  }
}

// A 33rd digit is rejected as it is met, even when characters follow that
// would themselves be acceptable.
TEST(WindowJoinForm, SessionKeyRejectedAtThirtyThirdDigit) {
  char16_t key[kSessionKeyChars + 1];
  EXPECT_EQ(NormaliseSessionKey(u"0123456789abcdef0123456789abcdefa   ", key), 0);
  EXPECT_EQ(key[0], 0);
}

// --- Display name ----------------------------------------------------------

TEST(WindowJoinForm, DisplayNameChecks) {
  // The limit counts UTF-8 bytes, not characters. U+4E2D takes three bytes, so 21 of them (63
  // bytes) fit and 22 (66 bytes) do not, while 64 ASCII letters fit exactly and a 65th is too
  // many.
  std::u16string chinese21(21, u'\u4e2d');  // 63 bytes in UTF-8
  std::u16string chinese22(22, u'\u4e2d');  // 66 bytes
  std::u16string chinese32(32, u'\u4e2d');  // 96 bytes
  std::u16string ascii64(64, u'a');
  std::u16string ascii65(65, u'a');
  struct NameCase {
    std::u16string name;
    int32_t accepted;
    // Null where only the answer and the length limit are checked.
    const char* utf8;
  };
  const NameCase cases[] = {
      {u"Ada", 1, "Ada"},
      {u" Ada ", 1, " Ada "},
      {u"   ", 0, nullptr},
      {u"", 0, nullptr},
      {u"\t", 1, "\t"},  // only U+0020 counts as empty
      {u"\u00a0", 1, "\xc2\xa0"},
      {chinese21, 1, nullptr},
      {chinese22, 0, nullptr},
      {chinese32, 0, nullptr},
      {ascii64, 1, nullptr},
      {ascii65, 0, nullptr},
      {u"a\xd800", 0, nullptr},  // unpaired surrogate
      {u"\U0001F600", 1, "\xf0\x9f\x98\x80"},
  };
  for (const NameCase& c : cases) {
    char utf8[kLocalNameBytes + 1];
    // No terminator is left in the buffer, so the string checks below depend on the one
    // ConvertDisplayName writes, for a refused name as well.
    std::memset(utf8, 'x', sizeof(utf8));
    EXPECT_EQ(ConvertDisplayName(c.name.c_str(), utf8), c.accepted) << c.name.size();
    if (c.accepted == 1 && c.utf8 != nullptr) {
      EXPECT_STREQ(utf8, c.utf8);
    }
    if (c.accepted == 1) {
      EXPECT_LE(std::strlen(utf8), kLocalNameBytes);
    } else {
      EXPECT_EQ(utf8[0], 0);
    }
  }
}

// The size given includes the terminator, so 5 leaves room for four units; the result counts the
// units written without it.
TEST(WindowJoinForm, FieldTextIsCutAtCharacterBoundaries) {
  char16_t out[5];
  EXPECT_EQ(Utf8PrefixToUtf16("abcdef", out, 5), 4u);
  EXPECT_EQ(Str(out), u"abcd");
  // Two astral characters need four units; the second does not fit in three.
  EXPECT_EQ(Utf8PrefixToUtf16("a\xf0\x9f\x98\x80\xf0\x9f\x98\x80", out, 5), 3u);
  EXPECT_EQ(Str(out), u"a\U0001F600");
  EXPECT_EQ(Utf8PrefixToUtf16("\xe4\xb8\xad\xe4\xb8\xad", out, 5), 2u);
  EXPECT_EQ(Str(out), u"\u4e2d\u4e2d");
  EXPECT_EQ(Utf8PrefixToUtf16("", out, 5), 0u);
  EXPECT_EQ(out[0], 0);
  // The byte 0xff cannot occur in UTF-8. The whole text is given up: the valid letter before it is
  // not kept, and the result is an empty string.
  EXPECT_EQ(Utf8PrefixToUtf16("a\xff", out, 5), 0u);
  EXPECT_EQ(out[0], 0);
}

// --- SubmitJoinForm --------------------------------------------------------

class WindowFixture : public ::testing::Test {
 protected:
  // The reset leaves gWindowState at 0 x 0; LayoutControls then takes the 1000 x 700 from the fake
  // and places the controls, as later tests expect.
  void SetUp() override {
    ResetWindowFixture(1000, 700, 96);
    LayoutControls();
  }
  // The join form as a successful submit leaves it, then the welcome.
  void JoinAndConnect() {
    SetFieldText(kNameEdit, u"Ada");
    SetFieldText(kKeyEdit, kGoodKey);
    SubmitJoinForm();
    ASSERT_EQ(gWindowState.inCall, 1);
    // The fake starts no call thread, so the welcome is played by setting the flag. The buttons
    // are not refreshed by this; a test that needs them enabled must run a refresh itself.
    gCallState.connected.store(1);
    // Clears what joining posted, so that later checks see only the notices the test itself
    // caused.
    gFake.notices.clear();
  }
  static const char16_t* PostedStatus() {
    // Gives the first status posted, so notices left from an earlier step would hide a newer one.
    // The result is null when no status was posted.
    for (const FakeNotice& n : gFake.notices) {
      if (n.message == WM_CALL_STATUS) return n.text;
    }
    return nullptr;
  }
};

// The key is checked before the name: with both fields empty the message is about the key, and the
// name's message appears only once the key is good.
TEST_F(WindowFixture, SubmitReportsTheKeyFirst) {
  struct SubmitCase {
    const char16_t* name;
    const char16_t* key;
    const char16_t* message;
  };
  const SubmitCase cases[] = {
      {u"", u"", kTextPasteKey},
      {u"", u"not a key", kTextPasteKey},
      {u"Ada", u"0123456789abcdef0123456789abcde", kTextPasteKey},
      {u"   ", kGoodKey, kTextShortName},
      {u"", kGoodKey, kTextShortName},
  };
  for (const SubmitCase& c : cases) {
    // SetUp runs once per test, not once per case; without this reset PostedStatus would find the
    // message of the case before.
    ResetWindowFixture(1000, 700, 96);
    LayoutControls();
    SetFieldText(kNameEdit, c.name);
    SetFieldText(kKeyEdit, c.key);
    SubmitJoinForm();
    EXPECT_EQ(PostedStatus(), c.message);
    EXPECT_EQ(gWindowState.inCall, 0);
    EXPECT_EQ(gFake.callThreadStarts, 0);
    EXPECT_EQ(gFake.timerRunning[kClockTimer], 0);
    // The fields keep their text; the status line shows the posted message.
    EXPECT_EQ(Str(gFake.controls[kNameEdit].text), Str(c.name));
    // A refused form posts its message instead of setting it, so the status line changes only when
    // the notice is delivered.
    DeliverNotices();
    EXPECT_EQ(gWindowState.statusText, c.message);
  }
}

TEST_F(WindowFixture, SubmitStartsTheCall) {
  // Values an earlier call could have left behind. They are set to non-zero so that the zeros
  // checked below must come from the submit.
  gCallState.leaveRequested.store(1);
  gCallState.microphoneOn.store(1);
  gCallState.cameraOn.store(1);
  gWindowState.callClockStart = 1234;
  SetFieldText(kNameEdit, u" Ada ");
  // The key is stored without its spaces and line end and in small letters, while the name keeps
  // its outer spaces.
  SetFieldText(kKeyEdit, u"0123 4567 89AB CDEF 0123 4567 89ab cdef\r\n");
  SubmitJoinForm();

  // "Connecting..." is set directly, unlike the messages of a refused form, so nothing is waiting
  // in the queue.
  EXPECT_TRUE(gFake.notices.empty());
  EXPECT_EQ(Str(gCallState.sessionKey), Str(kGoodKey));
  EXPECT_STREQ(gCallState.localName, " Ada ");
  EXPECT_EQ(gWindowState.inCall, 1);
  EXPECT_EQ(gWindowState.callClockStart, 0u);
  EXPECT_EQ(Str(gWindowState.statusText), u"Connecting...");
  EXPECT_EQ(gCallState.leaveRequested.load(), 0);
  EXPECT_EQ(gCallState.microphoneOn.load(), 0);
  EXPECT_EQ(gCallState.cameraOn.load(), 0);
  EXPECT_EQ(gFake.timerRunning[kClockTimer], 1);
  EXPECT_EQ(gFake.timerPeriod[kClockTimer], kClockTimerMs);
  EXPECT_EQ(gFake.focus, kFitButton);
  EXPECT_EQ(gFake.callThreadStarts, 1);
  // Both loops rely on the order of the ids: the join screen's controls run from kNameEdit to
  // kAdminButton, the call screen's from kCameraButton to kFullScreenButton. A new id has to go
  // into the range of its own screen.
  for (int32_t id = kNameEdit; id <= kAdminButton; ++id) EXPECT_EQ(gFake.controls[id].visible, 0);
  for (int32_t id = kCameraButton; id <= kFullScreenButton; ++id) {
    EXPECT_EQ(gFake.controls[id].visible, 1);
  }
  // Before the welcome the camera and microphone buttons are disabled.
  EXPECT_EQ(gFake.controls[kCameraButton].enabled, 0);
  EXPECT_EQ(gFake.controls[kMicrophoneButton].enabled, 0);
  // Leave works before the welcome too, so that a connection attempt can be given up.
  EXPECT_EQ(gFake.controls[kLeaveButton].enabled, 1);
}

// Name and key are good here, so only the failed thread start can bring the join screen back. The
// clock timer must be off again and the controls of the two screens swapped back.
TEST_F(WindowFixture, ThreadFailureReturnsToTheJoinScreen) {
  gFake.callThreadResult = 0;
  SetFieldText(kNameEdit, u"Ada");
  SetFieldText(kKeyEdit, kGoodKey);
  SubmitJoinForm();
  EXPECT_EQ(gWindowState.inCall, 0);
  EXPECT_EQ(Str(gWindowState.statusText), u"Unable to start connection");
  EXPECT_TRUE(gFake.notices.empty());  // set directly, not posted
  EXPECT_EQ(gFake.timerRunning[kClockTimer], 0);
  EXPECT_EQ(gFake.controls[kNameEdit].visible, 1);
  EXPECT_EQ(gFake.controls[kLeaveButton].visible, 0);
}

// --- Shortcuts -------------------------------------------------------------

TEST(WindowShortcuts, Table) {
  using K = ShortcutKey;
  using A = ShortcutAction;
  struct ShortcutCase {
    // The values after the key are, in order: Ctrl held, auto-repeat, focus on "Room admin", Alt
    // held.
    KeyDown key;
    int32_t inCall;
    int32_t fullScreen;
    A action;
    // The id of the control whose command runs: 5 for Ctrl+E, 6 for Ctrl+D, 9 for F11 and for
    // Escape in full screen; 0 when the action is not kCommand.
    int32_t command;
  };
  // kNone leaves the key to others, while kSwallow uses it up without doing anything. Auto-repeats
  // of the toggling keys are swallowed, since a held F11 would otherwise switch full screen on and
  // off over and over.
  const ShortcutCase cases[] = {
      // Join screen: Enter submits, repeats included, except on "Room admin".
      {{K::kReturn, 0, 0, 0, 0}, 0, 0, A::kSubmitJoin, 0},
      {{K::kReturn, 0, 1, 0, 0}, 0, 0, A::kSubmitJoin, 0},
      {{K::kReturn, 1, 0, 0, 0}, 0, 0, A::kSubmitJoin, 0},
      {{K::kReturn, 0, 0, 1, 0}, 0, 0, A::kNone, 0},
      {{K::kF11, 0, 0, 0, 0}, 0, 0, A::kNone, 0},
      {{K::kD, 1, 0, 0, 0}, 0, 0, A::kNone, 0},
      {{K::kE, 1, 0, 0, 0}, 0, 0, A::kNone, 0},
      // Call screen.
      {{K::kReturn, 0, 0, 0, 0}, 1, 0, A::kNone, 0},
      {{K::kF11, 0, 0, 0, 0}, 1, 0, A::kCommand, 9},
      {{K::kF11, 1, 0, 0, 0}, 1, 0, A::kCommand, 9},  // before Ctrl
      {{K::kF11, 0, 0, 0, 0}, 1, 1, A::kCommand, 9},
      {{K::kF11, 0, 1, 0, 0}, 1, 0, A::kSwallow, 0},
      {{K::kEscape, 0, 0, 0, 0}, 1, 0, A::kNone, 0},
      {{K::kEscape, 0, 0, 0, 0}, 1, 1, A::kCommand, 9},
      {{K::kEscape, 1, 0, 0, 0}, 1, 1, A::kCommand, 9},
      {{K::kEscape, 0, 1, 0, 0}, 1, 1, A::kSwallow, 0},
      {{K::kD, 1, 0, 0, 0}, 1, 0, A::kCommand, 6},
      {{K::kD, 1, 1, 0, 0}, 1, 0, A::kSwallow, 0},
      {{K::kD, 0, 0, 0, 0}, 1, 0, A::kNone, 0},
      {{K::kE, 1, 0, 0, 0}, 1, 0, A::kCommand, 5},
      {{K::kE, 1, 0, 0, 0}, 1, 1, A::kCommand, 5},
      {{K::kE, 1, 1, 0, 0}, 1, 0, A::kSwallow, 0},
      {{K::kE, 0, 0, 0, 0}, 1, 0, A::kNone, 0},
      {{K::kOther, 1, 0, 0, 0}, 1, 0, A::kNone, 0},
      // Alt without Ctrl makes a system key-down: no shortcut on either
      // screen. With Ctrl too (AltGr on many layouts) the keys count.
      {{K::kReturn, 0, 0, 0, 1}, 0, 0, A::kNone, 0},
      {{K::kF11, 0, 0, 0, 1}, 1, 0, A::kNone, 0},
      {{K::kEscape, 0, 0, 0, 1}, 1, 1, A::kNone, 0},
      {{K::kD, 1, 0, 0, 1}, 1, 0, A::kCommand, 6},
      {{K::kF11, 1, 0, 0, 1}, 1, 0, A::kCommand, 9},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const ShortcutCase& c = cases[i];
    const Shortcut s = ShortcutForKey(c.key, c.inCall, c.fullScreen);
    EXPECT_EQ(s.action, c.action) << "case " << i;
    EXPECT_EQ(s.command, c.command) << "case " << i;
  }
}

// Holding Ctrl+D: the first key-down toggles, the repeats do nothing.
TEST_F(WindowFixture, HeldCtrlDTogglesOnce) {
  JoinAndConnect();
  // The result 1 says that the key was used; the repeats below give 1 as well, although they run
  // no command.
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kD, 1, 0, 0, 0}), 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(HandleShortcutKey({ShortcutKey::kD, 1, 1, 0, 0}), 1);
  EXPECT_EQ(gCallState.microphoneOn.load(), 1);
  EXPECT_EQ(Str(gWindowState.statusText), u"Microphone on");
}

TEST_F(WindowFixture, EnterOnRoomAdminDoesNotSubmit) {
  SetFieldText(kNameEdit, u"Ada");
  SetFieldText(kKeyEdit, kGoodKey);
  // The fields are already good, so only the focus flag differs between this press and the one
  // below. The result 0 leaves Enter to the focused button.
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kReturn, 0, 0, 1, 0}), 0);
  EXPECT_EQ(gWindowState.inCall, 0);
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kReturn, 0, 0, 0, 0}), 1);
  EXPECT_EQ(gWindowState.inCall, 1);
}

// --- Commands --------------------------------------------------------------

TEST_F(WindowFixture, EveryCommandRestartsTheStatusTimerAndRefreshes) {
  for (int32_t id : {0, 3, 5, 6, 8, 42}) {
    gFake.notices.clear();
    // Cleared in each round, so that a running timer must have been started by this command and
    // not by the one before.
    gFake.timerRunning[kStatusTimer] = 0;
    HandleCommand(id);
    EXPECT_EQ(gFake.timerRunning[kStatusTimer], 1) << id;
    EXPECT_EQ(gFake.timerPeriod[kStatusTimer], kCommandStatusMs) << id;
    ASSERT_FALSE(gFake.notices.empty()) << id;
    // The refresh has to be the last notice, so that it shows the state the command left behind.
    EXPECT_EQ(gFake.notices.back().message, WM_CALL_CHANGED) << id;
  }
}

// Camera and microphone outside a connection or while leaving change nothing,
// not even the status line.
TEST_F(WindowFixture, SwitchesNeedAConnection) {
  SetFieldText(kNameEdit, u"Ada");
  SetFieldText(kKeyEdit, kGoodKey);
  // From here the window is in a call, but connected is still 0; this must be enough to refuse
  // both switches.
  SubmitJoinForm();  // before the welcome
  for (int32_t id : {kCameraButton, kMicrophoneButton}) {
    HandleCommand(id);
    EXPECT_EQ(gCallState.cameraOn.load(), 0);
    EXPECT_EQ(gCallState.microphoneOn.load(), 0);
    EXPECT_EQ(gCallState.changeCounter.load(), 0);
    EXPECT_EQ(Str(gWindowState.statusText), u"Connecting...");
  }
  // Now connected is 1, so in the checks below it is the leave request that blocks the camera.
  gCallState.connected.store(1);
  HandleCommand(kLeaveButton);
  EXPECT_EQ(Str(gWindowState.statusText), u"Leaving...");
  // Blanked so that any text written by the refused Ctrl+E would show.
  gWindowState.statusText = u"";
  // The shortcut is used up although its command changes nothing: the key rules look at the
  // screen, not at the connection.
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kE, 1, 0, 0, 0}), 1);
  EXPECT_EQ(gCallState.cameraOn.load(), 0);
  EXPECT_EQ(Str(gWindowState.statusText), u"");
  // The posted WM_CALL_CHANGED refreshes the buttons, which must be disabled while leaving even
  // though connected is still 1.
  DeliverNotices();
  EXPECT_EQ(gFake.controls[kCameraButton].enabled, 0);
  EXPECT_EQ(gFake.controls[kMicrophoneButton].enabled, 0);
}

TEST_F(WindowFixture, CameraSwitchDropsThePictureInFlight) {
  JoinAndConnect();
  // One picture on show in the preview and one waiting as a JPEG. Both must go with the switch, or
  // an old picture could outlast it.
  gCallState.slots[kPreviewSlot].hasVideo = 1;
  gCallState.pendingJpegLength = 900;
  HandleCommand(kCameraButton);
  EXPECT_EQ(gCallState.cameraOn.load(), 1);
  EXPECT_EQ(gCallState.changeCounter.load(), 1);
  EXPECT_EQ(gCallState.slots[kPreviewSlot].hasVideo, 0);
  EXPECT_EQ(gCallState.pendingJpegLength, 0);
  EXPECT_EQ(Str(gWindowState.statusText), u"Camera on");
  DeliverNotices();
  EXPECT_EQ(Str(gFake.controls[kCameraButton].text), u"Stop video");
  HandleCommand(kCameraButton);
  EXPECT_EQ(gCallState.cameraOn.load(), 0);
  // The counter goes up by one for each switch, off as well as on: 0, then 1, then 2.
  EXPECT_EQ(gCallState.changeCounter.load(), 2);
  EXPECT_EQ(Str(gWindowState.statusText), u"Camera off");
  // Two presses: the first turns the microphone on, the second off again, which gives "Muted".
  HandleCommand(kMicrophoneButton);
  HandleCommand(kMicrophoneButton);
  EXPECT_EQ(Str(gWindowState.statusText), u"Muted");
  EXPECT_EQ(gCallState.microphoneOn.load(), 0);
}

TEST_F(WindowFixture, LeaveClearsTheSwitches) {
  JoinAndConnect();
  // Both are switched on first, so the zeros below are the work of the leave command.
  HandleCommand(kCameraButton);
  HandleCommand(kMicrophoneButton);
  HandleCommand(kLeaveButton);
  EXPECT_EQ(gCallState.leaveRequested.load(), 1);
  EXPECT_EQ(gCallState.cameraOn.load(), 0);
  EXPECT_EQ(gCallState.microphoneOn.load(), 0);
  EXPECT_EQ(Str(gWindowState.statusText), u"Leaving...");
}

TEST_F(WindowFixture, FitAndFullScreenToggle) {
  // The command itself checks for a call, apart from the key rules; the F11 below is already
  // turned away by those and gives 0.
  HandleCommand(kFullScreenButton);  // join screen: nothing
  EXPECT_EQ(gWindowState.fullScreen, 0);
  EXPECT_EQ(gFake.enterFullScreen, 0);
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kF11, 0, 0, 0, 0}), 0);
  EXPECT_EQ(gWindowState.fullScreen, 0);

  JoinAndConnect();
  HandleCommand(kFitButton);
  EXPECT_EQ(gWindowState.fitVideo, 1);
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kF11, 0, 0, 0, 0}), 1);
  EXPECT_EQ(gWindowState.fullScreen, 1);
  EXPECT_EQ(gFake.enterFullScreen, 1);
  // Read before any notice is delivered: this caption changes together with full screen and does
  // not wait for the refresh.
  EXPECT_EQ(Str(gFake.controls[kFullScreenButton].text), u"Restore");
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kEscape, 0, 0, 0, 0}), 1);
  EXPECT_EQ(gWindowState.fullScreen, 0);
  EXPECT_EQ(gFake.leaveFullScreen, 1);
  EXPECT_EQ(Str(gFake.controls[kFullScreenButton].text), u"Full screen");
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kEscape, 0, 0, 0, 0}), 0);  // windowed: not a shortcut
  EXPECT_EQ(gFake.enterFullScreen, 1);
  DeliverNotices();
  // A caption names what the next press does: with fitVideo at 1 the button offers "Fill".
  EXPECT_EQ(Str(gFake.controls[kFitButton].text), u"Fill");
}

// Full screen left by the window manager or the user some other way: the
// state, the caption and the next F11 follow the window.
TEST_F(WindowFixture, FullScreenFollowsTheWindow) {
  JoinAndConnect();
  HandleFullScreenStateChanged(0);  // windowed and known so: nothing
  EXPECT_EQ(gFake.leaveFullScreen, 0);
  HandleCommand(kFullScreenButton);
  // The window manager's answer to the request just made. The state already agrees, so the count
  // of entries must stay at 1.
  HandleFullScreenStateChanged(1);  // the window manager confirms it
  EXPECT_EQ(gWindowState.fullScreen, 1);
  EXPECT_EQ(gFake.enterFullScreen, 1);

  // This time the state still says full screen while the window is not, so the state, the
  // placement and the caption all have to be brought up to date.
  HandleFullScreenStateChanged(0);  // left through the window manager
  EXPECT_EQ(gWindowState.fullScreen, 0);
  EXPECT_EQ(gFake.leaveFullScreen, 1) << "the earlier place comes back";
  EXPECT_EQ(Str(gFake.controls[kFullScreenButton].text), u"Full screen");
  HandleFullScreenStateChanged(0);  // told again: nothing more
  EXPECT_EQ(gFake.leaveFullScreen, 1);
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kEscape, 0, 0, 0, 0}), 0) << "windowed now";

  // One F11 enters full screen again.
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kF11, 0, 0, 0, 0}), 1);
  // Had the state stayed at full screen, this F11 would have left it instead, and a second press
  // would have been needed.
  EXPECT_EQ(gWindowState.fullScreen, 1);
  EXPECT_EQ(gFake.enterFullScreen, 2);
  EXPECT_EQ(Str(gFake.controls[kFullScreenButton].text), u"Restore");
}

TEST(WindowButtonKeys, Table) {
  using E = ButtonKeyEffect;
  using K = ButtonKey;
  // Hides the KeyCase of the session key tests inside this test. Here pressed says whether Space
  // is already holding the button down, and down and up are the effects of a key-down and a key-up
  // in that state.
  struct KeyCase {
    K key;
    int32_t pressed;
    E down;
    E up;
  };
  const KeyCase cases[] = {
      {K::kSpace, 0, E::kPress, E::kNone},     // press, nothing to release
      {K::kSpace, 1, E::kConsume, E::kClick},  // auto-repeat; release clicks
      {K::kReturn, 0, E::kDefault, E::kNone},  // never a click
      {K::kReturn, 1, E::kDefault, E::kNone}, {K::kOther, 0, E::kNone, E::kNone},
      {K::kOther, 1, E::kNone, E::kNone},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(ButtonKeyDown(c.key, c.pressed), c.down)
        << static_cast<int>(c.key) << " pressed " << c.pressed;
    EXPECT_EQ(ButtonKeyUp(c.key, c.pressed), c.up)
        << static_cast<int>(c.key) << " pressed " << c.pressed;
  }
}

// After joining, "Fit" has the focus. Enter on it, also held down, runs no
// command (only the rules after every command); Space held down and let go
// clicks it once.
TEST_F(WindowFixture, KeysOnAFocusedButton) {
  JoinAndConnect();
  // Earlier commands may have started the timer, so only the difference is checked.
  const int32_t timerStarts = gFake.timerStarts[kStatusTimer];
  for (int i = 0; i < 25; ++i) {
    // A key-down of Enter gives kDefault each time: the status timer starts again, 25 times in
    // all, but no button command runs.
    RunButtonKeyEffect(kFitButton, ButtonKeyDown(ButtonKey::kReturn, 0));
  }
  EXPECT_EQ(gWindowState.fitVideo, 0) << "Enter switched Fit";
  EXPECT_EQ(gFake.timerStarts[kStatusTimer], timerStarts + 25);
  EXPECT_EQ(gFake.openedUrl, nullptr);
  RunButtonKeyEffect(kAdminButton, ButtonKeyDown(ButtonKey::kReturn, 0));
  EXPECT_EQ(gFake.openedUrl, nullptr) << "Enter on Room admin opened the browser";

  // The key functions keep no state, so the caller has to. The first key-down gives kPress and
  // sets this to 1; the other 24 then give kConsume.
  int32_t pressed = 0;
  for (int i = 0; i < 25; ++i) {  // the first key-down, then auto-repeat
    const ButtonKeyEffect e = ButtonKeyDown(ButtonKey::kSpace, pressed);
    if (e == ButtonKeyEffect::kPress) pressed = 1;
    RunButtonKeyEffect(kFitButton, e);
  }
  EXPECT_EQ(gWindowState.fitVideo, 0) << "Space clicks on release only";
  // With pressed at 1 the release gives kClick, and fitVideo goes from 0 to 1.
  RunButtonKeyEffect(kFitButton, ButtonKeyUp(ButtonKey::kSpace, pressed));
  EXPECT_EQ(gWindowState.fitVideo, 1);
  // Fit is a toggle, so a second click here would set it back to 0 and be seen below.
  RunButtonKeyEffect(kFitButton, ButtonKeyUp(ButtonKey::kSpace, 0));  // a stray release
  EXPECT_EQ(gWindowState.fitVideo, 1);
}

TEST(WindowCommands, AdminPage) {
  EXPECT_STREQ(AdminPageUrl(8080), "http://127.0.0.1:8080/admin");
  // Port 0 gives a public address instead of the local one. Only its scheme and its last six
  // characters are checked, so the host may change without touching this test.
  const std::string publicUrl = AdminPageUrl(0);
  EXPECT_EQ(publicUrl.rfind("https://", 0), 0u);
  EXPECT_EQ(publicUrl.substr(publicUrl.size() - 6), "/admin");
}

TEST_F(WindowFixture, RoomAdminOpensTheLocalDashboard) {
  gCallState.serverPort = 8080;
  HandleCommand(kAdminButton);
  EXPECT_STREQ(gFake.openedUrl, "http://127.0.0.1:8080/admin");
}

// --- Timers and notifications ----------------------------------------------

TEST_F(WindowFixture, StatusOnTheJoinScreenStays) {
  // Outside a call no timer is started, so a message such as a refused key stays until something
  // replaces it.
  HandleCallStatus(kTextInvalidKey);
  EXPECT_EQ(gWindowState.statusText, kTextInvalidKey);
  EXPECT_EQ(gFake.timerRunning[kStatusTimer], 0);
  HandleTimer(kStatusTimer);  // a command's timer running out on the join screen
  EXPECT_EQ(gWindowState.statusText, kTextInvalidKey);
}

TEST_F(WindowFixture, StatusInACallIsClearedOnlyWhileConnected) {
  JoinAndConnect();
  HandleCallStatus(kTextSpeakerUnavailable);
  EXPECT_EQ(gFake.timerRunning[kStatusTimer], 1);
  EXPECT_EQ(gFake.timerPeriod[kStatusTimer], kWorkerStatusMs);
  const int32_t repaints = gFake.repaints;
  // The fake's timers never run out by themselves; calling HandleTimer plays the expiry. For this
  // timer it clears the text, stops the timer and repaints.
  HandleTimer(kStatusTimer);
  EXPECT_EQ(Str(gWindowState.statusText), u"");
  EXPECT_EQ(gFake.timerRunning[kStatusTimer], 0);
  EXPECT_GT(gFake.repaints, repaints);

  // Without a connection the expiry must leave the text alone: "reconnecting" has to stay for as
  // long as it is true.
  gCallState.connected.store(0);
  HandleCallStatus(kTextReconnecting);
  HandleTimer(kStatusTimer);
  EXPECT_EQ(gWindowState.statusText, kTextReconnecting);
}

TEST_F(WindowFixture, ClockTimerRepaints) {
  JoinAndConnect();
  const int32_t repaints = gFake.repaints;
  HandleTimer(kClockTimer);
  // Exactly one repaint for each tick, and unlike the status timer this one goes on running.
  EXPECT_EQ(gFake.repaints, repaints + 1);
  EXPECT_EQ(gFake.timerRunning[kClockTimer], 1);
}

TEST_F(WindowFixture, CallOverInFullScreenRestoresFirst) {
  JoinAndConnect();
  HandleCommand(kFullScreenButton);
  ASSERT_EQ(gWindowState.fullScreen, 1);
  // The last message comes before the end of the call and must still be on the join screen
  // afterwards.
  HandleCallStatus(kTextCallEnded);
  HandleCallOver();
  EXPECT_EQ(gFake.leaveFullScreen, 1);
  // The fake noted inCall when the placement was restored: 1 means that full screen was left first
  // and the call state cleared after it.
  EXPECT_EQ(gFake.inCallAtLeave, 1);
  EXPECT_EQ(gWindowState.fullScreen, 0);
  EXPECT_EQ(gWindowState.inCall, 0);
  EXPECT_EQ(gFake.timerRunning[kClockTimer], 0);
  // The full screen command had started this timer, so ending the call has to stop it.
  EXPECT_EQ(gFake.timerRunning[kStatusTimer], 0);
  EXPECT_EQ(gFake.focus, kKeyEdit);
  EXPECT_EQ(gWindowState.statusText, kTextCallEnded);
  EXPECT_EQ(gFake.controls[kKeyEdit].visible, 1);
  EXPECT_EQ(gFake.controls[kFitButton].visible, 0);
}

TEST_F(WindowFixture, CallChangedOnlyRefreshesInACall) {
  // On the join screen the notice must leave the call buttons alone, so no caption is set.
  HandleWindowNotice(WM_CALL_CHANGED, nullptr);
  EXPECT_EQ(gFake.controls[kCameraButton].textSets, 0);
  JoinAndConnect();
  // The buttons were last refreshed before connected became 1. The notice below must enable them
  // without setting a caption that has not changed.
  const int32_t sets = gFake.controls[kCameraButton].textSets;
  HandleWindowNotice(WM_CALL_CHANGED, nullptr);
  EXPECT_EQ(gFake.controls[kCameraButton].enabled, 1);
  EXPECT_EQ(gFake.controls[kMicrophoneButton].enabled, 1);
  EXPECT_EQ(gFake.controls[kCameraButton].textSets, sets);
}

TEST_F(WindowFixture, UnchangedCaptionsAreNotSetAgain) {
  JoinAndConnect();
  // One refresh first, so that the change to connected is already shown before the counts are
  // taken.
  HandleCallChanged();
  int32_t sets[kControlSlots];
  int32_t enables[kControlSlots];
  for (int32_t id = 0; id < kControlSlots; ++id) {
    sets[id] = gFake.controls[id].textSets;
    enables[id] = gFake.controls[id].enableSets;
  }
  for (int i = 0; i < 12; ++i) HandleCallChanged();
  for (int32_t id = 0; id < kControlSlots; ++id) {
    EXPECT_EQ(gFake.controls[id].textSets, sets[id]);
    EXPECT_EQ(gFake.controls[id].enableSets, enables[id]);
  }
  gCallState.microphoneOn.store(1);
  // The first refresh sets the new caption and the second finds it in place, so the count rises by
  // one and not by two.
  HandleCallChanged();
  HandleCallChanged();
  EXPECT_EQ(gFake.controls[kMicrophoneButton].textSets, sets[kMicrophoneButton] + 1);
  EXPECT_EQ(Str(gFake.controls[kMicrophoneButton].text), u"Mute");
}

TEST_F(WindowFixture, DestroyAsksTheCallToEnd) {
  JoinAndConnect();
  HandleWindowDestroyed();
  // Closing the window only raises the request here; this test does not wait for the call to end.
  EXPECT_EQ(gCallState.leaveRequested.load(), 1);
}

// --- Layout ----------------------------------------------------------------

bool SameRect(ControlRect a, ControlRect b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(WindowLayout, JoinControls) {
  // Card (263, 146)-(737, 554) in 1000 x 700, x0 = 295.
  EXPECT_TRUE(SameRect(JoinControlRect(kNameEdit, 1000, 700, 96), {308, 285, 384, 24}));
  // Both fields have the same left edge and width; the key field lies 82 pixels below the name
  // field.
  EXPECT_TRUE(SameRect(JoinControlRect(kKeyEdit, 1000, 700, 96), {308, 367, 384, 24}));
  // The buttons fill the row between the card's 32-pixel margins: 295 + 241 is 536, a gap of 10
  // leads to 546, and 546 + 159 is 705, which is 737 - 32.
  EXPECT_TRUE(SameRect(JoinControlRect(kJoinButton, 1000, 700, 96), {295, 435, 241, 46}));
  EXPECT_TRUE(SameRect(JoinControlRect(kAdminButton, 1000, 700, 96), {546, 435, 159, 46}));
  // 144 dpi, 1380 x 960: card 711 x 612 at (334, 174), x0 = 382.
  EXPECT_TRUE(SameRect(JoinControlRect(kNameEdit, 1380, 960, 144), {402, 383, 576, 36}));
  // Lengths grow by 144 / 96 = 1.5 and halves go up: 159 becomes 238.5 and so 239, and 46 becomes
  // 69.
  EXPECT_TRUE(SameRect(JoinControlRect(kAdminButton, 1380, 960, 144), {759, 608, 239, 69}));
  // A client area smaller than the card: controls start left of and above it.
  const ControlRect small = JoinControlRect(kJoinButton, 400, 300, 96);
  // The 474 x 408 card is still centred: (400 - 474) / 2 is -37 and (300 - 408) / 2 is -54. The
  // offsets 32 and 289 inside the card are the same as at 1000 x 700.
  EXPECT_EQ(small.x, -37 + 32);
  EXPECT_EQ(small.y, -54 + 289);
}

TEST(WindowLayout, CallButtons) {
  struct ButtonCase {
    int32_t id;
    ControlRect rect;
  };
  // 1000 wide at 96 dpi: the bar is 626 wide from x = 187.
  const ButtonCase wide[] = {
      {kMicrophoneButton, {195, 21, 116, 40}}, {kCameraButton, {317, 21, 128, 40}},
      {kFitButton, {451, 21, 105, 40}},        {kFullScreenButton, {562, 21, 143, 40}},
      {kLeaveButton, {711, 21, 94, 40}},
  };
  // The widths add up to 586; four gaps of 6 and a margin of 8 at each end make 626. Centred in
  // 1000 that starts at 187, so the first button is at 195 and the next at 195 + 116 + 6 = 317.
  for (const ButtonCase& c : wide) {
    EXPECT_TRUE(SameRect(CallButtonRect(c.id, 1000, 96), c.rect)) << c.id;
  }
  // 704 wide: narrow set 83, 100, 60, 101, 74; the bar is 458 wide from 123.
  const ButtonCase narrow[] = {
      {kMicrophoneButton, {131, 21, 83, 40}}, {kCameraButton, {220, 21, 100, 40}},
      {kFitButton, {326, 21, 60, 40}},        {kFullScreenButton, {392, 21, 101, 40}},
      {kLeaveButton, {499, 21, 74, 40}},
  };
  // The same sum with the narrow widths: 418 + 24 + 16 = 458, and (704 - 458) / 2 = 123, which
  // puts the first button at 131.
  for (const ButtonCase& c : narrow) {
    EXPECT_TRUE(SameRect(CallButtonRect(c.id, 704, 96), c.rect)) << c.id;
  }
  // One pixel more than the 704 above already gives the wide set, so the limit lies exactly
  // between the two.
  EXPECT_EQ(CallButtonRect(kMicrophoneButton, 705, 96).width, 116);
  // 144 dpi: the wide set starts at s(705) = 1058.
  EXPECT_EQ(CallButtonRect(kMicrophoneButton, 1057, 144).width, 125);  // s(83)
  EXPECT_EQ(CallButtonRect(kMicrophoneButton, 1058, 144).width, 174);  // s(116)
  EXPECT_EQ(CallButtonRect(kMicrophoneButton, 1058, 144).height, 60);
}

TEST(WindowLayout, SizeLimits) {
  EXPECT_TRUE(SameRect(MinTrackSize(96), {0, 0, 560, 515}));
  // The height of 515 becomes 772.5 and goes up to 773.
  EXPECT_TRUE(SameRect(MinTrackSize(144), {0, 0, 840, 773}));
  // A DPI of 0 is treated as 96.
  EXPECT_TRUE(SameRect(MinTrackSize(0), {0, 0, 560, 515}));
  EXPECT_TRUE(SameRect(DefaultWindowSize(96), {0, 0, 920, 640}));
  EXPECT_TRUE(SameRect(DefaultWindowSize(144), {0, 0, 1380, 960}));
}

TEST_F(WindowFixture, MinimisedWindowKeepsItsLayout) {
  EXPECT_EQ(gWindowState.clientWidth, 1000);
  gFake.clientWidth = 0;
  gFake.clientHeight = 0;
  // A marker no layout would give: if LayoutControls placed the field while minimised, it would be
  // overwritten.
  gFake.controls[kNameEdit].rect = {-1, -1, -1, -1};
  LayoutControls();
  EXPECT_EQ(gWindowState.clientWidth, 1000);
  EXPECT_EQ(gWindowState.clientHeight, 700);
  EXPECT_EQ(gFake.controls[kNameEdit].rect.x, -1);
  // With a real size again the same call lays the controls out anew.
  gFake.clientWidth = 1200;
  gFake.clientHeight = 800;
  LayoutControls();
  EXPECT_TRUE(SameRect(gFake.controls[kNameEdit].rect, JoinControlRect(kNameEdit, 1200, 800, 96)));
}

// --- Notice queue ----------------------------------------------------------

TEST(WindowNotices, OrderMergeAndOverflow) {
  static NoticeQueue queue;  // large: static storage
  WindowNotice n;
  EXPECT_EQ(PopNotice(&queue, &n), 0);
  ASSERT_EQ(PushNotice(&queue, WM_CALL_STATUS, kTextConnected), 1);
  ASSERT_EQ(PushNotice(&queue, WM_CALL_CHANGED, nullptr), 1);
  // A refresh directly behind a waiting one adds nothing to the queue, but the push still reports
  // success.
  ASSERT_EQ(PushNotice(&queue, WM_CALL_CHANGED, nullptr), 1);  // merged
  ASSERT_EQ(PushNotice(&queue, WM_CALL_STATUS, kTextCallEnded), 1);
  // This one is kept, since a status stands between it and the earlier refresh. Six pushes thus
  // give the five notices expected below.
  ASSERT_EQ(PushNotice(&queue, WM_CALL_CHANGED, nullptr), 1);
  ASSERT_EQ(PushNotice(&queue, WM_CALL_OVER, nullptr), 1);
  const uint32_t expected[] = {WM_CALL_STATUS, WM_CALL_CHANGED, WM_CALL_STATUS, WM_CALL_CHANGED,
                               WM_CALL_OVER};
  for (uint32_t m : expected) {
    ASSERT_EQ(PopNotice(&queue, &n), 1);
    EXPECT_EQ(n.message, m);
  }
  EXPECT_EQ(PopNotice(&queue, &n), 0);

  // Full ring: the newest notice is lost, the queued ones stay in order.
  for (int32_t i = 0; i < kNoticeQueueSlots; ++i) {
    // Two texts in turn, so that the pops below would show a lost or swapped notice. All
    // kNoticeQueueSlots places can be filled.
    ASSERT_EQ(PushNotice(&queue, WM_CALL_STATUS, i % 2 == 0 ? kTextConnected : kTextRoomFull), 1);
  }
  // A full queue refuses even the notice that ends the call. The caller learns it from the result
  // 0, and dropped counts it.
  EXPECT_EQ(PushNotice(&queue, WM_CALL_OVER, nullptr), 0);
  EXPECT_EQ(queue.dropped, 1u);
  for (int32_t i = 0; i < kNoticeQueueSlots; ++i) {
    ASSERT_EQ(PopNotice(&queue, &n), 1);
    // Compares the pointers: the queue hands back the very text constant that was pushed.
    EXPECT_EQ(n.text, i % 2 == 0 ? kTextConnected : kTextRoomFull);
  }
  EXPECT_EQ(PopNotice(&queue, &n), 0);
}

}  // namespace
}  // namespace orvalen
