// Builds input settings in the emulator's waveform grammar from the picker's fields, and reads
// them back, so the page sends exactly what the command line's --ain3 accepts.
// Invariant: every waveform text from buildWaveform parses back through parseWaveform to the
// same fields.

export const KINDS = {
  constant: [{ name: 'volts', label: 'V', value: 1.65 }],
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
  steps: [{ name: 'steps', label: 'V@s, …', value: '1.0@0,3.0@2,1.0@4', text: true }],
  noise: [
    { name: 'volts', label: 'mean V', value: 2.6 },
    { name: 'sigma', label: 'σ V', value: 0.05 },
    { name: 'seed', label: 'seed', value: 1 },
  ],
};

function num(value, what) {
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isFinite(n)) throw new Error(`${what} is not a number`);
  return n;
}

// Shortest decimal text of a number ("1.65", not "1.6500000000000001").
export function fmt(n) {
  return String(Number(n.toPrecision(12)));
}

export function buildWaveform(kind, fields) {
  switch (kind) {
    case 'constant':
      return fmt(num(fields.volts, 'volts'));
    case 'triangle':
      return `triangle:${fmt(num(fields.low, 'low'))}:${fmt(num(fields.high, 'high'))}:${fmt(
        num(fields.period, 'period'),
      )}`;
    case 'sine':
      return `sine:${fmt(num(fields.mid, 'mid'))}:${fmt(num(fields.amplitude, 'amplitude'))}:${fmt(
        num(fields.hz, 'Hz'),
      )}`;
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
    case 'noise': {
      const seed = num(fields.seed, 'seed');
      if (!Number.isInteger(seed) || seed < 0) throw new Error('seed must be a whole number');
      return `${fmt(num(fields.volts, 'mean'))}+noise:${fmt(num(fields.sigma, 'sigma'))}:${seed}`;
    }
    default:
      throw new Error(`unknown waveform ${kind}`);
  }
}

// The picker's kind and fields for a waveform text, or null when the picker cannot show it
// (csv, ramp, or noise on a shape other than a constant): the text field still can.
export function parseWaveform(text) {
  const s = text.trim();
  const constant = /^[-+]?\d*\.?\d+(?:[eE][-+]?\d+)?$/;
  let m;
  if (constant.test(s)) return { kind: 'constant', fields: { volts: Number(s) } };
  if ((m = /^(.+)\+noise:([^:]+)(?::(\d+))?$/.exec(s)) && constant.test(m[1])) {
    return {
      kind: 'noise',
      fields: { volts: Number(m[1]), sigma: Number(m[2]), seed: Number(m[3] ?? 0) },
    };
  }
  const parts = s.split(':');
  if (parts[0] === 'triangle' && parts.length === 4) {
    const [low, high, period] = parts.slice(1).map(Number);
    if ([low, high, period].every(Number.isFinite)) {
      return { kind: 'triangle', fields: { low, high, period } };
    }
  }
  if (parts[0] === 'sine' && parts.length === 4) {
    const [mid, amplitude, hz] = parts.slice(1).map(Number);
    if ([mid, amplitude, hz].every(Number.isFinite)) {
      return { kind: 'sine', fields: { mid, amplitude, hz } };
    }
  }
  if (s.startsWith('steps:')) return { kind: 'steps', fields: { steps: s.slice(6) } };
  return null;
}
