// Strip chart over virtual time: the AIN3 input as applied and as the ADC sampled it (in mV),
// the printed readings (mV) and PA4 (low/high, right axis), with the 2600 mV threshold drawn
// across. Points arrive in time order. When the window holds more rows than the plot has pixel
// columns, each column is drawn from the lowest and highest value of every series in it (and
// PA4's levels), so a crossing is never lost and the cost of a frame is bounded by the width.
// Invariants: the columns stay aligned (one x per row); PA4 is known at every row, the other
// series only at their own rows (null elsewhere, gaps spanned).
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export const THRESHOLD_MV = 2600;
export const WINDOW_SECONDS = 10;
const MAX_ROWS = 250000;  // raw rows kept: more than 10 s of the busiest input
const SERIES = 4;  // input, ADC samples, readings, PA4

// The threshold line, and its label on an opaque plate above every trace.
function thresholdPlugin() {
  return {
    hooks: {
      draw: (u) => {
        const dpr = devicePixelRatio;
        const y = u.valToPos(THRESHOLD_MV, 'mv', true);
        const { left, width } = u.bbox;
        const ctx = u.ctx;
        ctx.save();
        ctx.strokeStyle = '#d9534f';
        ctx.setLineDash([6 * dpr, 4 * dpr]);
        ctx.lineWidth = 1.5 * dpr;
        ctx.beginPath();
        ctx.moveTo(left, y);
        ctx.lineTo(left + width, y);
        ctx.stroke();
        const text = '2600 mV threshold';
        ctx.font = `${12 * dpr}px sans-serif`;
        const textWidth = ctx.measureText(text).width;
        const pad = 4 * dpr;
        const plate = { x: left + 6 * dpr, y: y - 20 * dpr, w: textWidth + 2 * pad, h: 17 * dpr };
        ctx.setLineDash([]);
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(plate.x, plate.y, plate.w, plate.h);
        ctx.strokeStyle = '#d9534f';
        ctx.lineWidth = 1 * dpr;
        ctx.strokeRect(plate.x, plate.y, plate.w, plate.h);
        ctx.fillStyle = '#b91c1c';
        ctx.textBaseline = 'middle';
        ctx.fillText(text, plate.x + pad, plate.y + plate.h / 2);
        ctx.restore();
        u.thresholdLabel = { x: plate.x / dpr, y: plate.y / dpr, w: plate.w / dpr, h: plate.h / dpr };
      },
    },
  };
}

// Tick labels with as many decimals as the spacing of the ticks needs, and no more.
function timeTicks(u, ticks, space, axis, incr) {
  const decimals = Math.max(0, Math.min(6, -Math.floor(Math.log10(incr || 1) + 1e-9)));
  return ticks.map((t) => t.toFixed(decimals));
}

export class StripChart {
  constructor(element, { onSummary } = {}) {
    this.element = element;
    this.onSummary = onSummary ?? (() => {});
    this.summarised = false;
    this.drawnRows = 0;
    this.clear();
    const size = this.size();
    this.plot = new uPlot(
      {
        width: size.width,
        height: size.height,
        scales: { x: { time: false }, mv: { range: [0, 3400] }, pin: { range: [-0.1, 4] } },
        axes: [
          { label: 'virtual time (s)', values: timeTicks, font: '12px sans-serif', labelFont: 'bold 12px sans-serif' },
          { scale: 'mv', label: 'mV', size: 56, font: '12px sans-serif', labelFont: 'bold 12px sans-serif' },
          {
            scale: 'pin', side: 1, label: 'PA4', size: 50, font: '12px sans-serif', labelFont: 'bold 12px sans-serif',
            values: (u, t) => t.map((v) => (v === 0 ? 'low' : v === 1 ? 'high' : '')), grid: { show: false },
          },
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
      [[], [], [], [], []],
      element,
    );
    new ResizeObserver(() => {
      const next = this.size();
      if (next.width !== this.plot.width || next.height !== this.plot.height) {
        this.plot.setSize(next);
        this.dirty = true;
      }
    }).observe(element);
  }

  // The plot fills its element; the legend takes what uPlot needs below it.
  size() {
    const legend = this.element.querySelector('.u-legend');
    const legendHeight = legend ? legend.getBoundingClientRect().height : 28;
    return {
      width: Math.max(200, Math.floor(this.element.clientWidth)),
      height: Math.max(160, Math.floor(this.element.clientHeight - legendHeight - 4)),
    };
  }

  clear(level = 0, t = null) {
    this.x = [];
    this.input = [];
    this.ain = [];
    this.readings = [];
    this.pa4 = [];
    this.level = level;
    if (t !== null) this.row(t, null, null, null);
    this.dirty = true;
  }

  // Starts over from a snapshot of the board: PA4 at its level from that moment.
  start(state) {
    this.clear(state.pa4 ? 1 : 0, state.t);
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

  // Adds one batch: its series merged by time.
  add(batch) {
    const events = [];
    for (const [t, v] of batch.ain ?? []) events.push([t, 0, v * 1000]);
    for (const [t, v] of batch.readings ?? []) events.push([t, 1, v]);
    for (const [t, v] of batch.pa4 ?? []) events.push([t, 2, v]);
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

  // The window shown at virtual time `t`: the last ten seconds, or the first ten.
  window(t) {
    const end = Math.max(t, WINDOW_SECONDS);
    return { start: end - WINDOW_SECONDS, end };
  }

  // Drops rows that left the window for good (keeping the last one before it for the lines).
  trim(start) {
    let cut = 0;
    while (cut + 1 < this.x.length && this.x[cut + 1] < start) cut++;
    cut = Math.max(cut, this.x.length - MAX_ROWS);
    if (cut > 0) for (const c of this.columns()) c.splice(0, cut);
  }

  // Rows as drawn: the raw rows when they fit the pixel columns, else two rows a column (the
  // lowest and the highest value of each series; PA4's first other level and its last).
  drawable(start, end, t) {
    const n = this.x.length;
    const columns = Math.max(50, Math.round(this.plot.bbox.width / devicePixelRatio) || 600);
    if (n <= 2 * columns) {
      const data = this.columns().map((c) => c.slice());
      return { data, summarised: false };
    }
    const width = (end - start) / columns;
    const out = [[], [], [], [], []];
    let i = 0;
    // Rows before the window keep the lines and PA4 joined to it.
    while (i < n && this.x[i] < start) {
      i++;
    }
    if (i > 0) {
      const k = i - 1;
      out[0].push(this.x[k]);
      out[1].push(this.input[k]);
      out[2].push(this.ain[k]);
      out[3].push(this.readings[k]);
      out[4].push(this.pa4[k]);
    }
    let level = i > 0 ? this.pa4[i - 1] : this.pa4[0];
    const series = [this.input, this.ain, this.readings];
    while (i < n) {
      const column = Math.min(columns - 1, Math.floor((this.x[i] - start) / width));
      const columnEnd = start + (column + 1) * width;
      const lo = [null, null, null];
      const hi = [null, null, null];
      const before = level;
      let other = null;
      for (; i < n && (this.x[i] < columnEnd || column === columns - 1); i++) {
        for (let s = 0; s < 3; s++) {
          const v = series[s][i];
          if (v === null) continue;
          if (lo[s] === null || v < lo[s]) lo[s] = v;
          if (hi[s] === null || v > hi[s]) hi[s] = v;
        }
        level = this.pa4[i];
        if (level !== before && other === null) other = level;
      }
      const x0 = start + column * width;
      out[0].push(x0 + width * 0.25, x0 + width * 0.75);
      for (let s = 0; s < 3; s++) out[s + 1].push(lo[s], hi[s]);
      out[4].push(other ?? before, level);
    }
    return { data: out, summarised: true };
  }

  // Draws the window at virtual time `t`, PA4 extended to `t`.
  render(t) {
    if (!this.dirty && this.renderedAt === t) return;
    const { start, end } = this.window(t);
    this.trim(start);
    const { data, summarised } = this.drawable(start, end, t);
    if (data[0].length === 0 || data[0][data[0].length - 1] < t) {
      data[0].push(t);
      data[1].push(null);
      data[2].push(null);
      data[3].push(null);
      data[4].push(this.level);
    }
    this.plot.batch(() => {
      this.plot.setData(data, false);
      this.plot.setScale('x', { min: start, max: end });
    });
    this.drawnRows = data[0].length;
    if (summarised !== this.summarised) {
      this.summarised = summarised;
      this.onSummary(summarised, this.x.length);
    }
    this.dirty = false;
    this.renderedAt = t;
  }

  // Times of the readings still held (for tests and the eye).
  readingTimes() {
    const out = [];
    for (let i = 0; i < this.x.length; i++) if (this.readings[i] !== null) out.push([this.x[i], this.readings[i]]);
    return out;
  }

  // The time axis' tick labels as last drawn.
  timeTicks() {
    return this.plot.axes[0]._values ?? [];
  }

  // PA4's level as the chart holds it at its newest row.
  pa4Level() {
    return this.level;
  }
}
