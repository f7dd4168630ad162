// Dashboard pages and actions. Titles obey the title check and keys and
// tokens are hexadecimal, so nothing put into these pages needs escaping.
#include "server/dashboard.h"

#include <cstring>

#include "server/admin.h"
#include "server/connection.h"
#include "server/http_request.h"
#include "server/pages.h"
#include "server/rooms.h"

namespace orvalen {

namespace {

// Builds the admin page piece by piece in the send queue and carries out the room actions its
// forms post. HandleAdminPage shows either the sign-in form or the room list, whose forms carry
// the session token in a hidden csrf field. The create and manage handlers check only their own
// form fields, so they must be reached through the gate, which deals with session and token. A
// successful action ends in a redirect back to /admin.
constexpr char kSignInForm[] =
    "<main class=panel><h1>Room admin</h1><form class=row method=post action=/login><input "
    "name=password type=password placeholder='Admin password' aria-label='Admin password' "
    "autocomplete=current-password required><button>Sign in</button></form></main>";

constexpr char kDashboardTop[] =
    "<main class=panel><h1>Meeting rooms</h1><form class=row method=post action=/create><input "
    "type=hidden name=csrf value=%s><input name=title placeholder='Room name' aria-label='Room "
    "name' maxlength=48 required><button>Create room</button></form><small>Share the key only "
    "with your guests. Rooms expire after 8 hours or a server restart. Replacing a key "
    "disconnects everyone.</small>";

// The arguments must keep this order: title, member count (int), minutes (long), the key shown,
// the token, and the key again for the form to post back.
constexpr char kRoomCard[] =
    "<article><div><strong>%s</strong><small>%d / 4 connected &middot; %ld min "
    "left</small><code>%s</code></div><form method=post action=/manage class=row><input "
    "type=hidden name=csrf value=%s><input type=hidden name=key value=%s><button class=plain "
    "name=act value=rotate>Replace key</button><button class=end name=act value=end>End "
    "room</button></form></article>";

constexpr char kNoRooms[] = "<article>No active rooms. Create one to get a session key.</article>";

constexpr char kDashboardBottom[] =
    "<footer><a href=/admin>Refresh rooms</a><form method=post action=/logout><input "
    "type=hidden name=csrf value=%s><button class=plain>Sign out</button></form></footer></main>";

// A 303 makes the browser fetch /admin with GET, so reloading the resulting page does not post the
// action again.
void AnswerRedirect(Connection& c) {
  QueueResponse(c, "303 See Other", "Location: /admin\r\n", nullptr);
}

}  // namespace

void AnswerBadRequest(Connection& c) {
  QueueResponse(c, "400 Bad Request", "",
                "Invalid request. Use a short room name without HTML punctuation, or refresh the "
                "dashboard.");
}

void HandleAdminPage(Connection& c, const HttpRequest& req) {
  // The head must be queued first; with a null body it stops after the blank line, and everything
  // queued below becomes the page.
  QueueResponse(c, "200 OK", kHtmlContentType, nullptr);
  QueueBytes(c, kPageHead, kPageHeadBytes);
  if (!req.signedIn) {
    QueueFormatted(c, "%s", kSignInForm);
    return;
  }
  QueueFormatted(c, kDashboardTop, gSession.token);
  const int64_t now = NowSeconds();
  bool anyRoom = false;
  for (const Room& r : gRooms) {
    if (r.expiresAt == 0) continue;
    anyRoom = true;
    // Rounds up to whole minutes: 61 seconds left gives 120 / 60 = 2, and 1 second gives 60 / 60 =
    // 1, so a room with time left does not show 0.
    const long minutesLeft = static_cast<long>((r.expiresAt - now + 59) / 60);
    QueueFormatted(c, kRoomCard, r.title, CountRoomMembers(&r), minutesLeft, r.key, gSession.token,
                   r.key);
  }
  if (!anyRoom) QueueFormatted(c, "%s", kNoRooms);
  QueueFormatted(c, kDashboardBottom, gSession.token);
}

void HandleCreateRoom(Connection& c, const HttpRequest& req) {
  char title[kTitleBytes];
  if (!FindFormFieldLimited(req.body, "title", title, kMaxTitleBytes) || !CheckRoomTitle(title)) {
    AnswerBadRequest(c);
    return;
  }
  if (CreateRoom(title) == nullptr) {
    QueueResponse(c, "409 Conflict", "", "All rooms are in use.");
    return;
  }
  AnswerRedirect(c);
}

void HandleManageRoom(Connection& c, const HttpRequest& req) {
  char key[kFormValueBytes];
  char act[kFormValueBytes];
  Room* room = nullptr;
  // The tests run left to right, so room is set only from a key that was found, and is not null
  // once all three pass.
  if (!FindFormField(req.body, "key", key) || (room = FindRoomForManage(key)) == nullptr ||
      !FindFormField(req.body, "act", act)) {
    AnswerBadRequest(c);
    return;
  }
  if (strcmp(act, "rotate") == 0) {
    ReplaceRoomKey(room);
  } else if (strcmp(act, "end") == 0) {
    EndRoom(room);
  } else {
    AnswerBadRequest(c);
    return;
  }
  AnswerRedirect(c);
}

}  // namespace orvalen
