// The board view in headless Chromium over a running emulator: the banner in the console, the
// lamp following AIN3 across the 2600 mV threshold within bounded virtual time, the 0.6 s hold
// in the chart's timestamps, pause, the controls, and the fault report (fake board only).
// Every bound is on virtual time; wall-clock waits are only the outer limits of waiting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BOARD, SERVER, artifactPath, launchBrowser, startServer, state, waitForState } from './harness.mjs';

const BANNER = 'ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n';
const skip = SERVER ? false : 'QUORVEL_SERVER is not set (run through ctest)';
// Longest the firmware takes to react to an input: the 0.6 s hold after a low reading, the
// reading two passes later, and its line at 115200 bit/s.
const REACTION_BOUND = 0.7;

let browser;
let server;
let page;

before(async () => {
  if (skip) return;
  server = startServer(['--ain3', '1.0']);
  const url = await server.url;
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 950 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
});

after(async () => {
  await browser?.close();
  if (server) assert.equal(await server.stop(), 0, 'server ends cleanly on Ctrl-C');
});

async function setVolts(volts) {
  await page.locator('#ain3-number').fill(String(volts));
  await page.locator('#ain3-number').dispatchEvent('change');
  return waitForState(page, (s, v) => s.input === String(v), volts);
}

test('the console shows the banner', { skip }, async () => {
  await page.waitForFunction((b) => window.quorvelView.consoleText().startsWith(b), BANNER, { timeout: 60000 });
  const screen = await page.evaluate(() => window.quorvelView.terminalText());
  assert.match(screen, /^ADC ->\n {2}Input Pin: AIN3\/PE0\n\n/);
});

test('above 2.6 V the reading passes 2600 and the lamp lights', { skip }, async () => {
  await waitForState(page, (s) => s.reading >= 0 && !s.pa4);
  assert.equal(await page.locator('#lamp').getAttribute('data-lit'), 'false');
  const applied = await setVolts(2.9);
  const lit = await waitForState(page, (s) => s.pa4 && s.reading > 2600);
  assert.ok(lit.t - applied.t <= REACTION_BOUND, `lit ${lit.t - applied.t} s after the change`);
  assert.equal(await page.locator('#ain3-value').textContent(), '2.900 V');
  assert.equal(await page.locator('#lamp').getAttribute('data-lit'), 'true');
  const fill = await page.locator('#lamp .bulb').evaluate((e) => getComputedStyle(e).fill);
  assert.equal(fill, 'rgb(250, 204, 21)');
  assert.match(await page.locator('#board-reading').textContent(), /^2[6-9]\d\d mV$/);
});

test('below 2.6 V the lamp goes dark and the chart shows the 0.6 s hold', { skip }, async () => {
  const applied = await setVolts(1.2);
  const dark = await waitForState(page, (s) => !s.pa4);
  assert.ok(dark.t - applied.t <= REACTION_BOUND, `dark ${dark.t - applied.t} s after the change`);
  assert.equal(await page.locator('#lamp').getAttribute('data-lit'), 'false');
  // Three more low readings, then look at their times as the chart holds them.
  await page.waitForFunction(
    (t) => window.quorvelView.readings().filter(([x, v]) => x > t && v <= 2600).length >= 4,
    dark.t,
    { timeout: 60000 },
  );
  const low = (await page.evaluate(() => window.quorvelView.readings())).filter(([x, v]) => x >= dark.t - 0.01 && v <= 2600);
  for (let i = 1; i < low.length; i++) {
    const gap = low[i][0] - low[i - 1][0];
    assert.ok(gap >= 0.6 && gap < REACTION_BOUND, `readings ${low[i - 1][0]} and ${low[i][0]}: gap ${gap}`);
  }
  await page.screenshot({ path: artifactPath('board-view.png') });
});

test('the slider sets AIN3 to the volts it shows', { skip }, async () => {
  await page.locator('#ain3-slider').fill('0.825');
  const s = await waitForState(page, (st) => st.input === '0.825');
  assert.equal(await page.locator('#ain3-value').textContent(), '0.825 V');
  assert.equal(s.input_volts, 0.825);
  assert.equal(await page.locator('#wave-kind').inputValue(), 'constant');
});

test('pause stops virtual time and run resumes it', { skip }, async () => {
  await page.locator('#pause').click();
  const paused = await waitForState(page, (s) => !s.running);
  const frames = await page.evaluate(() => window.quorvelView.frames);
  // The session keeps publishing its state while paused; five more frames, same time.
  await page.waitForFunction((f) => window.quorvelView.frames >= f + 5, frames, { timeout: 60000 });
  const later = await state(page);
  assert.equal(later.t, paused.t);
  assert.equal(await page.locator('#run-state').textContent(), 'paused');
  await page.locator('#run').click();
  await waitForState(page, (s, t) => s.running && s.t > t + 0.05, paused.t);
});

test('pace buttons, reset and the waveform text reach the session', { skip }, async () => {
  await page.locator('[data-pace="10"]').click();
  await waitForState(page, (s) => s.pace === '10');
  assert.equal(await page.locator('[data-pace="10"]').getAttribute('aria-pressed'), 'true');
  await page.locator('[data-pace="1"]').click();
  await waitForState(page, (s) => s.pace === '1');

  // A malformed setting is refused with a message and changes nothing.
  const before = await state(page);
  await page.locator('#wave-text').fill('zigzag:1');
  await page.locator('#wave-apply').click();
  await page.locator('#message.error').waitFor();
  assert.equal((await state(page)).input, before.input);

  const generation = before.generation;
  await page.locator('#reset').click();
  const reset = await waitForState(page, (s, g) => s.generation === g + 1, generation);
  assert.ok(reset.t < 1.0);
  assert.equal(reset.input, before.input, 'the input survives a reset');
  await page.waitForFunction((b) => window.quorvelView.consoleText().startsWith(b), BANNER, { timeout: 60000 });
});

test('keys typed into the console go to UART0', { skip }, async () => {
  const sent = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/control')) sent.push(JSON.parse(r.postData()));
  });
  const replies = [];
  page.on('response', async (r) => {
    if (r.url().endsWith('/api/control')) replies.push(await r.json());
  });
  await page.locator('#terminal').click();
  await page.keyboard.type('hi');
  await page.keyboard.press('Enter');
  await waitUntil(() => replies.length >= 3);
  assert.deepEqual(sent.filter((m) => m.cmd === 'uart').map((m) => m.data).join(''), 'hi\r');
  assert.ok(replies.every((r) => r.ok));
});

test('waveform picker sends the command line grammar', { skip: skip || (process.env.QUORVEL_WAVEFORMS ? false : 'built without the waveform grammar') }, async () => {
  await page.locator('#wave-kind').selectOption('triangle');
  assert.equal(await page.locator('#wave-text').inputValue(), 'triangle:0:3.3:4');
  await page.locator('#wave-apply').click();
  await waitForState(page, (s) => s.input === 'triangle:0:3.3:4');
  await page.locator('#wave-kind').selectOption('noise');
  await page.locator('#wave-apply').click();
  const noisy = await waitForState(page, (s) => s.input === '2.6+noise:0.05:1');
  assert.ok(noisy.input_volts > 2.0 && noisy.input_volts < 3.2);
});

test('a fault shows the report with handler, status and stacked PC', { skip: skip || (BOARD.includes('Fake') ? false : 'only the fake board can be told to fault') }, async () => {
  const faulty = startServer(['--ain3', '1.0'], 'fake:fault=0.3');
  const other = await browser.newPage();
  try {
    await other.goto(await faulty.url);
    await other.locator('#fault').waitFor({ state: 'visible', timeout: 60000 });
    assert.equal(await other.locator('#fault-handler').textContent(), 'FaultISR');
    assert.equal(await other.locator('#fault-exception').textContent(), 'HardFault');
    assert.equal(await other.locator('#fault-cfsr').textContent(), '0x00008200');
    assert.equal(await other.locator('#fault-pc').textContent(), '0x00000abc');
    assert.equal(await other.locator('#run-state').textContent(), 'parked in a fault handler');
    assert.equal(await other.locator('#vtime').textContent(), '0.300 s');
    await other.screenshot({ path: artifactPath('fault-report.png') });
  } finally {
    await other.close();
    assert.equal(await faulty.stop(), 0);
  }
});

test('Ctrl-C ends the server even when it was started with SIGINT ignored', { skip }, async () => {
  const background = startServer([], undefined, { ignoreSigint: true });
  await background.url;
  assert.equal(await background.stop(), 0);
});

async function waitUntil(predicate, timeout = 30000) {
  const end = Date.now() + timeout;
  while (!predicate()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
