// Builds input settings in the emulator's waveform grammar from the picker's fields, and reads
// them back, so the page sends exactly what the command line's --ain3 accepts and shows what
// the board has applied, whatever its kind.
// Invariant: every waveform text from buildWaveform parses back through parseWaveform to the
// same kind, fields and noise.

export const KINDS = {
  constant: [{ name: 'volts', label: 'V', value: 1.65 }],
  steps: [{ name: 'steps', label: 'V@s, …', value: '1.0@0,3.0@2,1.0@4', text: true }],
  ramp: [
    { name: 'from', label: 'from V', value: 0 },
    { name: 'to', label: 'to V', value: 3.3 },
    { name: 'seconds', label: 'over s', value: 5 },
  ],
  triangle: [
    { name: 'low', label: 'low V', value: 0 },
    { name: 'high', label: 'high V', value: 3.3 },
    { name: 'period', label: 'period s', value: 4 },
  ],
  sine: [
    { name: 'mid', label: 'mid V', value: 1.65 },
    { name: 'amplitude', label: 'amplitude V', value: 1.2 },
    { name: 'hz', label: 'Hz', value: 0.25 },
  ],
  csv: [{ name: 'path', label: 'file', value: 'input.csv', text: true }],
};

// Noise on top of any kind.
export const NOISE = [
  { name: 'sigma', label: 'σ V', value: 0.05 },
  { name: 'seed', label: 'seed', value: 1 },
];

function num(value, what) {
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  if (String(value).trim() === '' || !Number.isFinite(n)) throw new Error(`${what} is not a number`);
  return n;
}

// Shortest decimal text of a number ("1.65", not "1.6500000000000001").
export function fmt(n) {
  return String(Number(n.toPrecision(12)));
}

function shape(kind, fields) {
  switch (kind) {
    case 'constant':
      return fmt(num(fields.volts, 'volts'));
    case 'steps': {
      const pairs = String(fields.steps)
        .split(',')
        .map((p) => p.trim())
        .filter((p) => p.length > 0);
      if (pairs.length === 0) throw new Error('steps need at least one V@T pair');
      const out = pairs.map((p) => {
        const [v, t, extra] = p.split('@');
        if (t === undefined || extra !== undefined) throw new Error(`step "${p}" is not V@T`);
        return `${fmt(num(v, 'step volts'))}@${fmt(num(t, 'step time'))}`;
      });
      return `steps:${out.join(',')}`;
    }
    case 'ramp':
      return `ramp:${fmt(num(fields.from, 'from'))}:${fmt(num(fields.to, 'to'))}:${fmt(num(fields.seconds, 'seconds'))}`;
    case 'triangle':
      return `triangle:${fmt(num(fields.low, 'low'))}:${fmt(num(fields.high, 'high'))}:${fmt(num(fields.period, 'period'))}`;
    case 'sine':
      return `sine:${fmt(num(fields.mid, 'mid'))}:${fmt(num(fields.amplitude, 'amplitude'))}:${fmt(num(fields.hz, 'Hz'))}`;
    case 'csv': {
      const path = String(fields.path).trim();
      if (path === '') throw new Error('csv needs a file');
      if (path.includes('+noise:')) throw new Error('the file name cannot hold "+noise:"');
      return `csv:${path}`;
    }
    default:
      throw new Error(`unknown waveform ${kind}`);
  }
}

// `noise` is null or {sigma, seed}.
export function buildWaveform(kind, fields, noise = null) {
  const text = shape(kind, fields);
  if (!noise) return text;
  const seed = num(noise.seed, 'seed');
  if (!Number.isInteger(seed) || seed < 0) throw new Error('seed must be a whole number');
  const sigma = num(noise.sigma, 'sigma');
  if (sigma < 0) throw new Error('sigma must not be negative');
  return `${text}+noise:${fmt(sigma)}:${seed}`;
}

const NUMBER = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;
const numbers = (parts) => (parts.every((p) => NUMBER.test(p)) ? parts.map(Number) : null);

// {kind, fields, noise} for a waveform text, or null when it is not one of the grammar's kinds.
export function parseWaveform(text) {
  let s = text.trim();
  let noise = null;
  const m = /^(.*)\+noise:([^:]+)(?::(\d+))?$/.exec(s);
  if (m) {
    if (!NUMBER.test(m[2])) return null;
    noise = { sigma: Number(m[2]), seed: Number(m[3] ?? 0) };
    s = m[1];
  }
  const result = (kind, fields) => ({ kind, fields, noise });
  if (NUMBER.test(s)) return result('constant', { volts: Number(s) });
  const colon = s.indexOf(':');
  const head = colon < 0 ? s : s.slice(0, colon);
  const rest = colon < 0 ? '' : s.slice(colon + 1);
  if (head === 'steps' && rest !== '') return result('steps', { steps: rest });
  if (head === 'csv' && rest !== '') return result('csv', { path: rest });
  const three = numbers(rest.split(':'));
  if (!three || three.length !== 3) return null;
  if (head === 'ramp') return result('ramp', { from: three[0], to: three[1], seconds: three[2] });
  if (head === 'triangle') return result('triangle', { low: three[0], high: three[1], period: three[2] });
  if (head === 'sine') return result('sine', { mid: three[0], amplitude: three[1], hz: three[2] });
  return null;
}
