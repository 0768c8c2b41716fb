// Whole switches through the real program on a large simulated desktop (60
// applications, 400 windows over three Spaces), timed from outside on the
// real-time clock:
//   (a) posted Tab → emitted snapshot (the dump file replaced, seen by fs.watch);
//   (b) posted Tab → the overlay page's next frame after it changed its DOM
//       (a MutationObserver arms a requestAnimationFrame stamp in the page);
//   (c) released Command → the activation call reaching the stand-in.
// Key postings and stand-in calls carry `wall_ns` (CLOCK_REALTIME); the page
// and this script stamp with performance.timeOrigin + performance.now(). (A
// JavaScript number keeps a nanosecond stamp to within 256 ns, plenty here.)
// Targets: (a) p99 under 1 ms, (c) under 1 ms.
//
// Each switch: Command down, Tab, Tab, Command up, each step awaited (the dump
// shows its selection, the overlay closes, the activation arrives) before the
// next; 3 warm-up switches first.
//
// Run under a display: cd tests/e2e && ../../scripts/under-display npm run bench
// (SWITCHES=n for another count; KORVEL_EXE / KORVEL_SIMCTL_EXE default to build/default).

import { watch } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { cpus, loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DUMP_FILE, CONFIG_DIR, Korvel, waitFor, type KeyEvent, type Snapshot } from '../../tests/e2e/harness';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.KORVEL_EXE ??= join(ROOT, 'build/default/app/shell/korvel');
process.env.KORVEL_SIMCTL_EXE ??= join(ROOT, 'build/default/libs/macos-sim/korvel-simctl');

const SWITCHES = Number(process.env.SWITCHES ?? 200);
const WARM_UP = 3;
const APPS = 60;
const WINDOWS = 400;
const SPACES = [1, 2, 3];
const ACTIVATIONS = ['NSRunningApplication_activateWithOptions', '_SLPSSetFrontProcessWithOptions'];
const TARGET_MS = 1;

/** The large desktop: every application has windows, spread over three Spaces. */
function largeScene(): unknown {
  const apps = [];
  for (let a = 0; a < APPS; ++a) {
    apps.push({
      pid: 1000 + a,
      bundle_id: `org.example.app${a}`,
      name: `Application ${a}`,
      executable: `/Applications/App${a}.app/Contents/MacOS/App${a}`,
      bundle_path: `/Applications/App${a}.app`,
      icon: { color: `#${((a * 0x2f1b3d) & 0xffffff).toString(16).padStart(6, '0')}` },
      windows: [] as unknown[],
    });
  }
  for (let w = 0; w < WINDOWS; ++w) {
    const app = apps[w % APPS];
    app.windows.push({
      number: 5000 + w,
      title: `Document ${w} - ${app.name}`,
      bounds: [(w * 37) % 900, 30 + ((w * 53) % 400), 700 + (w % 5) * 40, 500],
      spaces: [SPACES[Math.floor(w / APPS) % SPACES.length]],
      minimized: w % 17 === 0,
    });
  }
  return {
    displays: [{ id: 1, uuid: 'B3E7F0A2-5C1D-4E8B-9A6F-0D2C4B6E8A10', frame: [0, 0, 1728, 1117], scale: 2, main: true,
                 spaces: SPACES.map((id) => ({ id, type: 0 })), current: 1 }],
    apps,
    permissions: { accessibility: true, screen_recording: true, input_monitoring: 'granted' },
  };
}

/** One line-framed connection to the stand-in's control socket (no process per key). */
class Control {
  private buffer = '';
  private readonly waiting: Array<(line: string) => void> = [];
  private constructor(private readonly socket: Socket) {
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => {
      this.buffer += chunk;
      for (let at = this.buffer.indexOf('\n'); at >= 0; at = this.buffer.indexOf('\n')) {
        const line = this.buffer.slice(0, at);
        this.buffer = this.buffer.slice(at + 1);
        this.waiting.shift()?.(line);
      }
    });
  }

  static async open(path: string): Promise<Control> {
    const socket = connect(path);
    await new Promise<void>((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    return new Control(socket);
  }

  async ask<T>(request: Record<string, unknown>): Promise<T> {
    const line = await new Promise<string>((resolve) => {
      this.waiting.push(resolve);
      this.socket.write(`${JSON.stringify(request)}\n`);
    });
    const reply = JSON.parse(line) as { ok: boolean; error?: string } & T;
    if (!reply.ok) throw new Error(`${JSON.stringify(request)}: ${reply.error}`);
    return reply;
  }

  async keys(cmd: string, field: string, value: unknown): Promise<KeyEvent[]> {
    return (await this.ask<{ events: KeyEvent[] }>({ cmd, [field]: value })).events;
  }

  close(): void {
    this.socket.end();
  }
}

const nowMs = () => performance.timeOrigin + performance.now();
const wallMs = (e: { wall_ns: number }) => e.wall_ns / 1e6;

function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function report(name: string, samples: number[], target?: number): string {
  const sorted = [...samples].sort((x, y) => x - y);
  const fmt = (v: number) => (Number.isNaN(v) ? 'n/a' : `${v.toFixed(3)} ms`);
  const p99 = quantile(sorted, 0.99);
  const verdict = target === undefined || sorted.length === 0 ? '' : p99 < target ? `  (p99 under ${target} ms)` : `  (p99 OVER ${target} ms)`;
  return `${name.padEnd(34)} n=${String(sorted.length).padStart(4)}  median ${fmt(quantile(sorted, 0.5))}  p99 ${fmt(p99)}  max ${fmt(sorted[sorted.length - 1] ?? NaN)}${verdict}`;
}

// Runs in the page: stamps the first animation frame after each change of the overlay's DOM.
function stampPaints(): void {
  const scope = window as unknown as { __paints?: number[] };
  if (scope.__paints) return;
  const paints: number[] = [];
  scope.__paints = paints;
  let armed = false;
  new MutationObserver(() => {
    if (armed) return;
    armed = true;
    requestAnimationFrame(() => {
      armed = false;
      paints.push(performance.timeOrigin + performance.now());
    });
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
}

async function main(): Promise<void> {
  const load = loadavg();
  const korvel = await Korvel.start({ scene: largeScene() });
  let control: Control | undefined;
  let watcher: ReturnType<typeof watch> | undefined;
  try {
    await korvel.waitForTap();
    control = await Control.open(korvel.socket);
    const overlay = await korvel.page('main');
    await overlay.evaluate(`(${stampPaints.toString()})()`);

    // Every replacement of the dump, stamped on arrival.
    const dumps: number[] = [];
    watcher = watch(join(korvel.home, CONFIG_DIR), (_event, file) => {
      if (file === DUMP_FILE) dumps.push(nowMs());
    });
    const dumpShows = (what: string, test: (s: Snapshot) => boolean) => korvel.waitForDump(what, test, 10_000);
    const firstAfter = (list: number[], t: number) => list.find((x) => x >= t);

    const tabs: number[] = [];       // wall time of each posted Tab (ms)
    const releases: number[] = [];   // wall time of each Command release
    const activations: number[] = [];
    let lastActivation = 0;

    const latestActivation = async (): Promise<number> => {
      let latest = 0;
      for (const name of ACTIVATIONS) {
        const { calls } = await control!.ask<{ calls: Array<{ wall_ns: number }> }>({ cmd: 'calls', function: name, limit: 1 });
        if (calls.length > 0) latest = Math.max(latest, wallMs(calls[0]));
      }
      return latest;
    };

    for (let i = 0; i < WARM_UP + SWITCHES; ++i) {
      const measured = i >= WARM_UP;
      await control.keys('key-down', 'key', 'cmd');
      for (let t = 1; t <= 2; ++t) {
        const events = await control.keys('key', 'keys', 'tab');
        const down = events.find((e) => e.type === 'key-down' && e.key === 'tab');
        if (!down?.swallowed) throw new Error(`Tab ${t} of switch ${i} was not taken: ${JSON.stringify(events)}`);
        if (measured) tabs.push(wallMs(down));
        await dumpShows(`switch ${i}, Tab ${t}`, (s) => s.visible && s.rows[0]?.selectedIndex === t);
      }
      const up = (await control.keys('key-up', 'key', 'cmd')).find((e) => e.type === 'flags-changed');
      await dumpShows(`switch ${i} closed`, (s) => !s.visible);
      const activation = await waitFor(`the activation of switch ${i}`, async () => {
        const latest = await latestActivation();
        return latest > lastActivation && latest >= wallMs(up!) ? latest : undefined;
      }, 10_000);
      lastActivation = activation;
      if (measured) {
        releases.push(wallMs(up!));
        activations.push(activation);
      }
    }

    const paints = await overlay.evaluate<number[]>('window.__paints ?? []');
    const toSnapshot: number[] = [];
    const toPaint: number[] = [];
    tabs.forEach((t, n) => {
      const next = tabs[n + 1] ?? Infinity;
      const dump = firstAfter(dumps, t);
      if (dump !== undefined && dump < next) toSnapshot.push(dump - t);
      const paint = firstAfter(paints, t);
      if (paint !== undefined && paint < next) toPaint.push(paint - t);
    });
    const toActivation = releases.map((r, n) => activations[n] - r);

    console.log(`Korvel: ${SWITCHES} switches (Command down, Tab, Tab, release) on ${APPS} applications, ${WINDOWS} windows, ${SPACES.length} Spaces`);
    console.log(`machine: ${cpus().length} cpus, load ${load.map((l) => l.toFixed(2)).join(' ')} before, ${loadavg().map((l) => l.toFixed(2)).join(' ')} after`);
    console.log(report('(a) Tab -> emitted snapshot', toSnapshot, TARGET_MS));
    console.log(report('(b) Tab -> page painted frame', toPaint));
    console.log(report('(c) release -> activation request', toActivation, TARGET_MS));
    if (toPaint.length < tabs.length) {
      console.log(`(b) ${tabs.length - toPaint.length} of ${tabs.length} Tab presses had no page frame before the next key`);
    }
  } finally {
    watcher?.close();
    control?.close();
    const code = await korvel.stop();
    if (code !== 0) console.log(`korvel ended with ${code}`);
  }
}

await main();
