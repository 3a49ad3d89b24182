// Strip chart over virtual time: the AIN3 input as applied and as the ADC sampled it (in mV),
// the printed readings (mV) and PA4 (0/1, right axis), with the 2600 mV threshold drawn
// across. Points arrive in time order.
// Invariant: the columns stay aligned (one x per row); PA4 is known at every row, the other
// series only at their own rows (null elsewhere, gaps spanned).
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export const THRESHOLD_MV = 2600;
const WINDOW_SECONDS = 10;
const MAX_ROWS = 30000;

function thresholdPlugin() {
  return {
    hooks: {
      draw: (u) => {
        const y = u.valToPos(THRESHOLD_MV, 'mv', true);
        const { left, width } = u.bbox;
        const ctx = u.ctx;
        ctx.save();
        ctx.strokeStyle = '#d9534f';
        ctx.setLineDash([6, 4]);
        ctx.lineWidth = 1.5 * devicePixelRatio;
        ctx.beginPath();
        ctx.moveTo(left, y);
        ctx.lineTo(left + width, y);
        ctx.stroke();
        ctx.fillStyle = '#d9534f';
        ctx.font = `${11 * devicePixelRatio}px sans-serif`;
        ctx.fillText('2600 mV threshold', left + 6 * devicePixelRatio, y - 4 * devicePixelRatio);
        ctx.restore();
      },
    },
  };
}

export class StripChart {
  constructor(element) {
    this.element = element;
    this.clear();
    this.plot = new uPlot(
      {
        width: element.clientWidth || 800,
        height: 260,
        scales: { x: { time: false }, mv: { range: [0, 3400] }, pin: { range: [-0.1, 4] } },
        axes: [
          { label: 'virtual time (s)', values: (u, ticks) => ticks.map((t) => t.toFixed(2)) },
          { scale: 'mv', label: 'mV', size: 56 },
          { scale: 'pin', side: 1, label: 'PA4', values: (u, t) => t.map((v) => (v === 0 ? 'low' : v === 1 ? 'high' : '')), grid: { show: false } },
        ],
        series: [
          {},
          { label: 'AIN3 input (mV)', scale: 'mv', stroke: '#3b82f6', spanGaps: true, points: { show: false } },
          { label: 'ADC samples', scale: 'mv', stroke: '#93c5fd', width: 0, spanGaps: true, points: { show: true, size: 3, fill: '#93c5fd', stroke: '#93c5fd' } },
          { label: 'reading (mV)', scale: 'mv', stroke: '#16a34a', spanGaps: true, width: 0, points: { show: true, size: 5, fill: '#16a34a' } },
          { label: 'PA4', scale: 'pin', stroke: '#f59e0b', paths: uPlot.paths.stepped({ align: 1 }), width: 2, points: { show: false } },
        ],
        legend: { live: false },
        plugins: [thresholdPlugin()],
      },
      this.columns(),
      element,
    );
    new ResizeObserver(() => this.plot.setSize({ width: element.clientWidth, height: 260 })).observe(element);
  }

  clear() {
    this.x = [];
    this.input = [];
    this.ain = [];
    this.readings = [];
    this.pa4 = [];
    this.level = 0;
    this.dirty = true;
  }

  columns() {
    return [this.x, this.input, this.ain, this.readings, this.pa4];
  }

  row(t, input, ain, reading) {
    this.x.push(t);
    this.input.push(input);
    this.ain.push(ain);
    this.readings.push(reading);
    this.pa4.push(this.level);
  }

  // Adds one batch: its three series merged by time.
  add(batch) {
    const events = [];
    for (const [t, v] of batch.ain) events.push([t, 0, v * 1000]);
    for (const [t, v] of batch.readings) events.push([t, 1, v]);
    for (const [t, v] of batch.pa4) events.push([t, 2, v]);
    for (const [t, v] of batch.input ?? []) events.push([t, 3, v * 1000]);
    events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    for (const [t, kind, v] of events) {
      if (kind === 0) this.row(t, null, v, null);
      else if (kind === 1) this.row(t, null, null, v);
      else if (kind === 3) this.row(t, v, null, null);
      else {
        this.row(t, null, null, null);  // the level up to the edge
        this.level = v;
        this.pa4[this.pa4.length - 1] = v;
      }
    }
    if (events.length) this.dirty = true;
  }

  // Extends PA4 up to `t` so the step is drawn to the present.
  render(t) {
    if (!this.dirty && (this.x.length === 0 || this.x[this.x.length - 1] >= t)) return;
    const start = t - WINDOW_SECONDS;
    let cut = 0;
    while (cut < this.x.length && this.x[cut] < start) cut++;
    cut = Math.max(cut, this.x.length - MAX_ROWS);
    if (cut > 0) {
      for (const c of this.columns()) c.splice(0, cut);
    }
    const data = this.columns().map((c) => c.slice());
    if (data[0].length === 0 || data[0][data[0].length - 1] < t) {
      data[0].push(t);
      data[1].push(null);
      data[2].push(null);
      data[3].push(null);
      data[4].push(this.level);
    }
    this.plot.setData(data, false);
    this.plot.setScale('x', { min: Math.max(0, start), max: Math.max(t, 0.001) });
    this.dirty = false;
  }

  // Times of the readings still in the window (for tests and the eye).
  readingTimes() {
    const out = [];
    for (let i = 0; i < this.x.length; i++) if (this.readings[i] !== null) out.push([this.x[i], this.readings[i]]);
    return out;
  }
}
