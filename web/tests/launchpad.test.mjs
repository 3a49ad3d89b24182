// The board view of `quorvel-sim serve --board launchpad` on a real LaunchPad image in headless
// Chromium: the RGB LED is drawn from the levels the firmware drives on PF1-PF3, and SW1/SW2,
// held with the mouse or the space bar, drive PF4/PF0 low through the board's pin inputs, and a
// key-held button is let go when the page loses the focus or is hidden. The image lights red
// exactly while SW1 is held and blue exactly while SW2 is held. With a UART0 pty the board waits
// for its client, and the page says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync } from 'node:fs';
import { SERVER, artifactPath, launchBrowser, startServer, waitForState } from './harness.mjs';

const skip = SERVER ? false : 'QUORVEL_SERVER is not set (run through ctest)';

let browser;
let server;
let page;

before(async () => {
  if (skip) return;
  server = startServer(['--board', 'launchpad']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 950 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(await server.url);
});

after(async () => {
  await browser?.close();
  if (server) assert.equal(await server.stop(), 0, 'server ends cleanly on Ctrl-C');
});

const led = async () => ({
  lit: await page.locator('#rgb').getAttribute('data-lit'),
  label: await page.locator('#rgb-label').textContent(),
});

test('the page draws the LaunchPad with the LED off once the image set its pins', { skip }, async () => {
  const s = await waitForState(page, (st) => st.board === 'launchpad' && st.pins.PF1 === false && st.t > 0.01);
  assert.equal(s.pins.PF2, false);
  assert.ok(await page.locator('#sw1').isVisible());
  assert.ok(await page.locator('#sw2').isVisible());
  assert.ok(!(await page.locator('#lamp').isVisible()), 'no PA4 lamp on the LaunchPad');
  assert.match(await page.locator('#board-name').textContent(), /LaunchPad/);
  assert.deepEqual(await led(), { lit: 'false', label: 'RGB LED: off' });
});

test('holding SW1 lights red, letting go puts it out', { skip }, async () => {
  const box = await page.locator('#sw1').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const pressed = await waitForState(page, (s) => s.pins.PF1 === true);
  assert.equal(pressed.pins.PF2, false);
  assert.equal(await page.locator('#sw1').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(await led(), { lit: 'true', label: 'RGB LED: red' });
  // Held: it stays lit while virtual time goes on.
  const later = await waitForState(page, (s, t) => s.t > t + 0.2, pressed.t);
  assert.equal(later.pins.PF1, true);
  await page.screenshot({ path: artifactPath('launchpad-sw1-held.png') });
  await page.mouse.up();
  await waitForState(page, (s) => s.pins.PF1 === false);
  assert.equal(await page.locator('#sw1').getAttribute('aria-pressed'), 'false');
  assert.deepEqual(await led(), { lit: 'false', label: 'RGB LED: off' });
});

test('SW2 held with the space bar lights blue', { skip }, async () => {
  await page.locator('#sw2').focus();
  await page.keyboard.down(' ');
  await waitForState(page, (s) => s.pins.PF2 === true && s.pins.PF1 === false);
  assert.deepEqual(await led(), { lit: 'true', label: 'RGB LED: blue' });
  await page.keyboard.up(' ');
  await waitForState(page, (s) => s.pins.PF2 === false);
  assert.deepEqual(await led(), { lit: 'false', label: 'RGB LED: off' });
});

// A key held on a button is let go when its keyup can no longer come to the button: the page
// loses the focus, is hidden, or the focus moves on. Each case holds SW2 with the space bar, so
// PF2 lights blue, then takes the page or the focus away with the key still down.
const RELEASE_BOUND = 10000;  // wall-clock ms: the press is let go at once, the board runs at 1x
for (const [name, takeAway] of [
  ['the page loses the focus (blur)', () => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ['the page is hidden (visibilitychange)', () => page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  })],
  ['the focus moves to another control', () => page.locator('#run').focus()],
]) {
  test(`a button held with a key is let go when ${name}`, { skip }, async () => {
    await page.locator('#sw2').focus();
    await page.keyboard.down(' ');
    try {
      await waitForState(page, (s) => s.pins.PF2 === true);
      assert.equal(await page.locator('#sw2').getAttribute('aria-pressed'), 'true');
      await takeAway();
      await waitForState(page, (s) => s.pins.PF2 === false, undefined, RELEASE_BOUND);
      assert.equal(await page.locator('#sw2').getAttribute('aria-pressed'), 'false');
    } finally {
      await page.keyboard.up(' ');
      await page.evaluate(() => delete document.visibilityState);  // the real one again
    }
  });
}

test('a board waiting for its UART0 client says so, and runs once one is there', { skip }, async () => {
  const waiting = startServer(['--board', 'launchpad', '--uart0', 'pty']);
  const other = await browser.newPage({ viewport: { width: 1400, height: 950 } });
  let fd;
  try {
    await other.goto(await waiting.url);
    const held = await waitForState(other, (s) => s.held.startsWith('waiting for a client on UART0'));
    assert.equal(held.t, 0);
    assert.equal(await other.locator('#run-state').textContent(), held.held);
    const pty = /\((\/dev\/pts\/\d+)\)/.exec(held.held)[1];
    fd = openSync(pty, 'r+');
    const running = await waitForState(other, (s) => s.held === '' && s.t > 0.05 && s.pins.PF1 === false);
    assert.equal(running.board, 'launchpad');
    await other.locator('#run-state', { hasText: /^running$/ }).waitFor({ timeout: 30000 });
  } finally {
    if (fd !== undefined) closeSync(fd);
    await other.close();
    assert.equal(await waiting.stop(), 0);
  }
});
