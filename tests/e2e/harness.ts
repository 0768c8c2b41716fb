// Runs the real program on the stand-in's desktop and drives it only from
// outside: korvel-simctl for the desktop, the diagnostic dump and the log for
// what the switcher did, and the web engine's debugging port for the page.
// The program's web engine speaks the debugging protocol page by page only
// (it has no browser contexts to manage), so pages are reached over their own
// sockets rather than through a browser automation library.

import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

// Read when a program starts, not at load, so that scripts importing the
// harness (the benchmark) can set them first.
function programs(): { korvel: string; simctl: string } {
  const korvel = process.env.KORVEL_EXE ?? '';
  const simctl = process.env.KORVEL_SIMCTL_EXE ?? '';
  if (!korvel || !simctl) throw new Error('KORVEL_EXE and KORVEL_SIMCTL_EXE name the programs under test');
  return { korvel, simctl };
}

/** Where screenshots and other keepsakes of a run go. */
export function artefactsDir(): string {
  return process.env.KORVEL_E2E_ARTEFACTS ?? join(tmpdir(), 'korvel-e2e-artefacts');
}

export const CONFIG_DIR = 'Library/Application Support/com.velmora.korvel';
export const SETTINGS_FILE = 'config.json';
export const DUMP_FILE = 'vm-test-switcher-state.json';
export const MARKER_FILE = 'vm-test-state-dump-enabled';
export const LOG_FILE = 'Library/Logs/Korvel/korvel.log';
/** The log line of a keyboard tap that is up and taking the shortcut. */
export const TAP_READY = 'succeeded -- CGEventTap created';

const SOURCE_ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The stand-in's built-in desktop as a scene object, to change a little and load. */
export function defaultScene(): Record<string, unknown> {
  const source = readFileSync(join(SOURCE_ROOT, 'libs/macos-sim/src/default_scene.cpp'), 'utf8');
  const match = /R"JSON\(([\s\S]*?)\)JSON"/.exec(source);
  if (!match) throw new Error('no built-in scene in default_scene.cpp');
  return JSON.parse(match[1]) as Record<string, unknown>;
}

const POLL_MS = 20;

/** Polls `probe` until it gives a value other than undefined or false; fails at the deadline. */
export async function waitFor<T>(what: string, probe: () => T | undefined | false | Promise<T | undefined | false>,
                                 deadlineMs = 30_000): Promise<T> {
  const end = Date.now() + deadlineMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value as T;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

async function freePort(): Promise<number> {
  return await new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

export interface StandInWindow {
  number: number;
  title: string;
  pid: number;
  spaces: number[];
  minimized: boolean;
  browser?: { script_id: number; tabs: Array<{ title: string; url: string; active: boolean }> };
  [key: string]: unknown;
}

export interface StandInApp {
  pid: number;
  bundle_id: string | null;
  name: string;
  policy: string;
  focused_window: number | null;
}

export interface StandInState {
  front_app: StandInApp | null;
  /** The front application's focused window number. */
  focused_window: number | null;
  displays: Array<{ id: number; main: boolean; current_space: number; front_pid: number; spaces: number[] }>;
  apps: StandInApp[];
  windows: StandInWindow[];
  permissions: { accessibility: boolean; screen_recording: boolean; input_monitoring: string };
  held_keys: string[];
  [key: string]: unknown;
}

/** One key event as the stand-in posted it through the taps. */
export interface KeyEvent {
  type: 'key-down' | 'key-up' | 'flags-changed';
  key: string;
  flags: number;
  swallowed: boolean;
  delivered_to: number;
  /** Real time (CLOCK_REALTIME) of the posting, in nanoseconds. */
  wall_ns: number;
}

/** What the user sees of the desktop: front application, its focused window, the main display's Space. */
export interface Front {
  pid: number | null;
  window: number | null;
  space: number | null;
}

export function frontOf(state: StandInState): Front {
  const main = state.displays.find((d) => d.main);
  return { pid: state.front_app?.pid ?? null, window: state.focused_window, space: main?.current_space ?? null };
}

export interface Entry {
  id: string;
  label: string;
  isGroup: boolean;
  isPinned: boolean;
  [key: string]: unknown;
}

export interface Snapshot {
  rows: Array<{ entries: Entry[]; selectedIndex: number }>;
  depth: number;
  visible: boolean;
  searchQuery: string | null;
  searchList: boolean;
  [key: string]: unknown;
}

export interface StartOptions {
  /** A scene of the stand-in (its JSON); the built-in desktop when absent. */
  scene?: unknown;
  /** The content of the settings file at start; none when absent. */
  settings?: unknown;
  /** Whether the diagnostic dump is switched on (its marker file written); on when absent. */
  dump?: boolean;
  /** More environment for the program (the benchmark's stage stamps). */
  env?: Record<string, string>;
}

export class Korvel {
  readonly home: string;
  readonly socket: string;
  private process?: ChildProcess;
  private exit?: Promise<number | null>;
  private stderr = '';
  private debugPort = 0;
  private pages: PageSocket[] = [];

  private constructor(private readonly simctlExe: string) {
    this.home = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
    this.socket = join(this.home, 'sim.sock');
  }

  static async start(options: StartOptions = {}): Promise<Korvel> {
    const { korvel, simctl } = programs();
    const k = new Korvel(simctl);
    const config = join(k.home, CONFIG_DIR);
    mkdirSync(config, { recursive: true });
    if (options.dump ?? true) writeFileSync(join(config, MARKER_FILE), '');
    if (options.settings !== undefined) writeFileSync(join(config, SETTINGS_FILE), JSON.stringify(options.settings));
    const args: string[] = [];
    if (options.scene !== undefined) {
      const scene = join(k.home, 'scene.json');
      writeFileSync(scene, JSON.stringify(options.scene));
      args.push('--scene', scene);
    }
    k.debugPort = await freePort();
    k.process = spawn(korvel, args, {
      env: {
        ...process.env,
        HOME: k.home,
        KORVEL_SIM_SOCKET: k.socket,
        // Only the harness switches the engine's debugging port on.
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${k.debugPort}`,
        ...options.env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    k.process.stderr?.on('data', (chunk: Buffer) => { k.stderr += chunk.toString(); });
    k.exit = new Promise((resolve) => k.process?.once('exit', (code) => resolve(code)));
    await waitFor('the stand-in to answer on its socket', async () => {
      if (k.process?.exitCode !== null) throw new Error(`korvel ended early:\n${k.stderr}`);
      return (await k.trySimctl('state')) !== undefined;
    });
    return k;
  }

  /** Runs korvel-simctl against this program's desktop; its JSON answer. */
  async simctl(...args: string[]): Promise<unknown> {
    const { code, out, err } = await this.runSimctl(args);
    if (code !== 0) throw new Error(`korvel-simctl ${args.join(' ')}: ${err.trim()}`);
    return out.trim() === '' ? null : JSON.parse(out);
  }

  private async trySimctl(...args: string[]): Promise<unknown> {
    const { code, out } = await this.runSimctl(args);
    return code === 0 ? JSON.parse(out || 'null') : undefined;
  }

  private runSimctl(args: string[]): Promise<{ code: number; out: string; err: string }> {
    return new Promise((resolve) => {
      execFile(this.simctlExe, ['--socket', this.socket, ...args], { timeout: 20_000 }, (error, out, err) => {
        const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
        resolve({ code, out: String(out), err: String(err) });
      });
    });
  }

  async state(): Promise<StandInState> {
    return (await this.simctl('state')) as StandInState;
  }

  /** The front application, its focused window and the main display's current Space. */
  async front(): Promise<Front> {
    return frontOf(await this.state());
  }

  /** Types chords ("cmd+tab", "escape", "h") through the taps; what each event became. */
  async key(...chords: string[]): Promise<KeyEvent[]> {
    return ((await this.simctl('key', ...chords)) as { events: KeyEvent[] }).events;
  }

  /** Holds a key down (a modifier stays in the flags of later keys) until keyUp. */
  async keyDown(key: string): Promise<KeyEvent[]> {
    return ((await this.simctl('key-down', key)) as { events: KeyEvent[] }).events;
  }

  async keyUp(key: string): Promise<KeyEvent[]> {
    return ((await this.simctl('key-up', key)) as { events: KeyEvent[] }).events;
  }

  /** Waits until the log holds the text; the log then. */
  async waitForLog(text: string, deadlineMs = 30_000): Promise<string> {
    return await waitFor(`"${text}" in the log`, () => {
      const log = this.log();
      return log.includes(text) ? log : undefined;
    }, deadlineMs);
  }

  /** Waits until the keyboard tap takes the shortcut. */
  async waitForTap(): Promise<void> {
    await this.waitForLog(TAP_READY);
  }

  get dumpPath(): string {
    return join(this.home, CONFIG_DIR, DUMP_FILE);
  }

  /** Waits until the dump holds a snapshot that passes the test. */
  async waitForDump(what: string, test: (snapshot: Snapshot) => boolean, deadlineMs = 30_000): Promise<Snapshot> {
    let last: Snapshot | undefined;
    try {
      return await waitFor(what, () => {
        last = this.dump() ?? last;
        return last !== undefined && test(last) ? last : undefined;
      }, deadlineMs);
    } catch (error) {
      throw new Error(`${(error as Error).message}; the dump shows ${last ? describe(last) : 'nothing'}`);
    }
  }

  /** Waits until the stand-in's desktop passes the test; its state then. */
  async waitForState(what: string, test: (state: StandInState) => boolean, deadlineMs = 30_000): Promise<StandInState> {
    return await waitFor(what, async () => {
      const state = await this.state();
      return test(state) ? state : undefined;
    }, deadlineMs);
  }

  /** The last snapshot the switcher sent to the overlay, if any. */
  dump(): Snapshot | undefined {
    const path = join(this.home, CONFIG_DIR, DUMP_FILE);
    if (!existsSync(path)) return undefined;
    try {
      return JSON.parse(readFileSync(path, 'utf8')) as Snapshot;
    } catch {
      return undefined;  // replaced while read
    }
  }

  log(): string {
    const path = join(this.home, LOG_FILE);
    return existsSync(path) ? readFileSync(path, 'utf8') : '';
  }

  errors(): string {
    return this.stderr;
  }

  /** The page of the window with that label ("main" is the overlay), over the debugging port. */
  async page(label = 'main'): Promise<PageSocket> {
    return await waitFor(`the "${label}" page`, async () => {
      const response = await fetch(`http://127.0.0.1:${this.debugPort}/json/list`);
      const targets = (await response.json()) as Array<{ type: string; webSocketDebuggerUrl?: string }>;
      for (const target of targets) {
        if (target.type !== 'page' || !target.webSocketDebuggerUrl) continue;
        const page = await PageSocket.open(target.webSocketDebuggerUrl);
        // The shell gives each page its window's label.
        if (await page.evaluate<unknown>('window.__korvelShell?.label').catch(() => undefined) === label) {
          this.pages.push(page);
          return page;
        }
        page.close();
      }
      return undefined;
    });
  }

  /** Ends the program as a terminal would and waits for its exit status. */
  async stop(): Promise<number | null> {
    for (const page of this.pages) page.close();
    let code: number | null = null;
    if (this.process && this.process.exitCode === null) {
      this.process.kill('SIGTERM');
      code = await Promise.race([this.exit!, new Promise<null>((r) => setTimeout(() => r(null), 30_000))]);
      if (this.process.exitCode === null) this.process.kill('SIGKILL');
    } else {
      code = this.process?.exitCode ?? null;
    }
    rmSync(this.home, { recursive: true, force: true });
    return code;
  }
}

/** One page of the program over the debugging protocol. */
export class PageSocket {
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(private readonly socket: WebSocket) {
    socket.on('message', (data: WebSocket.RawData) => {
      const message = JSON.parse(data.toString()) as { id?: number; result?: unknown; error?: { message: string } };
      const waiter = message.id === undefined ? undefined : this.waiting.get(message.id);
      if (!waiter) return;
      this.waiting.delete(message.id!);
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
    });
    socket.on('close', () => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error('the page closed'));
      this.waiting.clear();
    });
  }

  static async open(url: string): Promise<PageSocket> {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    await new Promise<void>((resolve, reject) => {
      socket.once('open', () => resolve());
      socket.once('error', reject);
    });
    return new PageSocket(socket);
  }

  send(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  /** The value of a page expression (awaited when it is a promise). */
  async evaluate<T>(expression: string): Promise<T> {
    const result = (await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })) as {
      result: { value?: T };
      exceptionDetails?: { text: string; exception?: { description?: string } };
    };
    if (result.exceptionDetails) {
      throw new Error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
    }
    return result.result.value as T;
  }

  /**
   * Runs a program command as the page does: over the page's own web channel,
   * through the published object's invoke method, answered by its reply signal.
   * The page's own client keeps working beside it (it ignores requests it did not make).
   */
  async command<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return await this.evaluate<T>(`(${pageCommand.toString()})(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
  }

  /** The overlay's rows as the page shows them. */
  async overlayView(): Promise<PageRow[]> {
    return await this.evaluate<PageRow[]>(`(${overlayRows.toString()})()`);
  }

  /** Saves a PNG of the page among the artefacts; its path. */
  async saveScreenshot(name: string): Promise<string> {
    const dir = artefactsDir();
    mkdirSync(dir, { recursive: true });
    const path = join(dir, name);
    writeFileSync(path, await this.screenshot());
    return path;
  }

  /** A PNG of what the page shows now. */
  async screenshot(): Promise<Buffer> {
    const result = (await this.send('Page.captureScreenshot', { format: 'png' })) as { data: string };
    return Buffer.from(result.data, 'base64');
  }

  close(): void {
    this.socket.close();
  }
}

/** A snapshot in short: visibility, depth, query and each row's ids with the selection marked. */
export function describe(s: Snapshot): string {
  const rows = s.rows.map((row) => row.entries.map((e, i) => (i === row.selectedIndex ? `[${e.id}]` : e.id)).join(' '));
  return `${s.visible ? 'open' : 'closed'} depth=${s.depth} query=${JSON.stringify(s.searchQuery)} rows: ${rows.join(' | ')}`;
}

/** One row of the overlay as drawn: the tiles' entry ids and labels, the selected tile. */
export interface PageRow {
  depth: number;
  active: boolean;
  ids: string[];
  labels: string[];
  selected: number;
}

// Runs in the page (serialised with toString): the rows the overlay draws.
function overlayRows(): PageRow[] {
  const rows = Array.from(document.querySelectorAll<HTMLElement>('.switcher-row'));
  return rows.map((row) => {
    const tiles = Array.from(row.querySelectorAll<HTMLElement>('.tile'));
    return {
      depth: Number(row.dataset.depth),
      active: !row.classList.contains('switcher-row-preview'),
      ids: tiles.map((tile) => tile.dataset.entryId ?? ''),
      labels: tiles.map((tile) => tile.querySelector('.tile-label')?.textContent ?? ''),
      selected: tiles.findIndex((tile) => tile.classList.contains('tile-selected')),
    };
  });
}

// Runs in the page (serialised with toString): one request over the page's
// web channel transport (Qt WebChannel messages: 1 signal, 3 init, 6 invoke,
// 10 response). String ids keep the page's own client from taking the answers.
async function pageCommand(name: string, args: Record<string, unknown>): Promise<unknown> {
  interface Transport {
    send(message: string): void;
    onmessage: ((message: { data: unknown }) => void) | null;
  }
  interface Hook {
    waiting: Map<string, (value: unknown) => void>;
    next: number;
    invoke?: number;
    reply?: number;
    ready: Promise<void>;
  }
  const scope = window as unknown as { qt?: { webChannelTransport?: Transport }; __korvelE2e?: Hook };
  const transport = scope.qt?.webChannelTransport;
  if (!transport) throw new Error('this page has no web channel transport');
  let hook = scope.__korvelE2e;
  if (!hook) {
    const waiting = new Map<string, (value: unknown) => void>();
    const previous = transport.onmessage;
    const made: Hook = { waiting, next: 1, ready: Promise.resolve() };
    transport.onmessage = (message) => {
      previous?.call(transport, message);
      let m: { type?: number; id?: unknown; data?: unknown; object?: string; signal?: number; args?: unknown[] };
      try {
        m = typeof message.data === 'string' ? JSON.parse(message.data) : (message.data as typeof m);
      } catch {
        return;
      }
      if (!m) return;
      if (m.type === 10 && typeof m.id === 'string') {
        waiting.get(m.id)?.(m.data);
        waiting.delete(m.id);
      } else if (m.type === 1 && m.object === 'korvel' && m.signal === made.reply && Array.isArray(m.args)) {
        const key = `reply:${String(m.args[0])}`;
        waiting.get(key)?.(m.args);
        waiting.delete(key);
      }
    };
    made.ready = new Promise<unknown>((resolve) => {
      waiting.set('e2e-init', resolve);
      transport.send(JSON.stringify({ type: 3, id: 'e2e-init' }));
    }).then((data) => {
      const korvel = (data as Record<string, { methods?: Array<[string, number]>; signals?: Array<[string, number]> }>)
        .korvel;
      made.invoke = korvel?.methods?.find((entry) => entry[0] === 'invoke')?.[1];
      made.reply = korvel?.signals?.find((entry) => entry[0] === 'reply')?.[1];
      if (made.invoke === undefined || made.reply === undefined) throw new Error('no korvel object on the channel');
    });
    scope.__korvelE2e = made;
    hook = made;
  }
  await hook.ready;
  const id = `e2e-${hook.next++}`;
  const reply = (await new Promise<unknown>((resolve) => {
    hook.waiting.set(`reply:${id}`, resolve);
    transport.send(JSON.stringify({
      type: 6, object: 'korvel', method: hook.invoke, args: [id, name, JSON.stringify(args)], id: `call-${id}`,
    }));
  })) as [string, boolean, string];
  const value: unknown = JSON.parse(reply[2]);
  if (!reply[1]) throw new Error(String(value));
  return value;
}
