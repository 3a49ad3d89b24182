// The board view: follows the session's event stream and sends controls back. The page only
// shows and asks; virtual time, the board's state and every reading come from the emulator.
import './style.css';
import { StripChart } from './chart.js';
import { SerialConsole } from './console.js';
import { KINDS, buildWaveform, fmt, parseWaveform } from './waveform.js';

const $ = (id) => document.getElementById(id);
// The server prints its address with this run's API token (?token=...); every API call
// carries it: fetches in a header, the event stream (which cannot set headers) in its URL.
const token = new URLSearchParams(window.location.search).get('token') ?? '';
const view = { state: null, frames: 0 };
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
const chart = new StripChart($('chart'));
view.consoleText = () => serial.text;
view.terminalText = () => serial.screenText();
view.readings = () => chart.readingTimes();

// --- input ---------------------------------------------------------------------------------------
const slider = $('ain3-slider');
const number = $('ain3-number');
const kind = $('wave-kind');
const waveformField = $('wave-text');
let sliderTimer = null;

function showVolts(v) {
  $('ain3-value').textContent = `${v.toFixed(3)} V`;
  slider.value = String(v);
  number.value = String(v);
}

// At most one message per 60 ms while the slider moves; the last value always goes out.
let pendingVolts = null;
function sendVolts(v) {
  pendingVolts = v;
  if (sliderTimer !== null) return;
  sliderTimer = setTimeout(() => {
    sliderTimer = null;
    control({ cmd: 'ain3', volts: pendingVolts });
  }, 60);
}

slider.addEventListener('input', () => {
  const v = Number(slider.value);
  showVolts(v);
  kind.value = 'constant';
  renderParams({ volts: v });
  sendVolts(v);
});
number.addEventListener('change', () => {
  const v = Number(number.value);
  if (!Number.isFinite(v) || v < 0 || v > 3.3) {
    say('volts must lie between 0 and 3.3', true);
    return;
  }
  showVolts(v);
  kind.value = 'constant';
  renderParams({ volts: v });
  sendVolts(v);
});

function fieldsNow() {
  const fields = {};
  for (const input of $('wave-params').querySelectorAll('input')) fields[input.name] = input.value;
  return fields;
}

function updateWaveformText() {
  try {
    waveformField.value = buildWaveform(kind.value, fieldsNow());
    waveformField.classList.remove('invalid');
  } catch (e) {
    waveformField.classList.add('invalid');
    say(e.message, true);
  }
}

function renderParams(values = {}) {
  const params = $('wave-params');
  params.replaceChildren();
  for (const field of KINDS[kind.value]) {
    const label = document.createElement('label');
    label.textContent = field.label;
    const input = document.createElement('input');
    input.name = field.name;
    input.type = field.text ? 'text' : 'number';
    if (!field.text) input.step = 'any';
    input.value = String(values[field.name] ?? field.value);
    input.addEventListener('input', updateWaveformText);
    label.append(input);
    params.append(label);
  }
  updateWaveformText();
}

kind.addEventListener('change', () => renderParams());
$('wave-apply').addEventListener('click', async () => {
  const text = waveformField.value.trim();
  if (await control({ cmd: 'ain3', waveform: text })) say(`AIN3 ← ${text}`);
});
waveformField.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') $('wave-apply').click();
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
let inputShown = null;

function showState(state) {
  view.state = state;
  $('vtime').textContent = `${state.t.toFixed(3)} s`;
  $('rtf').textContent = state.running && !state.parked ? `${state.rtf < 10 ? state.rtf.toFixed(2) : fmt(Math.round(state.rtf))}×` : '–';
  $('run-state').textContent = state.parked ? 'parked in a fault handler' : state.running ? 'running' : 'paused';
  document.body.dataset.running = String(state.running && !state.parked);
  for (const button of document.querySelectorAll('[data-pace]')) {
    button.setAttribute('aria-pressed', String(button.dataset.pace === state.pace));
  }
  $('run').setAttribute('aria-pressed', String(state.running));
  $('pause').setAttribute('aria-pressed', String(!state.running));
  $('lamp').dataset.lit = String(state.pa4);
  $('board-reading').textContent = state.reading >= 0 ? `${state.reading} mV` : '– mV';
  $('board-volts').textContent = `${state.input_volts.toFixed(2)} V`;
  $('input-now').textContent = `now: ${state.input} (${state.input_volts.toFixed(3)} V)`;
  if (state.input !== inputShown) {
    // Another page, the command line or a reset may have set it: show what the board has.
    inputShown = state.input;
    const parsed = parseWaveform(state.input);
    if (document.activeElement !== waveformField) waveformField.value = state.input;
    const editing = $('wave-params').contains(document.activeElement);
    if (parsed && !editing) {
      kind.value = parsed.kind;
      renderParams(parsed.fields);
      waveformField.value = state.input;  // the board's own text, not a re-formatting of it
    }
    if (parsed && parsed.kind === 'constant' && document.activeElement !== slider) {
      showVolts(parsed.fields.volts);
    }
  }
  // Under a waveform the slider follows the input as it is now.
  const constant = parseWaveform(state.input)?.kind === 'constant';
  if (!constant && document.activeElement !== slider && document.activeElement !== number) {
    const v = Math.min(3.3, Math.max(0, state.input_volts));
    slider.value = String(v);
    number.value = v.toFixed(3);
    $('ain3-value').textContent = `${state.input_volts.toFixed(3)} V`;
  }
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

function onFrame(frame) {
  view.frames++;
  if (frame.type === 'reset') {
    serial.clear();
    chart.clear();
  }
  serial.write(frame.console, frame.dropped);
  chart.add(frame);
  showState(frame.state);
}

function connect() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  events.onmessage = (e) => onFrame(JSON.parse(e.data));
  events.onopen = () => {
    // After a reconnect the server replays its recent frames: start from a clean picture.
    if (view.frames > 0) {
      serial.clear();
      chart.clear();
    }
    say('connected');
  };
  events.onerror = () => {
    $('run-state').textContent = 'disconnected';
    say('lost the emulator; retrying…', true);
  };
}

function animate() {
  if (view.state) chart.render(view.state.t);
  requestAnimationFrame(animate);
}

renderParams();
connect();
requestAnimationFrame(animate);
