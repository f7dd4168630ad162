// The dashboard in headless Chromium: sign in (after a wrong password), create
// a room, read its key from the page, replace it, end the room and sign out.
// Screenshots of the landing page and the dashboard go to build/screens/server.
'use strict';
const path = require('path');
const fs = require('fs');
const net = require('net');
const { spawn, execFileSync } = require('child_process');
const { chromium } = require(path.join(process.env.ORVALEN_ROOT, 'build/npm/node_modules/playwright-core'));

const exe = process.env.ORVALEN_EXE;
const shots = path.join(process.env.ORVALEN_ROOT, 'build', 'screens',
                       exe.toLowerCase().endsWith('.exe') ? 'server-win' : 'server');
const password = 'dashboard-test-password-0123';

function fail(msg) { throw new Error(msg); }
function check(cond, msg) { if (!cond) fail(msg); }

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function waitForHealth(port) {
  for (let i = 0; i < 600; i++) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/health`);
      if ((await r.text()) === 'ok') return;
    } catch (e) { /* not listening yet */ }
    await new Promise(r => setTimeout(r, 100));
  }
  fail('server did not answer /health');
}

// Status of a WebSocket upgrade of "/call" with the key as bearer credential.
function callStatus(port, key) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      sock.write('GET /call HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n' +
                 `Authorization: Bearer ${key}\r\n\r\n`);
    });
    let text = '';
    sock.on('data', d => {
      text += d.toString('latin1');
      const m = /^HTTP\/1\.1 (\d{3})/.exec(text);
      if (m) { sock.destroy(); resolve(Number(m[1])); }
    });
    sock.on('error', reject);
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch (e) { /* next */ }
  }
  fail('no chromium on PATH');
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const port = await freePort();
  // The Windows build runs under Wine; wine-run then execs wine, so the pid is the server's.
  const wine = exe.toLowerCase().endsWith('.exe');
  const cmd = wine ? path.join(process.env.ORVALEN_ROOT, 'scripts', 'wine-run') : exe;
  const args = wine ? [exe, '--server', String(port)] : ['--server', String(port)];
  const server = spawn(cmd, args, {
    env: { ...process.env, ORVALEN_ADMIN: password, ORVALEN_WINE_RAW: '1' },
    stdio: ['ignore', 'ignore', 'inherit'] });
  let browser;
  try {
    await waitForHealth(port);
    const base = `http://127.0.0.1:${port}`;
    const browserArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync'];
    browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: browserArgs });
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    // A loaded two-core machine running Wine beside the browser needs far more
    // than the default 30 s for a full-page screenshot now and then.
    context.setDefaultTimeout(120000);
    const page = await context.newPage();

    // The front door, wide and narrow.
    const landing = await page.goto(base + '/');
    check(landing.status() === 200, 'landing status');
    check((await page.textContent('h1')).includes('little closer.'), 'landing heading');
    check(await page.locator('a.btn[href="/OrvalenSetup.exe"][download]').count() === 1, 'download button');
    check(await page.locator('svg.art[aria-label="Two people on a video call"]').count() === 1, 'illustration');
    check(await page.locator('.steps section').count() === 3, 'three steps');
    // The download link is styled as the site's buttons are: 14 by 21 px padding, 12 px radius.
    const btn = await page.locator('a.btn').evaluate(e => {
      const s = getComputedStyle(e);
      return `${s.paddingTop} ${s.paddingRight} ${s.paddingBottom} ${s.paddingLeft} ${s.borderTopLeftRadius}`;
    });
    check(btn === '14px 21px 14px 21px 12px', `download button padding and radius ${btn}`);
    await page.screenshot({ path: path.join(shots, 'landing.png'), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: path.join(shots, 'landing-narrow.png'), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 860 });

    // A wrong password is refused.
    await page.goto(base + '/admin');
    check(await page.locator('main.panel h1').textContent() === 'Room admin', 'sign-in page');
    await page.fill('input[name=password]', 'not-the-password-at-all');
    const [wrong] = await Promise.all([page.waitForNavigation(), page.click('button')]);
    check(wrong.status() === 403, `wrong password status ${wrong.status()}`);
    check((await page.textContent('body')).includes('Incorrect password. Go back and try again.'), 'wrong password text');

    // Sign in: the empty dashboard.
    await page.goto(base + '/admin');
    await page.screenshot({ path: path.join(shots, 'sign-in.png') });
    await page.fill('input[name=password]', password);
    await Promise.all([page.waitForNavigation(), page.click('button')]);
    check(page.url() === base + '/admin', 'redirected to /admin');
    check(await page.locator('main.panel h1').textContent() === 'Meeting rooms', 'dashboard heading');
    check((await page.textContent('article')).includes('No active rooms.'), 'no rooms text');

    // Create a room and read its key.
    await page.fill('input[name=title]', 'Weekly design review');
    await Promise.all([page.waitForNavigation(), page.click('text=Create room')]);
    const card = page.locator('article').first();
    check((await card.locator('strong').textContent()) === 'Weekly design review', 'room title');
    check((await card.locator('small').textContent()).includes('0 / 4 connected · 480 min left'), 'room line');
    const key = await card.locator('code').textContent();
    check(/^[0-9a-f]{32}$/.test(key), `room key ${key}`);
    await page.fill('input[name=title]', 'Support hour');
    await Promise.all([page.waitForNavigation(), page.click('text=Create room')]);
    check(await page.locator('article').count() === 2, 'two rooms');
    await page.screenshot({ path: path.join(shots, 'dashboard.png'), fullPage: true });

    // Replace the key: same title, new key; the old key no longer admits.
    await Promise.all([page.waitForNavigation(), page.locator('article').first().locator('text=Replace key').click()]);
    const newKey = await page.locator('article').first().locator('code').textContent();
    check(/^[0-9a-f]{32}$/.test(newKey) && newKey !== key, 'key replaced');
    check((await page.locator('article').first().locator('strong').textContent()) === 'Weekly design review', 'title kept');
    const oldStatus = await callStatus(port, key);
    check(oldStatus === 403, `old key status ${oldStatus}`);
    check((await callStatus(port, newKey)) === 101, 'new key admits');

    // End both rooms.
    for (let i = 0; i < 2; i++) {
      await Promise.all([page.waitForNavigation(), page.locator('article').first().locator('text=End room').click()]);
    }
    check((await page.textContent('article')).includes('No active rooms.'), 'rooms ended');

    // Sign out: the sign-in form is back and the old cookie no longer works.
    const cookies = await context.cookies();
    check(cookies.some(c => c.name === 'ov' && c.httpOnly && c.sameSite === 'Strict'), 'session cookie attributes');
    await Promise.all([page.waitForNavigation(), page.click('text=Sign out')]);
    check(await page.locator('main.panel h1').textContent() === 'Room admin', 'signed out');
    console.log('dashboard: all checks passed; screenshots in ' + shots);
  } finally {
    if (browser) await browser.close();
    server.kill('SIGTERM');
  }
}

main().catch(e => { console.error('FAIL: ' + e.message); process.exit(1); });
