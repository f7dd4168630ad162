// The window's accessible description against the recording fake shell: the
// role, name, states and description of every element in each screen state,
// the tiles' names and places, which status texts the live region announces,
// and that a sync publishes only what changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call/call_state.h"
#include "call/status_texts.h"
#include "tests/unit/window_fake_shell.h"
#include "ui/render/layout.h"
#include "ui/window/accessibility.h"
#include "ui/window/commands.h"
#include "ui/window/controls.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

constexpr char16_t kGoodKey[] = u"0123456789abcdef0123456789abcdef";

std::u16string Str(const char16_t* s) { return s; }

void SetSlot(int32_t slot, const char16_t* name, int32_t hasVideo) {
  size_t n = 0;
  for (; name[n] != 0; ++n) gCallState.slots[slot].name[n] = name[n];
  gCallState.slots[slot].name[n] = 0;
  gCallState.slots[slot].hasVideo = hasVideo;
}

void SetTitle(const char16_t* title) {
  size_t n = 0;
  for (; title[n] != 0; ++n) gCallState.roomTitle[n] = title[n];
  gCallState.roomTitle[n] = 0;
}

// --- The description, state by state --------------------------------------

struct ScreenState {
  int32_t inCall;
  int32_t connected;
  int32_t leaving;
  int32_t microphoneOn;
  int32_t cameraOn;
  const char16_t* statusText;
};

constexpr ScreenState kJoinQuiet = {0, 0, 0, 0, 0, u""};
constexpr ScreenState kJoinRefused = {0, 0, 0, 0, 0, u"Enter a short display name."};
constexpr ScreenState kCallBeforeWelcome = {1, 0, 0, 0, 0, u"Connecting..."};
constexpr ScreenState kCallLive = {1, 1, 0, 1, 1, u""};
constexpr ScreenState kCallLeaving = {1, 1, 1, 0, 0, u"Leaving..."};

struct ElementCase {
  const ScreenState* state;
  int32_t element;
  AccessibleRole role;
  int32_t shown;
  int32_t enabled;
  int32_t toggled;
  const char16_t* name;
};

class AccessibleDescription : public ::testing::Test {
 protected:
  void SetUp() override { ResetWindowFixture(1280, 720, 96); }

  // Describes the window in `state` with the captions the buttons carry then.
  void Describe(const ScreenState& state) {
    gWindowState.inCall = state.inCall;
    gWindowState.statusText = state.statusText;
    gCallState.connected.store(state.connected);
    gCallState.leaveRequested.store(state.leaving);
    gCallState.microphoneOn.store(state.microphoneOn);
    gCallState.cameraOn.store(state.cameraOn);
    const char16_t* captions[kControlSlots] = {};
    for (int32_t id = kJoinButton; id < kControlSlots; ++id) captions[id] = WantedCaption(id);
    gWindowState.clientWidth = 1280;
    gWindowState.clientHeight = 720;
    DescribeWindow(gWindowState, gCallState, captions, &window_);
  }

  AccessibleWindow window_;
};

TEST_F(AccessibleDescription, EveryElementInEachScreen) {
  using R = AccessibleRole;
  const ElementCase cases[] = {
      // Join screen: the fields named after their labels, the buttons after
      // their captions, the call's elements out of the tree.
      {&kJoinQuiet, kNameEdit, R::kTextField, 1, 1, 0, u"Display name"},
      {&kJoinQuiet, kKeyEdit, R::kTextField, 1, 1, 0, u"Session key"},
      {&kJoinQuiet, kJoinButton, R::kButton, 1, 1, 0, u"Join room"},
      {&kJoinQuiet, kAdminButton, R::kButton, 1, 1, 0, u"Room admin"},
      {&kJoinQuiet, kCameraButton, R::kToggleButton, 0, 0, 0, u"Start video"},
      {&kJoinQuiet, kMicrophoneButton, R::kToggleButton, 0, 0, 0, u"Unmute"},
      {&kJoinQuiet, kLeaveButton, R::kButton, 0, 1, 0, u"Leave"},
      {&kJoinQuiet, kStatusElement, R::kStatus, 1, 1, 0, kTextJoinHint},
      {&kJoinQuiet, kCallSummaryElement, R::kText, 0, 1, 0, u"Connecting..."},
      {&kJoinQuiet, kFirstTileElement, R::kTile, 0, 1, 0, u""},
      // The status line says what it paints: the message instead of the hint.
      {&kJoinRefused, kStatusElement, R::kStatus, 1, 1, 0, u"Enter a short display name."},
      {&kJoinRefused, kNameEdit, R::kTextField, 1, 1, 0, u"Display name"},
      // Call screen before the welcome: the switches are there but disabled.
      {&kCallBeforeWelcome, kNameEdit, R::kTextField, 0, 1, 0, u"Display name"},
      {&kCallBeforeWelcome, kJoinButton, R::kButton, 0, 1, 0, u"Join room"},
      {&kCallBeforeWelcome, kCameraButton, R::kToggleButton, 1, 0, 0, u"Start video"},
      {&kCallBeforeWelcome, kMicrophoneButton, R::kToggleButton, 1, 0, 0, u"Unmute"},
      {&kCallBeforeWelcome, kLeaveButton, R::kButton, 1, 1, 0, u"Leave"},
      {&kCallBeforeWelcome, kFitButton, R::kButton, 1, 1, 0, u"Fit"},
      {&kCallBeforeWelcome, kFullScreenButton, R::kButton, 1, 1, 0, u"Full screen"},
      {&kCallBeforeWelcome, kStatusElement, R::kStatus, 1, 1, 0, u"Connecting..."},
      {&kCallBeforeWelcome, kCallSummaryElement, R::kText, 1, 1, 0, u"Connecting..."},
      // Connected with microphone and camera on: pressed toggles with the
      // captions that turn them off; no status, so no status element.
      {&kCallLive, kCameraButton, R::kToggleButton, 1, 1, 1, u"Stop video"},
      {&kCallLive, kMicrophoneButton, R::kToggleButton, 1, 1, 1, u"Mute"},
      {&kCallLive, kStatusElement, R::kStatus, 0, 1, 0, u""},
      {&kCallLive, kCallSummaryElement, R::kText, 1, 1, 0, u"3 of 4, Window test"},
      {&kCallLive, kFirstTileElement + 0, R::kTile, 1, 1, 0, u"Bea"},
      {&kCallLive, kFirstTileElement + 1, R::kTile, 0, 1, 0, u""},
      {&kCallLive, kFirstTileElement + 2, R::kTile, 1, 1, 0, u"Guest, camera off"},
      {&kCallLive, kFirstTileElement + 3, R::kTile, 0, 1, 0, u""},
      // After Leave the switches are disabled again, and off.
      {&kCallLeaving, kCameraButton, R::kToggleButton, 1, 0, 0, u"Start video"},
      {&kCallLeaving, kMicrophoneButton, R::kToggleButton, 1, 0, 0, u"Unmute"},
      {&kCallLeaving, kStatusElement, R::kStatus, 1, 1, 0, u"Leaving..."},
  };
  SetSlot(0, u"Bea", 1);
  SetSlot(2, u"Guest", 0);
  SetTitle(u"Window test");
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const ElementCase& c = cases[i];
    Describe(*c.state);
    const AccessibleElement& e = window_.elements[c.element];
    EXPECT_EQ(e.role, c.role) << "case " << i;
    EXPECT_EQ(e.shown, c.shown) << "case " << i;
    EXPECT_EQ(e.enabled, c.enabled) << "case " << i;
    EXPECT_EQ(e.toggled, c.toggled) << "case " << i;
    EXPECT_EQ(Str(e.name), Str(c.name)) << "case " << i;
    // Only the fields have a description: the line under the form, the hint
    // or the status that replaced it.
    const bool field = c.element == kNameEdit || c.element == kKeyEdit;
    const char16_t* line = c.state->statusText[0] != 0 ? c.state->statusText : kTextJoinHint;
    EXPECT_EQ(Str(e.description), Str(field ? line : u"")) << "case " << i;
  }
}

// The longest title and participant name fit whole; a longer text is cut,
// and always terminated.
TEST_F(AccessibleDescription, LongNamesFitOrAreCut) {
  std::u16string title(63, u'T');
  SetTitle(title.c_str());
  SetSlot(1, std::u16string(64, u'N').c_str(), 0);
  Describe(kCallLive);
  const std::u16string summary = window_.elements[kCallSummaryElement].name;
  EXPECT_EQ(summary, u"2 of 4, " + title);
  EXPECT_EQ(Str(window_.elements[kFirstTileElement + 1].name),
            std::u16string(64, u'N') + u", camera off");
  const char16_t* captions[kControlSlots] = {};
  std::u16string longCaption(200, u'c');
  for (int32_t id = kJoinButton; id < kControlSlots; ++id) captions[id] = longCaption.c_str();
  DescribeWindow(gWindowState, gCallState, captions, &window_);
  EXPECT_EQ(Str(window_.elements[kLeaveButton].name),
            std::u16string(kAccessibleNameUnits - 1, u'c'));
}

// Each tile's place is the one it is painted at: two others side by side,
// filling the height; alone with one other, the tile fills the window.
TEST_F(AccessibleDescription, TilePlacesFollowTheGrid) {
  SetSlot(1, u"Bea", 1);
  SetSlot(3, u"Cy", 1);
  Describe(kCallLive);
  const ControlRect a = window_.elements[kFirstTileElement + 1].place;
  const ControlRect b = window_.elements[kFirstTileElement + 3].place;
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.height, 720);
  EXPECT_EQ(b.height, 720);
  EXPECT_GT(b.x, a.x + a.width - 1);
  EXPECT_EQ(b.x + b.width, 1280);
  SetSlot(3, u"", 0);
  Describe(kCallLive);
  const ControlRect only = window_.elements[kFirstTileElement + 1].place;
  EXPECT_EQ(only.width, 1280);
  EXPECT_EQ(only.height, 720);
  EXPECT_EQ(window_.elements[kFirstTileElement + 3].shown, 0);
}

// --- The live region -------------------------------------------------------

struct LiveStep {
  int32_t userActs;  // NoteUserAction before the text
  const char16_t* text;
  int32_t posted;
  const char16_t* announced;  // null: nothing
};

TEST(AccessibleLiveRegion, EachNewTextOnce) {
  const LiveStep steps[] = {
      {0, u"", 0, nullptr},                          // nothing to say
      {1, kTextPasteKey, 1, kTextPasteKey},          // a refused submit
      {0, kTextPasteKey, 0, nullptr},                // repaints, timers
      {0, kTextPasteKey, 1, nullptr},                // posted again without an action
      {1, kTextPasteKey, 1, kTextPasteKey},          // the user submits again
      {1, kTextPasteKey, 0, nullptr},                // an action without a new post
      {0, kTextShortName, 1, kTextShortName},        // a different text
      {0, u"Connecting...", 0, u"Connecting..."},    // set directly by the join
      {0, kTextConnected, 1, kTextConnected},        // the welcome
      {0, kTextConnected, 1, nullptr},               // the same worker text again
      {0, u"", 0, nullptr},                          // cleared by the status timer
      {0, kTextReconnecting, 1, kTextReconnecting},  // new after a clear
      {0, kTextReconnecting, 1, nullptr},            // every failed attempt re-posts it
      {0, kTextConnected, 1, kTextConnected},        // back
      {0, u"", 0, nullptr},
      {0, kTextConnected, 1, kTextConnected},  // a clear makes it new again
  };
  LiveRegion live{};
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const LiveStep& s = steps[i];
    if (s.userActs == 1) NoteUserAction(&live);
    const char16_t* said = NextAnnouncement(&live, s.text, s.posted);
    if (s.announced == nullptr) {
      EXPECT_EQ(said, nullptr) << "step " << i;
    } else {
      ASSERT_NE(said, nullptr) << "step " << i;
      EXPECT_EQ(Str(said), Str(s.announced)) << "step " << i;
    }
  }
}

// --- The window logic keeps the platform's objects in step -----------------

class AccessibleSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowFixture(1000, 700, 96);
    // The captions the shell gives the buttons when it makes them.
    const char16_t* made[kControlSlots] = {nullptr,           nullptr,       nullptr,
                                           kCaptionJoin,      kCaptionAdmin, kCaptionStartVideo,
                                           kCaptionUnmute,    kCaptionLeave, kCaptionFit,
                                           kCaptionFullScreen};
    for (int32_t id = kJoinButton; id < kControlSlots; ++id) SetFieldText(id, made[id]);
    LayoutControls();
    SyncAccessibility(0);
  }
  static std::u16string Name(int32_t element) { return gFake.accessible[element].name; }
  static void Enter() { (void)HandleShortcutKey({ShortcutKey::kReturn, 0, 0, 0, 0}); }
  static void Post(const char16_t* text) {
    PostCallStatus(text);
    DeliverNotices();
  }
};

TEST_F(AccessibleSync, FirstSyncPublishesEverything) {
  for (int32_t element = 1; element < kAccessibleElements; ++element) {
    EXPECT_EQ(gFake.publishes[element], 1) << element;
  }
  EXPECT_EQ(Name(kNameEdit), u"Display name");
  EXPECT_EQ(Name(kJoinButton), u"Join room");
  EXPECT_EQ(Name(kStatusElement), kTextJoinHint);
  EXPECT_TRUE(gFake.announced.empty());  // the hint is no news
}

TEST_F(AccessibleSync, AJoinAndACallAsHeard) {
  // Enter on empty fields, twice: the refusal is heard each time.
  Enter();
  DeliverNotices();
  Enter();
  DeliverNotices();
  ASSERT_EQ(gFake.announced.size(), 2u);
  EXPECT_EQ(gFake.announced[0], kTextPasteKey);
  EXPECT_EQ(gFake.announced[1], kTextPasteKey);
  EXPECT_EQ(Name(kStatusElement), kTextPasteKey);

  SetFieldText(kNameEdit, u"Ada");
  SetFieldText(kKeyEdit, kGoodKey);
  Enter();
  EXPECT_EQ(gFake.announced.back(), u"Connecting...");
  EXPECT_EQ(gFake.accessible[kJoinButton].shown, 0);
  EXPECT_EQ(gFake.accessible[kMicrophoneButton].shown, 1);
  EXPECT_EQ(gFake.accessible[kMicrophoneButton].enabled, 0);

  // The welcome: heard once, and the switches become usable.
  gCallState.connected.store(1);
  Post(kTextConnected);
  PostCallChanged();
  DeliverNotices();
  EXPECT_EQ(gFake.announced.back(), kTextConnected);
  EXPECT_EQ(gFake.accessible[kMicrophoneButton].enabled, 1);
  const size_t heard = gFake.announced.size();

  // Ctrl+D: the button's name and toggle state change, the status is heard.
  EXPECT_EQ(HandleShortcutKey({ShortcutKey::kD, 1, 0, 0, 0}), 1);
  DeliverNotices();
  EXPECT_EQ(Name(kMicrophoneButton), u"Mute");
  EXPECT_EQ(gFake.accessible[kMicrophoneButton].toggled, 1);
  ASSERT_EQ(gFake.announced.size(), heard + 1);
  EXPECT_EQ(gFake.announced.back(), kTextMicrophoneOn);

  // A participant arrives, then the many call changes of a running call
  // that alter nothing publish nothing.
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    SetSlot(0, u"Bea", 0);
    SetTitle(u"Standup");
  }
  PostCallChanged();
  DeliverNotices();
  EXPECT_EQ(Name(kFirstTileElement), u"Bea, camera off");
  EXPECT_EQ(Name(kCallSummaryElement), u"2 of 4, Standup");
  int32_t before[kAccessibleElements];
  std::memcpy(before, gFake.publishes, sizeof(before));
  for (int i = 0; i < 12; ++i) {
    PostCallChanged();
    DeliverNotices();
  }
  for (int32_t element = 1; element < kAccessibleElements; ++element) {
    EXPECT_EQ(gFake.publishes[element], before[element]) << element;
  }
  // Her first picture: the tile loses "camera off".
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    gCallState.slots[0].hasVideo = 1;
  }
  PostCallChanged();
  DeliverNotices();
  EXPECT_EQ(Name(kFirstTileElement), u"Bea");

  // The status timer clears the text: the live region leaves the tree, and
  // a worker repeating a text it already said is not heard twice.
  HandleTimer(kStatusTimer);
  EXPECT_EQ(gFake.accessible[kStatusElement].shown, 0);
  Post(kTextReconnecting);
  Post(kTextReconnecting);
  EXPECT_EQ(gFake.announced.back(), kTextReconnecting);
  EXPECT_EQ(gFake.announced.size(), heard + 2);

  // The call ends: back on the join screen with its status.
  Post(kTextCallEnded);
  HandleWindowNotice(WM_CALL_OVER, nullptr);
  EXPECT_EQ(gFake.announced.back(), kTextCallEnded);
  EXPECT_EQ(gFake.accessible[kNameEdit].shown, 1);
  EXPECT_EQ(gFake.accessible[kFirstTileElement].shown, 0);
  EXPECT_EQ(gFake.accessible[kCallSummaryElement].shown, 0);
  EXPECT_EQ(Name(kStatusElement), kTextCallEnded);
}

}  // namespace
}  // namespace orvalen
