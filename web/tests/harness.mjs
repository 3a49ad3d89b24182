// Starts `quorvel-sim serve` (or the fake board's server) on a free port and Debian's Chromium
// through playwright-core, for the browser tests. Never downloads a browser: Chromium comes from
// QUORVEL_CHROMIUM, else the path the build found, else PATH.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';

export const SERVER = process.env.QUORVEL_SERVER;
export const IMAGE = process.env.QUORVEL_IMAGE;
export const BOARD = process.env.QUORVEL_BOARD ?? '';
export const ARTIFACTS = process.env.QUORVEL_ARTIFACTS ?? 'artifacts';

export function chromiumPath() {
  const set = process.env.QUORVEL_CHROMIUM || process.env.QUORVEL_CHROMIUM_DEFAULT;
  if (set) return set;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('Chromium not found: run tools/bootstrap.sh (Debian package chromium) or set QUORVEL_CHROMIUM');
}

export async function launchBrowser() {
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !isRoot,  // --no-sandbox only when running as root
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs the server with `args`; resolves with its URL once it prints it. `ignoreSigint` starts
// it the way a shell starts a background job, with SIGINT ignored.
export function startServer(args, image = IMAGE, { ignoreSigint = false, env = {} } = {}) {
  const argv = ['serve', '--port', '0', ...args, image];
  const child = ignoreSigint
    ? spawn('sh', ['-c', 'trap "" INT; exec "$0" "$@"', SERVER, ...argv], { stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(SERVER, argv, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let output = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server printed no address:\n${output}`)), 30000);
    const look = (chunk) => {
      output += chunk.toString();
      const m = /board view at (http:\/\/127\.0\.0\.1:\d+\/(?:\?token=[0-9a-f]+)?)/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${output}`));
    });
  });
  return {
    url,
    pid: child.pid,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve(child.exitCode);
        child.removeAllListeners('exit');
        child.on('exit', (code) => resolve(code));
        child.kill('SIGINT');
      }),
  };
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return `${ARTIFACTS}/${name}`;
}

// The state the page last received from the emulator.
export const state = (page) => page.evaluate(() => window.quorvelView.state);

// Polls the page's state until `predicate(state, arg)` holds; returns that state.
export async function waitForState(page, predicate, arg, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const s = await state(page);
    if (s !== null && predicate(s, arg)) return s;
    if (Date.now() > end) throw new Error(`state never satisfied ${predicate}: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
