// The board view: follows the session's event stream and sends controls back. The page only
// shows and asks; virtual time, the board's state and every reading come from the emulator.
// A page starts from the first frame of its stream (a snapshot of the board or its reset) and
// then follows the frames, so what it draws never contradicts the board.
import './style.css';
import { StripChart } from './chart.js';
import { SerialConsole } from './console.js';
import { rateText } from './format.js';
import { KINDS, NOISE, buildWaveform, parseWaveform } from './waveform.js';

const $ = (id) => document.getElementById(id);
// The server prints its address with this run's API token (?token=...); every API call
// carries it: fetches in a header, the event stream (which cannot set headers) in its URL.
const token = new URLSearchParams(window.location.search).get('token') ?? '';
const view = { state: null, frames: 0, connected: false };
window.quorvelView = view;  // read by the browser tests and handy in the dev tools

function say(text, isError = false) {
  const message = $('message');
  message.textContent = text;
  message.classList.toggle('error', isError);
}

async function control(body) {
  try {
    const res = await fetch('/api/control', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvel-Token': token },
      body: JSON.stringify(body),
    });
    const reply = await res.json();
    if (!reply.ok) say(reply.error, true);
    return reply.ok;
  } catch (e) {
    say(`no answer from the emulator: ${e.message}`, true);
    return false;
  }
}

// --- console and chart ---------------------------------------------------------------------------
const serial = new SerialConsole($('terminal'), (data) => control({ cmd: 'uart', data }));
const chart = new StripChart($('chart'), {
  onSummary: (summarised) => {
    $('chart-note').textContent = summarised
      ? 'More points than pixels: each pixel column is drawn from its lowest and highest value.'
      : '';
  },
});
view.consoleText = () => serial.text;
view.terminalText = () => serial.screenText();
view.terminalSize = () => serial.size();
view.readings = () => chart.readingTimes();
view.chartPa4 = () => chart.pa4Level();
view.chartRows = () => chart.drawnRows;
view.chartSummarised = () => chart.summarised;
view.timeTicks = () => chart.timeTicks();
view.thresholdLabel = () => chart.plot.thresholdLabel;

// Typed keys: a firmware that reads UART0 and does not echo gets a dimmed local echo; one that
// never reads gets a note instead, as its receive FIFO just fills.
let typed = '';
let typedFrames = 0;
let firmwareEchoes = false;
serial.onTyped = (data) => {
  typed += data;
  typedFrames = 0;
};
function followTyped(frame) {
  const input = frame.state.uart0_input;
  $('console-note').textContent =
    input === 'unread' ? 'The firmware does not read UART0 input: what you type here reaches its receive FIFO and stays there.' : '';
  if (!typed) return;
  if (input === 'unread') {
    typed = '';
  } else if (input === 'reads') {
    if (!firmwareEchoes && frame.console && frame.console.includes(typed[0])) firmwareEchoes = true;
    if (firmwareEchoes) typed = '';
    else if (++typedFrames >= 3) {
      serial.echo(typed);
      typed = '';
    }
  }
}

// --- input ---------------------------------------------------------------------------------------
const slider = $('ain3-slider');
const number = $('ain3-number');
const kind = $('wave-kind');
const noiseOn = $('noise-on');
const waveformField = $('wave-text');
let csvRows = null;  // the rows of the csv file chosen in the picker

function showVolts(v) {
  $('ain3-value').textContent = `${v.toFixed(3)} V`;
  slider.value = String(v);
  number.value = String(v);
}

// At most one message per 60 ms while the slider moves; the last value always goes out.
let sliderTimer = null;
let pendingVolts = null;
function sendVolts(v) {
  pendingVolts = v;
  if (sliderTimer !== null) return;
  sliderTimer = setTimeout(() => {
    sliderTimer = null;
    control({ cmd: 'ain3', volts: pendingVolts });
  }, 60);
}

function setConstant(v) {
  showVolts(v);
  kind.value = 'constant';
  noiseOn.checked = false;
  renderParams({ volts: v });
  sendVolts(v);
}
slider.addEventListener('input', () => setConstant(Number(slider.value)));
number.addEventListener('change', () => {
  const v = Number(number.value);
  if (number.value.trim() === '' || !Number.isFinite(v) || v < 0 || v > 3.3) {
    say('volts must lie between 0 and 3.3', true);
    return;
  }
  setConstant(v);
});

function fieldsOf(container) {
  const fields = {};
  for (const input of container.querySelectorAll('input[name]')) fields[input.name] = input.value;
  return fields;
}

function updateWaveformText() {
  if (kind.value === 'csv') {
    waveformField.value = csvRows ? `csv data (${csvRows.length} bytes)` : '';
    waveformField.classList.remove('invalid');
    return;
  }
  try {
    waveformField.value = buildWaveform(kind.value, fieldsOf($('wave-params')), noiseOn.checked ? fieldsOf($('noise-params')) : null);
    waveformField.classList.remove('invalid');
  } catch (e) {
    waveformField.classList.add('invalid');
    say(e.message, true);
  }
}

function fieldInputs(container, fields, values) {
  container.replaceChildren();
  for (const field of fields) {
    const label = document.createElement('label');
    label.textContent = field.label;
    const input = document.createElement('input');
    input.name = field.name;
    input.type = field.text ? 'text' : 'number';
    if (!field.text) input.step = 'any';
    input.value = String(values[field.name] ?? field.value);
    input.addEventListener('input', updateWaveformText);
    label.append(input);
    container.append(label);
  }
}

// The picker's fields for `kind`; a csv file is chosen from this computer and sent as rows.
function renderParams(values = {}, noise = null) {
  const params = $('wave-params');
  if (kind.value === 'csv') {
    params.replaceChildren();
    const label = document.createElement('label');
    label.textContent = values.path ? `file (${values.path})` : 'file';
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.csv,text/csv,text/plain';
    input.addEventListener('change', async () => {
      csvRows = input.files[0] ? await input.files[0].text() : null;
      updateWaveformText();
    });
    label.append(input);
    params.append(label);
  } else {
    fieldInputs(params, KINDS[kind.value], values);
  }
  noiseOn.checked = noise !== null;
  fieldInputs($('noise-params'), NOISE, noise ?? {});
  $('noise-params').hidden = !noiseOn.checked;
  updateWaveformText();
}

kind.addEventListener('change', () => renderParams({}, noiseOn.checked ? fieldsOf($('noise-params')) : null));
noiseOn.addEventListener('change', () => {
  $('noise-params').hidden = !noiseOn.checked;
  updateWaveformText();
});
$('wave-apply').addEventListener('click', async () => {
  pickerEdited = false;
  const text = waveformField.value.trim();
  if (kind.value === 'csv' && csvRows !== null && text.startsWith('csv data')) {
    if (await control({ cmd: 'ain3', csv: csvRows })) say('AIN3 ← the rows of the csv file');
    return;
  }
  if (await control({ cmd: 'ain3', waveform: text })) say(`AIN3 ← ${text}`);
});
waveformField.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') $('wave-apply').click();
});

// Shows the input the board has applied in the picker, unless the user is editing it there
// (changed a field since the last apply and is still in the panel).
let inputShown = null;
let pickerEdited = false;
const inputPanel = document.querySelector('section.input');
for (const field of [kind, noiseOn, waveformField, $('wave-params'), $('noise-params')]) {
  field.addEventListener('input', () => (pickerEdited = true));
}
function showInput(state) {
  $('input-now').textContent = `applied: ${state.input} (now ${state.input_volts.toFixed(3)} V)`;
  const parsed = parseWaveform(state.input) ?? (state.input.startsWith('csv data') ? { kind: 'csv', fields: { path: state.input }, noise: null } : null);
  if (state.input !== inputShown) {
    if (!(pickerEdited && inputPanel.contains(document.activeElement))) {
      pickerEdited = false;
      inputShown = state.input;
      if (parsed) {
        kind.value = parsed.kind;
        renderParams(parsed.fields, parsed.noise);
      }
      waveformField.value = state.input;  // the board's own text, not a re-formatting of it
      waveformField.classList.remove('invalid');
      if (parsed?.kind === 'constant' && document.activeElement !== slider) showVolts(parsed.fields.volts);
    }
  }
  // Under a waveform the slider follows the input as it is now.
  if (parsed?.kind !== 'constant' || parsed.noise) {
    if (document.activeElement !== slider && document.activeElement !== number) {
      const v = Math.min(3.3, Math.max(0, state.input_volts));
      slider.value = String(v);
      number.value = v.toFixed(3);
      $('ain3-value').textContent = `${state.input_volts.toFixed(3)} V`;
    }
  }
}

// --- the LaunchPad's buttons: pressed while held ------------------------------------------------------
function pressButton(button, pressed) {
  if (!pressed) delete button.dataset.heldByKey;
  if ((button.getAttribute('aria-pressed') === 'true') === pressed) return;
  button.setAttribute('aria-pressed', String(pressed));
  control({ cmd: 'press', button: button.dataset.button, pressed });
}
for (const button of document.querySelectorAll('.button[data-button]')) {
  button.addEventListener('pointerdown', (e) => {
    button.setPointerCapture(e.pointerId);
    pressButton(button, true);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(end, () => pressButton(button, false));
  }
  button.addEventListener('keydown', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) {
      e.preventDefault();
      button.dataset.heldByKey = 'true';
      pressButton(button, true);
    }
  });
  button.addEventListener('keyup', (e) => {
    if (e.key === ' ' || e.key === 'Enter') pressButton(button, false);
  });
  // The keyup of a key held on the button goes elsewhere once the focus moves on.
  button.addEventListener('blur', () => {
    if (button.dataset.heldByKey === 'true') pressButton(button, false);
  });
}
// A page that loses the focus or is hidden gets no keyup or pointerup for what was held then:
// every button is let go, so none stays pressed for ever.
function releaseButtons() {
  for (const button of document.querySelectorAll('.button[data-button]')) pressButton(button, false);
}
window.addEventListener('blur', releaseButtons);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') releaseButtons();
});

// --- run controls ----------------------------------------------------------------------------------
$('run').addEventListener('click', () => control({ cmd: 'run' }));
$('pause').addEventListener('click', () => control({ cmd: 'pause' }));
$('reset').addEventListener('click', () => control({ cmd: 'reset' }));
for (const button of document.querySelectorAll('[data-pace]')) {
  button.addEventListener('click', () => control({ cmd: 'pace', pace: button.dataset.pace }));
}

// --- state ---------------------------------------------------------------------------------------
const hex = (n) => `0x${(n >>> 0).toString(16).padStart(8, '0')}`;

function showState(state) {
  view.state = state;
  const moving = state.running && !state.parked;
  $('vtime').textContent = `${state.t.toFixed(3)} s`;
  $('rtf').textContent = moving ? rateText(state.rtf) : '–';
  const asked = state.pace === 'max' ? 'max' : `${state.pace}×`;
  $('pace-reached').textContent = moving ? `asked ${asked} · reached ${rateText(state.rtf)}` : `asked ${asked} · paused`;
  const short = moving && state.pace !== 'max' && state.rtf > 0 && state.rtf < 0.9 * Number(state.pace);
  $('pace-reached').classList.toggle('short', short);
  $('run-state').textContent = state.parked
    ? 'parked in a fault handler'
    : state.running ? (state.held || 'running') : 'paused';
  document.body.dataset.running = String(moving);
  document.body.dataset.board = state.board ?? 'quorvel';
  $('board-name').textContent = state.board === 'launchpad' ? 'EK-TM4C123GXL LaunchPad' : 'quorvel controller';
  for (const button of document.querySelectorAll('[data-pace]')) {
    button.setAttribute('aria-pressed', String(button.dataset.pace === state.pace));
  }
  $('run').setAttribute('aria-pressed', String(state.running));
  $('pause').setAttribute('aria-pressed', String(!state.running));
  $('lamp').dataset.lit = String(state.pa4);
  const pins = state.pins ?? {};
  const red = !!pins.PF1;
  const blue = !!pins.PF2;
  const green = !!pins.PF3;
  const led = $('rgb');
  led.dataset.lit = String(red || blue || green);
  led.style.setProperty('--led', `rgb(${red ? 255 : 40}, ${green ? 230 : 40}, ${blue ? 255 : 40})`);
  $('rgb-label').textContent = red || green || blue
    ? `RGB LED: ${[red && 'red', green && 'green', blue && 'blue'].filter(Boolean).join('+')}`
    : 'RGB LED: off';
  $('board-reading').textContent = state.reading >= 0 ? `${state.reading} mV` : '– mV';
  $('board-volts').textContent = `${state.input_volts.toFixed(2)} V`;
  showInput(state);
  const fault = $('fault');
  fault.hidden = !state.fault;
  if (state.fault) {
    $('fault-handler').textContent = state.fault.handler || '(unknown)';
    $('fault-exception').textContent = state.fault.exception;
    $('fault-cfsr').textContent = hex(state.fault.cfsr);
    $('fault-hfsr').textContent = hex(state.fault.hfsr);
    $('fault-bfar').textContent = hex(state.fault.bfar);
    $('fault-pc').textContent = state.fault.stacked_pc === null ? '(not readable)' : hex(state.fault.stacked_pc);
    $('fault-text').textContent = state.fault.text;
  }
}

// Lost the server: nothing on the page may look live.
function showDisconnected() {
  view.connected = false;
  document.body.dataset.connected = 'false';
  $('run-state').textContent = 'disconnected';
  $('rtf').textContent = '–';
  $('pace-reached').textContent = 'disconnected';
  $('lamp').dataset.lit = 'false';
  $('rgb').dataset.lit = 'false';
  say('lost the emulator; retrying…', true);
}

function onFrame(frame) {
  view.frames++;
  if (frame.type === 'reset' || frame.type === 'snapshot') {
    // The start of a stream, or a reset: everything drawn so far is history of another board.
    serial.clear();
    chart.start(frame.state);
    typed = '';
  }
  if (!view.connected) {
    view.connected = true;
    document.body.dataset.connected = 'true';
    say('connected');
  }
  serial.write(frame.console, frame.dropped, frame.dropped_lines ?? 0);
  chart.add(frame);
  showState(frame.state);
  followTyped(frame);
}

function connect() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  events.onmessage = (e) => onFrame(JSON.parse(e.data));
  events.onerror = () => showDisconnected();
}

function animate() {
  if (view.state && view.connected) chart.render(view.state.t);
  requestAnimationFrame(animate);
}

renderParams();
connect();
requestAnimationFrame(animate);
