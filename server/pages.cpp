// Public pages and downloads. The two page blocks are fixed text, appended
// whole; the stylesheet in PageHead serves the dashboard as well.
#include "server/pages.h"

#include <cstdio>

#include "server/connection.h"
#include "server/sockets.h"

namespace orvalen {

// clang-format off
const char kPageHead[] =
    "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport content='width=device-width, initial-scale=1'>"
    "<title>Orvalen &middot; Video calls for Windows</title>"
    "<style>"
    "*{box-sizing:border-box}"
    "html{background:#faf9f5}"
    "body{width:min(1140px,89%);margin:0 auto;background:#faf9f5;color:#142339;"
    "font:17px/1.55 \"Segoe UI\",Arial,sans-serif;-webkit-font-smoothing:antialiased}"
    "a{color:#2958dd;text-underline-offset:3px}"
    "nav,footer,.row,.logo,.btn,article{display:flex;flex-wrap:wrap;gap:14px;align-items:center}"
    "nav,footer,article{justify-content:space-between}"
    "nav{padding:26px 0}"
    ".logo{color:#142339;font-weight:700;font-size:21px;letter-spacing:-.01em;text-decoration:none}"
    ".logo svg{flex:none}.logo .tile{fill:#2755d9;transition:fill .15s}.logo:hover .tile{fill:#173fae}"
    ".admin{color:#142339;font-weight:600;font-size:15px;text-decoration:none;padding:9px 16px;"
    "border:1px solid #dcdedb;border-radius:12px;background:#fff}"
    ".admin:hover{border-color:#abb5c0;color:#173fae}"
    "button,.btn,input{font:inherit;border:0;border-radius:12px;padding:14px 21px}"
    "button,.btn{background:#2755d9;color:#fff;font-weight:600;cursor:pointer;text-decoration:none;"
    "transition:background .15s}"
    "button:hover,.btn:hover{background:#173fae}"
    "button:focus-visible,.btn:focus-visible,a:focus-visible{outline:3px solid #9db4f2;outline-offset:2px}"
    "input{background:#fff;border:1px solid #abb5c0;color:#142339;width:100%;max-width:360px}"
    "input:focus{outline:3px solid #c9d6f8;border-color:#2958dd}"
    ".panel{max-width:810px;margin:9vh auto}"
    ".panel h1{font-size:48px;line-height:1.1;letter-spacing:-.03em;margin:0 0 28px}"
    ".panel>small{margin:14px 0 30px}"
    "article{background:#fff;border:1px solid #dcdedb;border-radius:16px;padding:24px;margin:18px 0;"
    "box-shadow:0 1px 2px rgba(20,35,57,.04)}"
    "article strong{font-size:20px}"
    "code{display:block;user-select:all;-webkit-user-select:all;word-break:break-all;color:#1840ae;"
    "font:15px/1.5 ui-monospace,Consolas,\"Cascadia Mono\",monospace;margin-top:10px;padding:8px 12px;"
    "background:#f3f5fb;border-radius:8px;cursor:copy}"
    ".plain{background:#e8ecf7;color:#19316e}.plain:hover{background:#d5ddf3}"
    ".end{background:#fbe9e7;color:#9e2920}.end:hover{background:#f6d3ce}"
    "small,footer{font-size:14px;color:#586678}"
    "small{display:block}"
    "footer{border-top:1px solid #dcdedb;padding:26px 0 44px;margin-top:48px}"
    "footer form{margin:0}"
    ".hero{display:grid;grid-template-columns:1fr 1.06fr;gap:4%;align-items:center;padding:5vh 0 3vh}"
    ".hero h1{font-size:clamp(58px,6.6vw,92px);line-height:.98;letter-spacing:-.045em;font-weight:700;margin:0 0 28px}"
    ".hero em{font-style:normal;color:#2958dd}"
    ".intro{max-width:415px;color:#516073;font-size:19px;margin:0 0 32px}"
    ".btn{width:fit-content;box-shadow:0 6px 18px rgba(39,85,217,.25)}"
    ".btn svg{flex:none}"
    ".hero small{margin-top:16px}"
    ".art{display:block;width:100%;height:auto}"
    ".steps{display:grid;grid-template-columns:repeat(3,1fr);gap:4%;margin:7vh 0 4vh}"
    ".steps section{border-top:1px solid #dcdedb;padding-top:22px}"
    ".steps b{font:600 14px ui-monospace,Consolas,monospace;color:#2958dd;letter-spacing:.08em}"
    ".steps h2{font-size:22px;letter-spacing:-.015em;margin:8px 0 6px}"
    ".steps p{margin:0;color:#516073}"
    "@media(max-width:800px){body{font-size:16px}nav{padding:18px 0}.hero,.steps{grid-template-columns:1fr}"
    ".hero{gap:36px;padding-top:2vh}.steps{gap:26px}.panel{margin:5vh auto}.panel h1{font-size:38px}"
    "article{padding:18px}button,.btn,input{padding:12px 17px}}"
    "</style>"
    "<nav><a class=logo href=/><svg width=37 height=37 viewBox='0 0 37 37' aria-hidden=true>"
    "<rect class=tile width=37 height=37 rx=10 />"
    "<rect x=8 y=12.5 width=15 height=12 rx=3 fill='#fff' />"
    "<path d='M24.5 16.6 29 13.8v9.4l-4.5-2.8z' fill='#fff' /></svg>Orvalen</a>"
    "<a class=admin href=/admin>Room admin &nbsp;&#8599;</a></nav>";
// The size of the array includes the closing NUL, which must not be sent, hence the minus 1. This
// holds only while kPageHead is an array; for a pointer, sizeof would give the pointer's own size.
// The block goes out by length through QueueBytes because its stylesheet contains percent signs,
// as in 89%, which QueueFormatted would read as conversions if the block were its format.
const size_t kPageHeadBytes = sizeof(kPageHead) - 1;

// Relies on kPageHead being sent first, since the classes used here get their styles there. The
// two download links must match the names in IsDownloadPath, or they end in a 404. The drawing is
// inline SVG because the default-src 'none' policy in kResponseHead blocks images loaded by URL,
// and scripts as well. The ids bg, ta and tb must agree with their url(#...) references. Keep the
// space before each closing slash: after an unquoted value such as rx=48, the slash would
// otherwise become part of the value.
const char kLandingBody[] =
    "<main><div class=hero><div>"
    "<h1>Come a<br>little <em>closer.</em></h1>"
    "<p class=intro>Video calls for up to four people. Open the app, paste a session key, and join your room.</p>"
    "<a class=btn href=/OrvalenSetup.exe download>"
    "<svg width=19 height=19 viewBox='0 0 19 19' aria-hidden=true fill='#fff'>"
    "<rect width=8.6 height=8.6 rx=1 /><rect x=10.4 width=8.6 height=8.6 rx=1 />"
    "<rect y=10.4 width=8.6 height=8.6 rx=1 /><rect x=10.4 y=10.4 width=8.6 height=8.6 rx=1 /></svg>"
    "Download for Windows</a>"
    "<small>Windows 11 &middot; x64 installer &middot; <a href=/Orvalen.exe download>Portable version</a></small>"
    "</div>"
    "<svg class=art viewBox='0 0 600 520' role=img aria-label='Two people on a video call'>"
    "<defs><clipPath id=bg><rect x=10 y=10 width=580 height=500 rx=48 /></clipPath>"
    "<clipPath id=ta><rect x=62 y=96 width=262 height=250 rx=26 /></clipPath>"
    "<clipPath id=tb><rect x=280 y=146 width=262 height=250 rx=26 /></clipPath></defs>"
    "<g clip-path='url(#bg)'><rect x=10 y=10 width=580 height=500 fill='#e4eafb' />"
    "<g fill=none stroke='#d2dcf6' stroke-width=2>"
    "<circle cx=300 cy=250 r=80 /><circle cx=300 cy=250 r=150 /><circle cx=300 cy=250 r=220 />"
    "<circle cx=300 cy=250 r=290 /><circle cx=300 cy=250 r=360 /></g></g>"
    // First tile: tilted left, a person with dark hair in an orange sweater.
    "<g transform='rotate(-5 193 221)'>"
    "<rect x=70 y=106 width=262 height=250 rx=26 fill='#142339' opacity=.10 />"
    "<g clip-path='url(#ta)'><rect x=62 y=96 width=262 height=250 fill='#2c4a8c' />"
    "<circle cx=270 cy=140 r=70 fill='#35569b' />"
    "<path d='M98 346c4-62 44-92 95-92s91 30 95 92z' fill='#f59a4a' />"
    "<path d='M172 240h42v26c0 10-42 10-42 0z' fill='#e2a47c' />"
    "<circle cx=193 cy=206 r=44 fill='#f1c6a2' />"
    "<path d='M148 204c-4-42 22-62 50-60 30 2 46 24 41 58-8-20-24-30-46-31-18 8-34 18-45 33z' fill='#3b2a24' />"
    "<circle cx=178 cy=212 r=4 fill='#142339' /><circle cx=208 cy=212 r=4 fill='#142339' />"
    "<path d='M182 230q11 9 22 0' stroke='#a4553a' stroke-width=3.5 fill=none stroke-linecap=round />"
    "<circle cx=168 cy=224 r=6 fill='#f4a58c' opacity=.6 /><circle cx=218 cy=224 r=6 fill='#f4a58c' opacity=.6 />"
    "</g>"
    "<rect x=80 y=306 width=76 height=26 rx=13 fill='#142339' opacity=.55 />"
    "<text x=118 y=324 fill='#fff' font-size=13 font-family='Segoe UI,Arial,sans-serif' text-anchor=middle>Maya</text>"
    "</g>"
    // Second tile: tilted right, a person with curly hair and glasses.
    "<g transform='rotate(4 411 271)'>"
    "<rect x=288 y=156 width=262 height=250 rx=26 fill='#142339' opacity=.10 />"
    "<g clip-path='url(#tb)'><rect x=280 y=146 width=262 height=250 fill='#fbe1cc' />"
    "<circle cx=300 cy=180 r=64 fill='#f7d2b5' />"
    "<path d='M316 396c4-62 44-92 95-92s91 30 95 92z' fill='#2755d9' />"
    "<path d='M390 290h42v26c0 10-42 10-42 0z' fill='#8d5b3e' />"
    "<g fill='#1f1a24'><circle cx=372 cy=236 r=20 /><circle cx=392 cy=218 r=22 /><circle cx=418 cy=212 r=23 />"
    "<circle cx=444 cy=222 r=20 /><circle cx=456 cy=244 r=16 /><circle cx=366 cy=258 r=14 /></g>"
    "<circle cx=411 cy=258 r=42 fill='#a8714f' />"
    "<path d='M372 248c10-22 62-26 78 0-14-12-62-14-78 0z' fill='#1f1a24' />"
    "<g fill=none stroke='#142339' stroke-width=3><circle cx=395 cy=262 r=11 /><circle cx=428 cy=262 r=11 />"
    "<path d='M406 262h11' /></g>"
    "<path d='M401 282q10 8 20 0' stroke='#5b2f22' stroke-width=3.5 fill=none stroke-linecap=round />"
    "</g>"
    "<rect x=298 y=356 width=66 height=26 rx=13 fill='#142339' opacity=.55 />"
    "<text x=331 y=374 fill='#fff' font-size=13 font-family='Segoe UI,Arial,sans-serif' text-anchor=middle>Leo</text>"
    "</g>"
    // The call bar: microphone, camera and hang-up.
    "<rect x=184 y=420 width=232 height=68 rx=34 fill='#142339' opacity=.18 transform='translate(0 6)' />"
    "<rect x=184 y=420 width=232 height=68 rx=34 fill='#142339' />"
    "<circle cx=232 cy=454 r=22 fill='#2b3d5c' />"
    "<rect x=226 y=441 width=12 height=19 rx=6 fill='#fff' />"
    "<path d='M221 453a11 11 0 0 0 22 0M232 464v5' stroke='#fff' stroke-width=2.5 fill=none stroke-linecap=round />"
    "<circle cx=300 cy=454 r=22 fill='#2b3d5c' />"
    "<rect x=287 y=446 width=17 height=16 rx=3.5 fill='#fff' /><path d='M305 451.5l8-4.5v14l-8-4.5z' fill='#fff' />"
    "<circle cx=368 cy=454 r=22 fill='#e5484d' />"
    "<path d='M355 457c7-8 19-8 26 0l-2.5 4.5-6-2v-4a13 13 0 0 0-9 0v4l-6 2z' fill='#fff' />"
    "</svg></div>"
    "<div class=steps>"
    "<section><b>01</b><h2>Get a key</h2><p>Ask your host for the room&rsquo;s private session key. Guests don&rsquo;t need an account.</p></section>"
    "<section><b>02</b><h2>Join the room</h2><p>Install Orvalen, enter a display name and paste the key from your host.</p></section>"
    "<section><b>03</b><h2>Start talking</h2><p>Turn on your camera and microphone when you&rsquo;re ready. Use headphones to prevent echo.</p></section>"
    "</div></main>"
    "<footer><span>Orvalen</span><a href='https://github.com/orvalen/orvalen'>Source code</a>"
    "<a href=/admin>Manage rooms &rarr;</a></footer>";
// Again leaves out the closing NUL. The response head, kPageHead and this block wait in the queue
// together, so their sum has to stay within kTxBufferBytes when either text grows.
const size_t kLandingBodyBytes = sizeof(kLandingBody) - 1;
// clang-format on

const char kHtmlContentType[] = "Content-Type: text/html; charset=utf-8\r\n";

namespace {

// The fixed text of the three lines takes 102 bytes, the longer file name 16 and the largest
// 64-bit size 19 digits, which makes 137 plus the NUL. A longer name or a further header line has
// to be counted against this limit.
constexpr size_t kDownloadHeaderBytes = 192;  // the three download header lines

}  // namespace

// Queues the page in three appends whose order is the order on the wire. No Content-Length is
// sent, so the browser takes the end of the connection as the end of the page.
void HandleLandingPage(Connection& c) {
  // The null body leaves the queue right behind the blank line, where the page must begin. This
  // call already sets responseDone, although the page is not queued yet; that works because the
  // appends below run before control returns to the loop.
  QueueResponse(c, "200 OK", kHtmlContentType, nullptr);
  QueueBytes(c, kPageHead, kPageHeadBytes);
  // QueueBytes reports a full queue only through closing and does not refuse later calls. Without
  // this stop, a following block that happened to fit would be appended behind a gap.
  if (c.closing) return;
  QueueBytes(c, kLandingBody, kLandingBodyBytes);
}

// Looks at neither rooms nor session, so the answer says only that the loop is taking requests.
// The empty header text puts the blank line directly after the fixed headers.
void HandleHealth(Connection& c) { QueueResponse(c, "200 OK", "", "ok"); }

// Prepares a file response whose contents are read later by the loop. The path must begin with a
// slash, and RouteGet passes only the two names that IsDownloadPath accepts. A false result means
// that nothing was queued and the connection was left as it was, so the router can go on to its
// 404 answer.
bool StartDownload(Connection& c, const char* path) {
  // Skipping the slash turns /Orvalen.exe into Orvalen.exe, a bare name with no directory part. It
  // serves both to open the file and as the name offered to the browser.
  const char* name = path + 1;
  const FileHandle f = OpenReadFile(name);
  if (f == kNoFile) return false;
  const int64_t size = FileSize(f);
  // The size has to be known before the head is queued, because Content-Length tells the client
  // where the file ends. Only a negative value counts as failure; an empty file is still answered,
  // with length 0.
  if (size < 0) {
    // The connection has not been given the handle yet, so it must be closed here or it would stay
    // open.
    CloseFile(f);
    return false;
  }
  // From here on the handle belongs to the connection, and no path below returns false, so the
  // router cannot queue a second response on top of this one.
  c.downloadFile = f;
  char headers[kDownloadHeaderBytes];
  // Each line ends in CR LF because kResponseHead puts this text directly before its blank line.
  // The file name can stand without quotes as long as it contains no spaces or separators. The
  // cast matches %lld on platforms where int64_t is plain long.
  snprintf(headers, sizeof headers,
           "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=%s\r\nContent-Length: %lld\r\n",
           name, static_cast<long long>(size));
  // The body stays null because the file's bytes follow the head separately; passed as text, they
  // would be cut at the first 0 byte by strlen. If the head does not fit, closing is set and the
  // result is still true.
  QueueResponse(c, "200 OK", headers, nullptr);
  return true;
}

}  // namespace orvalen
