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
import { join } from 'node:path';
import WebSocket from 'ws';

const KORVEL = process.env.KORVEL_EXE ?? '';
const SIMCTL = process.env.KORVEL_SIMCTL_EXE ?? '';
export const ARTEFACTS = process.env.KORVEL_E2E_ARTEFACTS ?? join(tmpdir(), 'korvel-e2e-artefacts');

export const CONFIG_DIR = 'Library/Application Support/com.velmora.korvel';
export const DUMP_FILE = 'vm-test-switcher-state.json';
export const MARKER_FILE = 'vm-test-state-dump-enabled';
export const LOG_FILE = 'Library/Logs/Korvel/korvel.log';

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
  space_ids?: number[];
  [key: string]: unknown;
}

export interface StandInState {
  front_app?: { pid: number; bundle_id?: string; name?: string } | null;
  focused_window?: { number: number; title?: string } | null;
  current_spaces?: Record<string, number> | Array<{ display: unknown; space: number }>;
  windows?: StandInWindow[];
  [key: string]: unknown;
}

export interface Entry {
  id: string;
  label: string;
  isGroup?: boolean;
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
  /** Extra text for the settings file before the start. */
  settings?: unknown;
}

export class Korvel {
  readonly home: string;
  readonly socket: string;
  private process?: ChildProcess;
  private exit?: Promise<number | null>;
  private stderr = '';
  private debugPort = 0;
  private pages: PageSocket[] = [];

  private constructor() {
    this.home = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
    this.socket = join(this.home, 'sim.sock');
  }

  static async start(options: StartOptions = {}): Promise<Korvel> {
    if (!KORVEL || !SIMCTL) throw new Error('KORVEL_EXE and KORVEL_SIMCTL_EXE name the programs under test');
    const k = new Korvel();
    const config = join(k.home, CONFIG_DIR);
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, MARKER_FILE), '');
    if (options.settings !== undefined) writeFileSync(join(config, 'settings.json'), JSON.stringify(options.settings));
    const args: string[] = [];
    if (options.scene !== undefined) {
      const scene = join(k.home, 'scene.json');
      writeFileSync(scene, JSON.stringify(options.scene));
      args.push('--scene', scene);
    }
    k.debugPort = await freePort();
    k.process = spawn(KORVEL, args, {
      env: {
        ...process.env,
        HOME: k.home,
        KORVEL_SIM_SOCKET: k.socket,
        // Only the harness switches the engine's debugging port on.
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${k.debugPort}`,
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
      execFile(SIMCTL, ['--socket', this.socket, ...args], { timeout: 20_000 }, (error, out, err) => {
        const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
        resolve({ code, out: String(out), err: String(err) });
      });
    });
  }

  async state(): Promise<StandInState> {
    return (await this.simctl('state')) as StandInState;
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

  /** A PNG of what the page shows now. */
  async screenshot(): Promise<Buffer> {
    const result = (await this.send('Page.captureScreenshot', { format: 'png' })) as { data: string };
    return Buffer.from(result.data, 'base64');
  }

  close(): void {
    this.socket.close();
  }
}
