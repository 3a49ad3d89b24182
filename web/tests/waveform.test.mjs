// The picker's waveform texts: built in the emulator's grammar and read back to the same kind,
// fields and noise; and the texts of the figures the page shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rateText } from '../src/format.js';
import { buildWaveform, parseWaveform } from '../src/waveform.js';

test('builds each kind in the command line grammar and reads it back', () => {
  const cases = [
    ['constant', { volts: 1.65 }, null, '1.65'],
    ['constant', { volts: '0.1' }, null, '0.1'],
    ['steps', { steps: ' 1.0@0, 3.0@2 ,1@4' }, null, 'steps:1@0,3@2,1@4'],
    ['ramp', { from: 0, to: 3.3, seconds: 5 }, null, 'ramp:0:3.3:5'],
    ['triangle', { low: 0, high: 3.3, period: 4 }, null, 'triangle:0:3.3:4'],
    ['sine', { mid: 1.65, amplitude: 1.2, hz: 0.25 }, null, 'sine:1.65:1.2:0.25'],
    ['csv', { path: 'in.csv' }, null, 'csv:in.csv'],
    ['constant', { volts: 2.6 }, { sigma: 0.05, seed: 7 }, '2.6+noise:0.05:7'],
    ['triangle', { low: 0, high: 3.3, period: 4 }, { sigma: '0.1', seed: '0' }, 'triangle:0:3.3:4+noise:0.1:0'],
    ['ramp', { from: 3, to: 1, seconds: 0.5 }, { sigma: 0.01, seed: 2 }, 'ramp:3:1:0.5+noise:0.01:2'],
  ];
  for (const [kind, fields, noise, text] of cases) {
    assert.equal(buildWaveform(kind, fields, noise), text);
    const parsed = parseWaveform(text);
    assert.equal(parsed.kind, kind, text);
    assert.equal(parsed.noise !== null, noise !== null, text);
    assert.equal(buildWaveform(kind, parsed.fields, parsed.noise), text);
  }
});

test('reads what the command line accepts that the picker would write differently', () => {
  assert.deepEqual(parseWaveform('ramp:0:3.3:5'), { kind: 'ramp', fields: { from: 0, to: 3.3, seconds: 5 }, noise: null });
  assert.deepEqual(parseWaveform('1.0+noise:0.2').noise, { sigma: 0.2, seed: 0 });
  assert.deepEqual(parseWaveform(' sine:1:0.5:2 ').fields, { mid: 1, amplitude: 0.5, hz: 2 });
  assert.equal(parseWaveform('csv:/tmp/x.csv+noise:0.1:4').fields.path, '/tmp/x.csv');
});

test('refuses fields that are not numbers, and texts of no kind', () => {
  assert.throws(() => buildWaveform('constant', { volts: 'high' }), /volts is not a number/);
  assert.throws(() => buildWaveform('ramp', { from: 0, to: '', seconds: 1 }), /to is not a number/);
  assert.throws(() => buildWaveform('steps', { steps: '1@2@3' }), /not V@T/);
  assert.throws(() => buildWaveform('steps', { steps: ' , ' }), /at least one/);
  assert.throws(() => buildWaveform('constant', { volts: 1 }, { sigma: 0.1, seed: 1.5 }), /whole number/);
  assert.throws(() => buildWaveform('square', {}), /unknown waveform/);
  for (const text of ['zigzag:1', 'ramp:0:1', 'triangle:a:b:c', '1.0+noise:x', '']) {
    assert.equal(parseWaveform(text), null, text);
  }
});

test('the pace reached keeps one form across 10× and 100×', () => {
  const cases = [
    [0, '–'],
    [1, '1.00×'],
    [0.999, '0.999×'],
    [9.994, '9.99×'],
    [9.996, '10.0×'],
    [10.01, '10.0×'],
    [13.27, '13.3×'],
    [99.96, '100×'],
    [100.4, '100×'],
    [1234.6, '1235×'],
  ];
  for (const [rate, text] of cases) assert.equal(rateText(rate), text, String(rate));
});
