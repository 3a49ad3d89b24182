// The board view in headless Chromium over a running emulator: the banner in the console, the
// lamp following AIN3 across the 2600 mV threshold within bounded virtual time, the 0.6 s hold
// in the chart's timestamps, pause, the controls, a page joining late, the picker showing what
// is applied, the layout at phone and desktop sizes, the notes on typed input and summarised
// lines, the drawing details, a lost server, and on the fake board the LaunchPad and the fault
// report.
// Every bound is on virtual time; wall-clock waits are only the outer limits of waiting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BOARD, IMAGE, SERVER, artifactPath, launchBrowser, startServer, state, waitForState } from './harness.mjs';

const BANNER = 'ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n';
const skip = SERVER ? false : 'QUORVEL_SERVER is not set (run through ctest)';
const FAKE = BOARD.includes('Fake');
const fakeOnly = (why) => skip || (FAKE ? false : why);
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

test('the controller board offers no buttons: SW1 and SW2 are not drawn and take no focus', { skip }, async () => {
  await waitForState(page, (s) => s.board === 'quorvel');
  assert.ok(await page.locator('#lamp').isVisible());
  for (const id of ['#sw1', '#sw2']) {
    assert.ok(!(await page.locator(id).isVisible()), `${id} is not drawn`);
    const focused = await page.locator(id).evaluate((e) => {
      e.focus();
      return document.activeElement === e;
    });
    assert.ok(!focused, `${id} cannot be focused, so no key presses it`);
  }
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
  // The first low line can leave the UART late, behind high lines still in the transmit FIFO:
  // the holds are timed from the lines after it.
  const low = (await page.evaluate(() => window.quorvelView.readings()))
    .filter(([x, v]) => x >= dark.t - 0.01 && v <= 2600)
    .slice(1);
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

test('keys typed into the console go to UART0, and the page says what the firmware does with them', { skip }, async () => {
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
  if (FAKE) {
    // The fake board reads what it gets and prints nothing back: the page echoes it, dimmed.
    await waitForState(page, (s) => s.uart0_input === 'reads');
    await page.waitForFunction(() => /hi/.test(window.quorvelView.terminalText()), null, { timeout: 60000 });
    assert.equal(await page.locator('#console-note').textContent(), '');
  } else {
    // The firmware never reads UART0: no echo, and the console panel says why.
    await waitForState(page, (s) => s.uart0_input === 'unread');
    await page.locator('#console-note', { hasText: 'does not read UART0 input' }).waitFor();
    assert.doesNotMatch(await page.evaluate(() => window.quorvelView.terminalText()), /hi/);
  }
});

test('the picker offers every waveform kind and sends the command line grammar', { skip }, async () => {
  const kinds = await page.locator('#wave-kind option').evaluateAll((o) => o.map((e) => e.value));
  assert.deepEqual(kinds, ['constant', 'steps', 'ramp', 'triangle', 'sine', 'csv']);
  await page.locator('#wave-kind').selectOption('triangle');
  assert.equal(await page.locator('#wave-text').inputValue(), 'triangle:0:3.3:4');
  await page.locator('#wave-apply').click();
  await waitForState(page, (s) => s.input === 'triangle:0:3.3:4');
  await page.locator('#wave-kind').selectOption('constant');
  await page.locator('#noise-on').check();
  assert.equal(await page.locator('#wave-text').inputValue(), '1.65+noise:0.05:1');
  await page.locator('#wave-apply').click();
  const noisy = await waitForState(page, (s) => s.input === '1.65+noise:0.05:1');
  assert.ok(noisy.input_volts > 1.2 && noisy.input_volts < 2.1);
});

test('the picker shows what is applied, also when it was typed as text', { skip }, async () => {
  const cases = [
    ['ramp:0:3.3:5', 'ramp', { from: '0', to: '3.3', seconds: '5' }, null],
    ['triangle:0.5:3:2+noise:0.1:3', 'triangle', { low: '0.5', high: '3', period: '2' }, { sigma: '0.1', seed: '3' }],
    ['steps:1@0,2.9@0.5', 'steps', { steps: '1@0,2.9@0.5' }, null],
    ['sine:1.65:1:0.5+noise:0.02', 'sine', { mid: '1.65', amplitude: '1', hz: '0.5' }, { sigma: '0.02', seed: '0' }],
  ];
  for (const [text, kind, fields, noise] of cases) {
    await page.locator('#wave-text').fill(text);
    await page.locator('#wave-text').press('Enter');
    await waitForState(page, (s, t) => s.input === t, text);
    await page.waitForFunction((k) => document.getElementById('wave-kind').value === k, kind, { timeout: 10000 });
    const shown = await page.locator('#wave-params input').evaluateAll((inputs) => Object.fromEntries(inputs.map((i) => [i.name, i.value])));
    assert.deepEqual(shown, fields, text);
    assert.equal(await page.locator('#noise-on').isChecked(), noise !== null, text);
    if (noise) {
      const shownNoise = await page.locator('#noise-params input').evaluateAll((inputs) => Object.fromEntries(inputs.map((i) => [i.name, i.value])));
      assert.deepEqual(shownNoise, noise, text);
    }
    assert.equal(await page.locator('#wave-text').inputValue(), text);
  }
  await setVolts(1.0);
  assert.equal(await page.locator('#wave-kind').inputValue(), 'constant');
  assert.equal(await page.locator('#noise-on').isChecked(), false);
});

test('after a reset while paused the time axis has distinct ticks', { skip }, async () => {
  await page.locator('#pause').click();
  const paused = await waitForState(page, (s) => !s.running);
  await page.locator('#reset').click();
  await waitForState(page, (s, g) => s.generation === g + 1 && s.t === 0, paused.generation);
  await page.waitForFunction(() => window.quorvelView.timeTicks().length >= 3, null, { timeout: 10000 });
  const ticks = await page.evaluate(() => window.quorvelView.timeTicks());
  assert.equal(new Set(ticks).size, ticks.length, `ticks ${ticks}`);
  await page.locator('#run').click();
  await waitForState(page, (s) => s.running);
});

test('the pace reached is shown beside the pace asked', { skip }, async () => {
  await page.locator('[data-pace="10"]').click();
  await waitForState(page, (s) => s.pace === '10' && s.rtf > 0);
  await page.locator('#pace-reached', { hasText: /^asked 10× · reached \d+(\.\d+)?×$/ }).waitFor({ timeout: 30000 });
  await page.locator('[data-pace="1"]').click();
  await waitForState(page, (s) => s.pace === '1');
});

// Effective size in CSS pixels of the smallest piece of text the page shows, and the text.
function smallestText() {
  const sizes = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || !element || element.closest('[hidden], .xterm')) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    let size = parseFloat(getComputedStyle(element).fontSize);
    if (element instanceof SVGElement) size *= element.getScreenCTM().a;
    sizes.push([size, node.textContent.trim().slice(0, 30)]);
  }
  sizes.sort((a, b) => a[0] - b[0]);
  return sizes[0];
}

test('at 390 px wide nothing scrolls sideways and no text is smaller than 11 px', { skip }, async () => {
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
  try {
    await phone.goto(await server.url);
    await waitForState(phone, (s) => s.t > 0);
    await phone.waitForFunction(() => window.quorvelView.terminalSize().cols > 10, null, { timeout: 10000 });
    const widths = await phone.evaluate(() => ({ scroll: document.documentElement.scrollWidth, view: window.innerWidth }));
    assert.ok(widths.scroll <= widths.view, `page ${widths.scroll} px wide in a ${widths.view} px window`);
    const [size, text] = await phone.evaluate(smallestText);
    assert.ok(size >= 11, `"${text}" is drawn at ${size.toFixed(1)} px`);
    // The terminal fits its panel: all of its columns inside the screen.
    const term = await phone.locator('.xterm-screen').boundingBox();
    assert.ok(term.x >= 0 && term.x + term.width <= 390, JSON.stringify(term));
    await phone.screenshot({ path: artifactPath('board-view-390.png'), fullPage: true });
  } finally {
    await phone.close();
  }
});

test('at 1920×1080 the panels fill the window and the terminal fills its panel', { skip }, async () => {
  const wide = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  try {
    await wide.goto(await server.url);
    await waitForState(wide, (s) => s.t > 0);
    await wide.waitForFunction(() => window.quorvelView.terminalSize().cols > 80, null, { timeout: 10000 });
    const boxes = await wide.evaluate(() => {
      const box = (q) => document.querySelector(q).getBoundingClientRect().toJSON();
      return { console: box('section.console'), chart: box('section.chart'), input: box('section.input'), terminal: box('#terminal .xterm-screen'), panel: box('#terminal') };
    });
    for (const name of ['console', 'chart']) {
      assert.ok(boxes[name].bottom >= 1080 - 20, `${name} panel ends at ${boxes[name].bottom}`);
    }
    assert.ok(boxes.chart.right >= 1920 - 20 && boxes.input.right >= 1920 - 20, 'right column reaches the edge');
    assert.ok(boxes.terminal.width >= boxes.panel.width - 24, `terminal ${boxes.terminal.width} px in a ${boxes.panel.width} px panel`);
    assert.ok(boxes.terminal.height >= boxes.panel.height - 24, `terminal ${boxes.terminal.height} px high in ${boxes.panel.height} px`);
    const scroll = await wide.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(scroll <= 1080, `page ${scroll} px high`);
  } finally {
    await wide.close();
  }
});

test('drawing details: the UART label fits its box, no trace crosses the threshold label', { skip }, async () => {
  const fit = await page.evaluate(() => {
    const plain = ({ x, y, width, height }) => ({ x, y, width, height });
    const label = plain(document.getElementById('uart-label').getBBox());
    const box = plain(document.querySelector('#board .usb').getBBox());
    return { label, box };
  });
  assert.ok(fit.label.x >= fit.box.x && fit.label.x + fit.label.width <= fit.box.x + fit.box.width, JSON.stringify(fit));
  assert.ok(fit.label.y >= fit.box.y && fit.label.y + fit.label.height <= fit.box.y + fit.box.height, JSON.stringify(fit));
  // Inputs that put the traces through the label's height; inside the label's plate only its
  // own colours may show (white, red, and their blends), none of a trace's.
  const input = FAKE ? '2.75' : 'triangle:2.4:3:0.5';
  await page.locator('#wave-text').fill(input);
  await page.locator('#wave-text').press('Enter');
  const at = (await waitForState(page, (s, i) => s.input === i, input)).t;
  await waitForState(page, (s, t) => s.t > t + 1.5, at);
  const traces = await page.evaluate(() => {
    const canvas = document.querySelector('#chart canvas');
    const plate = window.quorvelView.thresholdLabel();
    const dpr = devicePixelRatio;
    const data = canvas.getContext('2d').getImageData(plate.x * dpr, plate.y * dpr, plate.w * dpr, plate.h * dpr).data;
    let trace = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (b > r + 40 || g > r + 40) trace++;  // the blues and the green
      if (r > 200 && g > 120 && g < 190 && b < 60) trace++;  // PA4's amber
    }
    return trace;
  });
  assert.equal(traces, 0, 'pixels of a trace inside the threshold label');
});

test('at full line rate the chart draws min/max per pixel column and says so', { skip }, async () => {
  await setVolts(2.9);
  const lit = await waitForState(page, (s) => s.pa4);
  await waitForState(page, (s, t) => s.t > t + 2, lit.t);
  await page.waitForFunction(() => window.quorvelView.chartSummarised(), null, { timeout: 30000 });
  assert.match(await page.locator('#chart-note').textContent(), /lowest and highest/);
  const { rows, width } = await page.evaluate(() => ({ rows: window.quorvelView.chartRows(), width: document.getElementById('chart').clientWidth }));
  assert.ok(rows <= 2 * width + 4, `${rows} rows drawn in ${width} px`);
  // PA4 as the chart holds it agrees with the lamp.
  assert.equal(await page.evaluate(() => window.quorvelView.chartPa4()), 1);
  await setVolts(1.0);
});

test('a page that joins late starts from the board as it is', { skip }, async () => {
  // A history small enough (fake board) or a run long enough (firmware, 4 MiB of frames) that
  // the frame with PA4's rising edge is gone when the page opens.
  const late = startServer(['--ain3', '2.9', '--pace', 'max'], IMAGE, { env: { QUORVEL_FAKE_HISTORY_BYTES: '65536' } });
  const first = await browser.newPage();
  const second = await browser.newPage();
  try {
    const url = await late.url;
    await first.goto(url);
    await waitForState(first, (s) => s.pa4);
    await first.close();
    await new Promise((r) => setTimeout(r, FAKE ? 1500 : 9000));
    await second.goto(url);
    const s = await waitForState(second, (st) => st.pa4 && st.t > 0.5);
    assert.equal(await second.evaluate(() => window.quorvelView.chartPa4()), 1, 'the chart has PA4 high, as the board');
    assert.equal(await second.locator('#lamp').getAttribute('data-lit'), 'true');
    assert.ok(s.reading > 2600);
    assert.match(await second.locator('#board-reading').textContent(), /^2[6-9]\d\d mV$/);
  } finally {
    await second.close();
    assert.equal(await late.stop(), 0);
  }
});

test('a page that loses the server greys out and shows nothing live', { skip }, async () => {
  const lost = startServer(['--ain3', '2.9']);
  const other = await browser.newPage();
  try {
    await other.goto(await lost.url);
    await waitForState(other, (s) => s.pa4);
    assert.equal(await other.locator('#lamp').getAttribute('data-lit'), 'true');
    assert.equal(await lost.stop(), 0);
    await other.locator('#run-state', { hasText: 'disconnected' }).waitFor({ timeout: 30000 });
    assert.equal(await other.locator('#lamp').getAttribute('data-lit'), 'false');
    assert.equal(await other.locator('#rtf').textContent(), '–');
    assert.equal(await other.locator('body').getAttribute('data-connected'), 'false');
    const filter = await other.locator('main').evaluate((e) => getComputedStyle(e).filter);
    assert.match(filter, /grayscale/);
  } finally {
    await other.close();
  }
});

test('the LaunchPad: RGB LED on PF1-PF3, SW1 and SW2 held while pressed', { skip: fakeOnly('the firmware runs on the quorvel board') }, async () => {
  const launchpad = startServer(['--ain3', '2.9'], 'fake:launchpad');
  const other = await browser.newPage({ viewport: { width: 1400, height: 950 } });
  try {
    await other.goto(await launchpad.url);
    await waitForState(other, (s) => s.board === 'launchpad' && s.pins.PF1);
    assert.equal(await other.locator('#rgb').getAttribute('data-lit'), 'true');
    assert.ok(await other.locator('#sw1').isVisible());
    assert.ok(!(await other.locator('#lamp').isVisible()), 'no PA4 lamp on the LaunchPad');
    const sw1 = await other.locator('#sw1').boundingBox();
    await other.mouse.move(sw1.x + sw1.width / 2, sw1.y + sw1.height / 2);
    await other.mouse.down();
    await waitForState(other, (s) => s.pins.PF2 === true);
    assert.equal(await other.locator('#sw1').getAttribute('aria-pressed'), 'true');
    assert.match(await other.locator('#rgb-label').textContent(), /red\+blue/);
    await other.mouse.up();
    await waitForState(other, (s) => s.pins.PF2 === false);
    assert.equal(await other.locator('#sw1').getAttribute('aria-pressed'), 'false');
    await other.locator('#sw2').focus();
    await other.keyboard.down(' ');
    await waitForState(other, (s) => s.pins.PF3 === true);
    await other.keyboard.up(' ');
    await waitForState(other, (s) => s.pins.PF3 === false);
    await other.screenshot({ path: artifactPath('launchpad.png') });
  } finally {
    await other.close();
    assert.equal(await launchpad.stop(), 0);
  }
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
