// The picker's waveform texts: built in the emulator's grammar and read back to the same fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildWaveform, parseWaveform } from '../src/waveform.js';

test('builds each kind in the command line grammar', () => {
  const cases = [
    ['constant', { volts: 1.65 }, '1.65'],
    ['constant', { volts: '0.1' }, '0.1'],
    ['triangle', { low: 0, high: 3.3, period: 4 }, 'triangle:0:3.3:4'],
    ['sine', { mid: 1.65, amplitude: 1.2, hz: 0.25 }, 'sine:1.65:1.2:0.25'],
    ['steps', { steps: ' 1.0@0, 3.0@2 ,1@4' }, 'steps:1@0,3@2,1@4'],
    ['noise', { volts: 2.6, sigma: 0.05, seed: 7 }, '2.6+noise:0.05:7'],
  ];
  for (const [kind, fields, text] of cases) {
    assert.equal(buildWaveform(kind, fields), text);
    assert.deepEqual(parseWaveform(text).kind, kind);
    assert.equal(buildWaveform(kind, parseWaveform(text).fields), text);
  }
});

test('refuses fields that are not numbers', () => {
  assert.throws(() => buildWaveform('constant', { volts: 'high' }), /volts is not a number/);
  assert.throws(() => buildWaveform('steps', { steps: '1@2@3' }), /not V@T/);
  assert.throws(() => buildWaveform('steps', { steps: ' , ' }), /at least one/);
  assert.throws(() => buildWaveform('noise', { volts: 1, sigma: 0.1, seed: 1.5 }), /whole number/);
  assert.throws(() => buildWaveform('square', {}), /unknown waveform/);
});

test('leaves waveforms the picker cannot show to the text field', () => {
  assert.equal(parseWaveform('csv:/tmp/x.csv'), null);
  assert.equal(parseWaveform('ramp:0:3.3:2'), null);
  assert.equal(parseWaveform('triangle:0:3.3:4+noise:0.1'), null);
});
