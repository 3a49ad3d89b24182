// Figures of the live view, printed (never a pass/fail on speed alone):
//  1. CPU time of `quorvel-sim serve` at rest: real time, AIN3 at 1.0 V (the firmware idles in
//     its 0.6 s hold between readings), no page open; and paused, for comparison. The run fails
//     (exit 1) when serve at rest takes more than REST_BOUND of one core.
//  2. Frames per second the page draws at real time with AIN3 at 2.9 V (a reading every
//     0.52 ms), once the chart's window is full, and the longest gap between two frames.
// Run through tools/view-bench.sh, which builds the release tree and runs this from there.
import { readFileSync } from 'node:fs';
import { IMAGE, SERVER, launchBrowser, startServer, waitForState } from '../tests/harness.mjs';

const REST_BOUND = 0.2;  // of one core
const SECONDS = Number(process.env.QUORVEL_BENCH_SECONDS ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// User plus system CPU seconds of a process so far, from /proc (clock ticks of 1/100 s).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

async function cpuShare(args) {
  const server = startServer(args);
  await server.url;
  await sleep(1500);  // past start-up and the banner
  const cpu0 = cpuSeconds(server.pid);
  const wall0 = performance.now();
  await sleep(SECONDS * 1000);
  const share = (cpuSeconds(server.pid) - cpu0) / ((performance.now() - wall0) / 1000);
  await server.stop();
  return share;
}

async function frameRate() {
  const server = startServer(['--ain3', '2.9', '--pace', '1']);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 950 } });
    await page.goto(await server.url);
    await waitForState(page, (s) => s.pa4);
    await sleep(Number(process.env.QUORVEL_BENCH_FILL ?? 10) * 1000);  // the chart's window fills
    return await page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          const times = [];
          const start = performance.now();
          const tick = (now) => {
            times.push(now);
            if (now - start < ms) requestAnimationFrame(tick);
            else {
              let gap = 0;
              for (let i = 1; i < times.length; i++) gap = Math.max(gap, times[i] - times[i - 1]);
              const rows = window.quorvelView.chartRows?.() ?? null;
              resolve({ fps: (times.length - 1) / ((times.at(-1) - times[0]) / 1000), gap, rows });
            }
          };
          requestAnimationFrame(tick);
        }),
      SECONDS * 1000,
    );
  } finally {
    await browser.close();
    await server.stop();
  }
}

if (!SERVER || !IMAGE) {
  console.error('board-view bench: set QUORVEL_SERVER and QUORVEL_IMAGE (tools/view-bench.sh does)');
  process.exit(2);
}
const rest = await cpuShare(['--ain3', '1.0', '--pace', '1']);
const paused = await cpuShare(['--ain3', '1.0', '--pace', '1', '--paused']);
console.log(`1. serve CPU, ${SECONDS} s, no page open (share of one core)`);
console.log(`   real time, AIN3 1.0 V (idle in the hold): ${(rest * 100).toFixed(1)} %   (bound ${REST_BOUND * 100} %)`);
console.log(`   paused                                  : ${(paused * 100).toFixed(1)} %`);
const frames = await frameRate();
console.log(`2. page at real time, AIN3 2.9 V, ${SECONDS} s after the chart window filled`);
console.log(`   frames per second: ${frames.fps.toFixed(1)}   (goal >= 50), longest gap ${frames.gap.toFixed(0)} ms`);
if (frames.rows !== null) console.log(`   rows drawn by the chart: ${frames.rows}`);
if (rest > REST_BOUND) {
  console.error(`serve at rest used ${(rest * 100).toFixed(1)} % of a core, more than ${REST_BOUND * 100} %`);
  process.exit(1);
}
