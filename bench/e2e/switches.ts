// Whole switches through the real program on a large simulated desktop (60
// applications, 400 windows over three Spaces), timed on the real-time clock:
//   (a) posted Tab → emitted snapshot (the worker handing it to the shell);
//   (b) posted Tab → the overlay page's next frame after it changed its DOM
//       (a MutationObserver arms a requestAnimationFrame stamp in the page);
//   (c) released Command → the activation call reaching the stand-in.
// Key postings and stand-in calls carry `wall_ns` (CLOCK_REALTIME); the
// program, started with KORVEL_STAGE_STAMPS, stamps each stage of a switch on
// the same clock into a file; the page and this script stamp with
// performance.timeOrigin + performance.now(). (A JavaScript number keeps a
// nanosecond stamp to within 256 ns, plenty here.)
// Targets: (a) p99 under 1 ms, (c) under 1 ms.
//
// Each switch: Command down, Tab, Tab, Command up, each step awaited (the
// snapshot emitted, the overlay closed, the activation arrived) before the
// next; 3 warm-up switches first. The first Tab opens the session and moves
// to the next entry (Show, then Next); the second moves on (Next).
//
// The program runs as users run it, without the diagnostic dump; DUMP=1
// switches the dump on (as the end-to-end tests run) and checks each Tab's
// selection in it.
//
// Run under a display: cd tests/e2e && ../../scripts/under-display npm run bench
// (SWITCHES=n for another count; STAMPS=file keeps the stamps; KORVEL_EXE / KORVEL_SIMCTL_EXE default to build/default).

import { closeSync, existsSync, openSync, readSync, rmSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Korvel, waitFor, type KeyEvent, type Snapshot } from '../../tests/e2e/harness';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.KORVEL_EXE ??= join(ROOT, 'build/default/app/shell/korvel');
process.env.KORVEL_SIMCTL_EXE ??= join(ROOT, 'build/default/libs/macos-sim/korvel-simctl');

const SWITCHES = Number(process.env.SWITCHES ?? 200);
const DUMP = process.env.DUMP === '1';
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

/** A key event with the stand-in's stamps of its tap delivery. */
type StandInKey = KeyEvent & { tap_ns: number; done_ns: number };

interface Stamp {
  stage: string;
  ms: number;
}

/** The program's stage stamps ("<stage> <wall ns>" lines), read as the file grows. */
class Stamps {
  readonly all: Stamp[] = [];
  private offset = 0;
  private rest = '';
  constructor(private readonly path: string) {}

  read(): Stamp[] {
    if (!existsSync(this.path)) return this.all;
    const fd = openSync(this.path, 'r');
    try {
      const chunk = Buffer.alloc(1 << 16);
      for (;;) {
        const n = readSync(fd, chunk, 0, chunk.length, this.offset);
        if (n <= 0) break;
        this.offset += n;
        this.rest += chunk.subarray(0, n).toString('utf8');
      }
    } finally {
      closeSync(fd);
    }
    const lines = this.rest.split('\n');
    this.rest = lines.pop() ?? '';
    for (const line of lines) {
      const at = line.lastIndexOf(' ');
      if (at > 0) this.all.push({ stage: line.slice(0, at), ms: Number(line.slice(at + 1)) / 1e6 });
    }
    return this.all;
  }

  /** The first stamp of `stage` at or after `fromMs`, looking from position `index` on. */
  find(stage: string, fromMs: number, index = 0): { stamp: Stamp; index: number } | undefined {
    for (let i = index; i < this.all.length; ++i) {
      if (this.all[i].stage === stage && this.all[i].ms >= fromMs) return { stamp: this.all[i], index: i };
    }
    return undefined;
  }

  /** Polls (every 2 ms) until `probe` finds what it looks for; fails at the deadline. */
  async until<T>(what: string, probe: () => T | undefined, deadlineMs = 10_000): Promise<T> {
    const end = Date.now() + deadlineMs;
    for (;;) {
      this.read();
      const found = probe();
      if (found !== undefined) return found;
      if (Date.now() >= end) {
        const last = this.all.slice(-8).map((x) => `${x.stage} ${x.ms.toFixed(3)}`).join('; ');
        throw new Error(`timed out waiting for ${what} (last stamps: ${last || 'none'})`);
      }
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  }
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

  async keys(cmd: string, field: string, value: unknown): Promise<StandInKey[]> {
    return (await this.ask<{ events: StandInKey[] }>({ cmd, [field]: value })).events;
  }

  close(): void {
    this.socket.end();
  }
}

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

/** The stage spans of one key, by name. */
type Spans = Record<string, number>;

function spanTable(title: string, rows: Spans[], order: string[]): string[] {
  const lines = [title];
  for (const name of order) {
    const values = rows.map((r) => r[name]).filter((v) => v !== undefined && Number.isFinite(v));
    lines.push(`  ${report(name, values)}`);
  }
  return lines;
}

async function main(): Promise<void> {
  const load = loadavg();
  // STAMPS=path keeps the program's stamps there for a closer look.
  const stampsPath = process.env.STAMPS ?? join(tmpdir(), `korvel-bench-stamps-${process.pid}.log`);
  rmSync(stampsPath, { force: true });
  const korvel = await Korvel.start({ scene: largeScene(), dump: DUMP, env: { KORVEL_STAGE_STAMPS: stampsPath } });
  const stamps = new Stamps(stampsPath);
  let control: Control | undefined;
  try {
    await korvel.waitForTap();
    control = await Control.open(korvel.socket);
    const overlay = await korvel.page('main');
    await overlay.evaluate(`(${stampPaints.toString()})()`);
    const dumpShows = (what: string, test: (s: Snapshot) => boolean) => korvel.waitForDump(what, test, 10_000);

    const openSpans: Spans[] = [];    // the first Tab of each switch
    const tabSpans: Spans[] = [];     // the second
    const releaseSpans: Spans[] = [];
    // Each posted Tab: its wall time, whether it opened the session, the
    // worker's first emit after it and the emit showing its selection (ms).
    const tabs: Array<{ posted: number; opens: boolean; first: number; selected: number }> = [];
    const releases: number[] = [];
    const activations: number[] = [];
    let lastActivation = 0;

    // The first activation call at or after `since` (ms), if any yet.
    const activationAfter = async (since: number): Promise<number | undefined> => {
      let first: number | undefined;
      for (const name of ACTIVATIONS) {
        const { calls } = await control!.ask<{ calls: Array<{ wall_ns: number }> }>({ cmd: 'calls', function: name, limit: 4 });
        for (const call of calls) {
          const at = wallMs(call);
          if (at >= since && at > lastActivation && (first === undefined || at < first)) first = at;
        }
      }
      return first;
    };
    // The stages a key went through inside the program, in causal order, after
    // its posting; a stage named twice is recorded at its first and last match.
    const follow = async (what: string, posted: number, stages: string[]) => {
      return await stamps.until(what, () => {
        const first: Record<string, number> = {};
        const last: Record<string, number> = {};
        let from = posted;
        let index = 0;
        for (const stage of stages) {
          const found = stamps.find(stage, from, index);
          if (!found) return undefined;
          first[stage] ??= found.stamp.ms;
          last[stage] = found.stamp.ms;
          from = found.stamp.ms;
          index = found.index + 1;
        }
        return { first, last };
      });
    };

    for (let i = 0; i < WARM_UP + SWITCHES; ++i) {
      const measured = i >= WARM_UP;
      await control.keys('key-down', 'key', 'cmd');
      for (let t = 1; t <= 2; ++t) {
        const events = await control.keys('key', 'keys', 'tab');
        const tab = events.find((e) => e.type === 'key-down' && e.key === 'tab');
        if (!tab?.swallowed) throw new Error(`Tab ${t} of switch ${i} was not taken: ${JSON.stringify(events)}`);
        const opens = t === 1;
        const stages = opens
          ? ['gesture:Started', 'gesture:Next', 'worker-receive:Show', 'worker-emit', 'worker-receive:Next',
             'snapshot-built', 'worker-emit']
          : ['gesture:Next', 'worker-receive:Next', 'snapshot-built', 'worker-emit'];
        const at = await follow(`switch ${i}, Tab ${t}`, wallMs(tab), stages);
        if (DUMP) await dumpShows(`switch ${i}, Tab ${t}`, (s) => s.visible && s.rows[0]?.selectedIndex === t);
        if (!measured) continue;
        const posted = wallMs(tab);
        tabs.push({ posted, opens, first: at.first['worker-emit'], selected: at.last['worker-emit'] });
        const recognised = opens ? at.first['gesture:Started'] : at.last['gesture:Next'];
        const receive = opens ? at.first['worker-receive:Show'] : at.last['worker-receive:Next'];
        const spans: Spans = {
          'posted -> tap thread': tab.tap_ns / 1e6 - posted,
          'tap thread -> recognised': recognised - tab.tap_ns / 1e6,
          'recognised -> worker receive': receive - recognised,
        };
        if (opens) {
          spans['Show: receive -> worker emit'] = at.first['worker-emit'] - receive;
          spans['Show emit -> Next receive'] = at.last['worker-receive:Next'] - at.first['worker-emit'];
        }
        spans['Next: receive -> snapshot built'] = at.last['snapshot-built'] - at.last['worker-receive:Next'];
        spans['Next: snapshot built -> worker emit'] = at.last['worker-emit'] - at.last['snapshot-built'];
        (opens ? openSpans : tabSpans).push(spans);
      }
      const up = (await control.keys('key-up', 'key', 'cmd')).find((e) => e.type === 'flags-changed')!;
      const closed = await follow(`switch ${i} closed`, wallMs(up),
                                  ['gesture:Released', 'worker-receive:Dismiss', 'activation-started', 'worker-emit-closed']);
      if (DUMP) await dumpShows(`switch ${i} closed`, (s) => !s.visible);
      const activation = await waitFor(`the activation of switch ${i}`, () => activationAfter(wallMs(up)), 10_000);
      lastActivation = activation;
      if (!measured) continue;
      const c = closed.last;
      stamps.read();
      const after = (stage: string, from: number) => stamps.find(stage, from)?.stamp.ms ?? NaN;
      const thread = after('activation-thread', c['worker-receive:Dismiss']);
      const target = after('activation-target', thread);
      const found = after('activation-window-found', target);
      releases.push(wallMs(up));
      activations.push(activation);
      releaseSpans.push({
        'posted -> tap thread': up.tap_ns / 1e6 - wallMs(up),
        'tap thread -> recognised': c['gesture:Released'] - up.tap_ns / 1e6,
        'recognised -> worker receive': c['worker-receive:Dismiss'] - c['gesture:Released'],
        'worker receive -> activation thread': thread - c['worker-receive:Dismiss'],
        'activation thread -> activation call': activation - thread,
        '  thread -> target looked up': target - thread,
        '  target -> its window element found': found - target,
        '  window element -> activation call': activation - found,
        'worker receive -> closed snapshot emit': c['worker-emit-closed'] - c['worker-receive:Dismiss'],
      });
    }

    const paints = await overlay.evaluate<number[]>('window.__paints ?? []');
    // The stand-in's lock statistics, when its environment switched them on.
    if (process.env.KORVEL_SIM_LOCK_STATS) {
      console.log('stand-in locks:', JSON.stringify(await control.ask({ cmd: 'lock-stats' }), null, 1));
    }
    stamps.read();
    const shellEmits = stamps.all.filter((x) => x.stage === 'shell-emit:switcher://state').map((x) => x.ms);
    const firstAfter = (list: number[], t: number) => list.find((x) => x >= t);
    const toSnapshot: number[] = [];
    const toSelection: number[] = [];
    const openToFirst: number[] = [];
    const openToSelection: number[] = [];
    const nextToSnapshot: number[] = [];
    const toPaint: number[] = [];
    const toPage: Spans[] = [];
    tabs.forEach((tab, n) => {
      const next = tabs[n + 1]?.posted ?? Infinity;
      toSnapshot.push(tab.first - tab.posted);
      toSelection.push(tab.selected - tab.posted);
      if (tab.opens) {
        openToFirst.push(tab.first - tab.posted);
        openToSelection.push(tab.selected - tab.posted);
      } else {
        nextToSnapshot.push(tab.first - tab.posted);
      }
      // The main thread hands the page the snapshots in the order the worker emitted them.
      const spans: Spans = {};
      const shown = firstAfter(shellEmits, tab.selected);
      if (shown !== undefined) spans['worker emit -> shell emit to page'] = shown - tab.selected;
      const paint = firstAfter(paints, tab.posted);
      if (paint !== undefined && paint < next) {
        toPaint.push(paint - tab.posted);
        if (shown !== undefined && shown <= paint) spans['shell emit -> page frame'] = paint - shown;
      }
      toPage.push(spans);
    });
    const toActivation = releases.map((r, n) => activations[n] - r);

    console.log(`Korvel: ${SWITCHES} switches (Command down, Tab, Tab, release) on ${APPS} applications, ${WINDOWS} windows, ${SPACES.length} Spaces${DUMP ? ', diagnostic dump on' : ''}`);
    console.log(`machine: ${cpus().length} cpus, load ${load.map((l) => l.toFixed(2)).join(' ')} before, ${loadavg().map((l) => l.toFixed(2)).join(' ')} after`);
    console.log(report('(a) Tab -> emitted snapshot', toSnapshot, TARGET_MS));
    console.log(report('    Tab -> its selection emitted', toSelection, TARGET_MS));
    console.log(report('    opening Tab -> first snapshot', openToFirst));
    console.log(report('    opening Tab -> its selection', openToSelection));
    console.log(report('    second Tab -> snapshot', nextToSnapshot, TARGET_MS));
    console.log(report('(b) Tab -> page painted frame', toPaint));
    console.log(report('(c) release -> activation request', toActivation, TARGET_MS));
    if (toPaint.length < tabs.length) {
      console.log(`(b) ${tabs.length - toPaint.length} of ${tabs.length} Tab presses had no page frame before the next key`);
    }
    const common = ['posted -> tap thread', 'tap thread -> recognised', 'recognised -> worker receive'];
    const next = ['Next: receive -> snapshot built', 'Next: snapshot built -> worker emit'];
    const lines = [
      ...spanTable('stages of the opening Tab (Show, then Next):', openSpans,
                   [...common, 'Show: receive -> worker emit', 'Show emit -> Next receive', ...next]),
      ...spanTable('stages of the second Tab (Next):', tabSpans, [...common, ...next]),
      ...spanTable("after the emit of a Tab's selection:", toPage,
                   ['worker emit -> shell emit to page', 'shell emit -> page frame']),
      ...spanTable('stages of a release:', releaseSpans, [
        ...common, 'worker receive -> activation thread', 'activation thread -> activation call',
        '  thread -> target looked up', '  target -> its window element found', '  window element -> activation call',
        'worker receive -> closed snapshot emit',
      ]),
    ];
    for (const line of lines) console.log(line);
  } finally {
    control?.close();
    const code = await korvel.stop();
    if (code !== 0) console.log(`korvel ended with ${code}`);
    if (!process.env.STAMPS) rmSync(stampsPath, { force: true });
  }
}

await main();
